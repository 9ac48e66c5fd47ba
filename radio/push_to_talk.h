#pragma once

// Keying the transmitter around the beacon's audio. The transmitter is keyed
// `lead` before the first sample can reach the sound card and released
// `tail` after the last one has left it, the sound card's own latency
// counted in; a transmit time limit ends a transmission that runs too long.
// The program calls these from its own loop with a monotonic time in
// seconds; nothing here waits.
//
//   Released  --KeyForTransmit-->  LeadIn  --lead over-->  Keyed (audio may start)
//   Keyed  --AudioStopped-->  TailOut  --latency + tail over-->  Released
//   any phase  --ReleaseNow-->  Released

#include <string>

#include "radio/rig_control.h"

struct PttTiming {
    double leadSeconds = 0.1;     // keyed before the first sample reaches the sound card [s]
    double tailSeconds = 0.1;     // kept keyed after the last sample has been played [s]
    double latencySeconds = 0.0;  // the sound card's output latency, measured when playing starts [s]
    double limitSeconds = 0.0;    // longest transmission [s]; 0: no limit
};

enum class PttPhase {
    Released,
    LeadIn,   // keyed, waiting for the radio to switch before audio starts
    Keyed,    // audio may play
    TailOut,  // audio stopped; the last samples are still on their way out
};

struct PushToTalk {
    PttTiming timing;
    PttPhase phase = PttPhase::Released;
    double phaseEndsSeconds = 0.0;   // end of LeadIn or TailOut [s, monotonic]
    double keyedSinceSeconds = 0.0;  // when the transmitter was keyed [s, monotonic]
    bool keyed = false;              // what the radio was last told
    std::string lastError;           // the last failure to key or release, one line
};

enum class PttEvent {
    None,
    AudioMayStart,  // the lead is over: open the sound card now
    Released,       // the transmitter has been released
    LimitReached,   // the transmit time limit is over: stop the audio (the release follows)
};

// A line for the window or the log: "PTT off", "PTT on (rig)", ...
std::string PttStateText(const PushToTalk& ptt, PttMethod method);

// Keys the transmitter now. False (and stays Released) when the radio did
// not take the command: the beacon must not transmit then.
bool KeyForTransmit(PushToTalk& ptt, RigControl& rig, double nowSeconds);
// The audio has stopped or failed: the release follows after latency + tail.
void AudioStopped(PushToTalk& ptt, double nowSeconds);
// Advances the phases; call at least every few tens of milliseconds.
PttEvent PollPushToTalk(PushToTalk& ptt, RigControl& rig, double nowSeconds);
// Releases at once, whatever the phase (closing, a signal, a lost sound server).
void ReleaseNow(PushToTalk& ptt, RigControl& rig);
