#pragma once

// The beacon on a radio: keys the transmitter around the audio, ends a
// transmission at the transmit limit, and follows a frequency schedule
// (stop, release, retune, settle, key, and send from a fresh frame at each
// slot). The window and the headless run call these in place of the power button's handler and
// from a timer; with no radio option every call goes straight through to
// the transmitter as before.

#include <cstdint>
#include <string>
#include <vector>

#include "beacon/beacon_transmitter.h"
#include "radio/push_to_talk.h"
#include "radio/radio_options.h"
#include "radio/radio_watch.h"
#include "radio/schedule_follower.h"

struct BeaconRadio {
    RadioOptions options;
    bool active = false;     // a radio, a serial PTT line or a schedule was asked for
    bool scheduled = false;  // --schedule given
    RigControl rig;
    PushToTalk ptt;
    RadioWatch watch;  // watch.state: what the radio answers, for the window and the status line
    ScheduleFollower follower;
    bool wantOn = false;           // the operator's switch: send whenever the schedule and the radio allow
    bool stoppingForSlot = false;  // the audio is stopping for a slot boundary
    std::string status;            // one line: PTT, frequency, what it waits for
    std::string notice;            // a new line for stderr and the window, taken by the window or the headless run
    bool everOnAir = false;        // the audio started at least once while the transmitter was keyed
    bool everWantedOn = false;     // the operator (or --on) switched the beacon on at least once
    bool outputRefused =
        false;  // the sound card refused at the end of the lead: the window or the headless run may try again
};

// The options checked and the schedule read; false with a one-line reason.
bool InitBeaconRadio(BeaconRadio& radio, const RadioOptions& options, std::string& error);
// Connects the radio at start; a failure is a notice, and retried.
void OpenBeaconRadio(BeaconRadio& radio, double monoSeconds);

// The power button (or --on, or a close): on when off, off when on.
// Turning on keys nothing yet: the next tick does, when the radio and the schedule allow.
void BeaconRadioPowerButton(BeaconRadio& radio, BeaconTransmitter& beacon, AudioDevice& device,
                            DesktopServices& services);
// Every 50 ms or so: PTT phases, the transmit limit, the schedule, the
// radio's watch (a loss stops the audio; a radio back is retuned to its slot
// and keyed again at once).
void BeaconRadioTick(BeaconRadio& radio, BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services,
                     double monoSeconds, std::int64_t utcMs);
// After the transmitter has handled an audio event: a closed or failed
// device starts the release.
void BeaconRadioAudioEvent(BeaconRadio& radio, BeaconTransmitter& beacon, const AudioEvent& event, double monoSeconds);
// Every way out (closing, a signal): the transmitter is released at once.
void CloseBeaconRadio(BeaconRadio& radio);
// The sound card's output latency, once known [s].
void SetBeaconOutputLatency(BeaconRadio& radio, double seconds);
// At the end: why the beacon never went on the air because of its radio
// ("" when it did, or when the radio is not to blame).
std::string BeaconRadioNeverOnAir(const BeaconRadio& radio, std::int64_t symbolsSent);
// Takes the notices' lines (each without a prefix) for the window or the headless run to say.
std::vector<std::string> TakeBeaconRadioNotices(BeaconRadio& radio);
