#pragma once

// What the beacon window shows under its button, free of any toolkit: the
// transmitter's state (off, starting, on air, stopping, error), the message
// and how it goes out with its check digits, the output device, and the time
// on air. The window calls UpdateBeaconStatus after every handler and once a
// second, and shows the lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "beacon/beacon_radio.h"
#include "beacon/beacon_transmitter.h"
#include "platform/desktop_services.h"

enum class BeaconState { Off, Starting, OnAir, Stopping, Error };

struct BeaconStatus {
    BeaconState state = BeaconState::Off;
    std::size_t messagesSeen = 0;     // boxes of DesktopServices::shown already looked at
    std::string errorText;            // the last failure's text, until the output is next confirmed on
    std::int64_t onAirSinceMs = 0;    // [ms since the epoch] the output was confirmed on (while OnAir)
    std::int64_t earlierOnAirMs = 0;  // [ms] on air in earlier switch-ons since start-up
};

// The wall clock the time on air is counted with: the system's unless a
// test puts in one it moves on itself, so the times shown are exact.
struct StatusClock {
    std::int64_t (*read)(const void* context) = nullptr;  // [ms since the epoch]; nullptr: the system clock
    const void* context = nullptr;                        // handed to `read`
};

std::int64_t ReadStatusClock(const StatusClock& clock);

void InitBeaconStatus(BeaconStatus& status);
// Takes in what the handlers left: a state change at `nowMs` [ms since the
// epoch], a failure's box.
void UpdateBeaconStatus(BeaconStatus& status, const BeaconTransmitter& beacon, const DesktopServices& services,
                        std::int64_t nowMs);
// With a radio, after UpdateBeaconStatus: while the operator wants the beacon
// on (the button says "Turn Off") and nothing plays yet, the state is
// "Starting" while the radio keys or the schedule holds the air, and "Error",
// with the radio's own failure, while the radio cannot be reached or refuses
// to key (the transmission starts when it answers). A radio that stops
// answering (its watch says so) is "Error" at once, the audio still stopping
// or not: its transmit state is then unknown.
void UpdateBeaconRadioState(BeaconStatus& status, const BeaconRadio& radio, const BeaconTransmitter& beacon);
// [ms] on air since start-up, the present switch-on included.
std::int64_t TimeOnAirMs(const BeaconStatus& status, std::int64_t nowMs);
// One word or two for the state: "Off", "Starting", "On air", "Stopping", "Error".
const char* BeaconStateName(BeaconState state);
// The window's lines, name and value: state, time on air, device, message,
// the block as sent. `deviceName` empty: the sound server's default output.
std::vector<std::pair<std::string, std::string>> BeaconStatusLines(const BeaconStatus& status,
                                                                   const BeaconTransmitter& beacon,
                                                                   const std::string& deviceName, std::int64_t nowMs);
// What the box shown at start-up is, for the window.
extern const char* const START_UP_BOX_NOTE;
