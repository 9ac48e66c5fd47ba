#pragma once

// Watching the radio: every RADIO_POLL_SECONDS its dial (and, keyed by its
// own command, its transmit state) is read back; a radio that stops
// answering is reconnected every RIG_RETRY_SECONDS. A loss is said once and
// its recovery once; a failure already said is not said again until the
// radio has answered in between, so that a radio away for hours gives two
// lines, not thousands. No toolkit, nothing waits.

#include <set>
#include <string>

#include "radio/radio_state.h"
#include "radio/rig_control.h"

inline constexpr double RADIO_POLL_SECONDS = 3.0;

struct RadioWatch {
    RadioState state;
    double nextPollSeconds = 0.0;  // monotonic [s]
    std::set<std::string> said;    // failures said since the radio last answered
};

enum class RadioChange {
    None,
    Lost,  // it stopped answering: state.lastError says why
    Back,  // it answers again (or for the first time): retune and re-key now
};

// The watch of `rig` set up (nothing is connected here).
void InitRadioWatch(RadioWatch& watch, const RigControl& rig);
// Call often (every block or tick): reconnects when due, polls when due, and
// says what changed. `rig` stays as RigControl leaves it (closed after a failure).
RadioChange WatchRadio(RadioWatch& watch, RigControl& rig, double monoSeconds);
// After a command of the program's own (tune, key, release): what it showed.
RadioChange NoteRadioCommand(RadioWatch& watch, const RigControl& rig);
// True the first time `line` is to be said since the radio last answered;
// the caller says it only then.
bool FirstSaying(RadioWatch& watch, const std::string& line);
