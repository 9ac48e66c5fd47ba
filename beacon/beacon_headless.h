#pragma once

// The beacon with no window: `beacon --headless --on`. Needs a
// QCoreApplication (no display, no display platform). The message blocks are
// printed once; the transmitter is switched on at start and runs until
// --quit-after or an ending signal (SIGINT, SIGTERM, SIGHUP...), which switch
// it off as the close box would; without --reconnect also when the sound
// server is lost (status 1).

#include "beacon/beacon_window.h"

struct BeaconRunOptions {
    double quitAfterSeconds = -1;  // then switch off and end; < 0: never
    bool reconnect = false;        // output lost: switched on again every BEACON_RECONNECT_MILLISECONDS
};

inline constexpr int BEACON_RECONNECT_MILLISECONDS = 3000;

// Returns the exit status: 0 after an orderly end (with reconnect, also when
// the output was lost and came back), 1 when the output could not be opened
// or failed and is not playing at the end.
int RunHeadlessBeacon(BeaconProgram& program, const BeaconRunOptions& options);

// Says the server's underruns on standard error, at most once a minute; the
// window and the headless run call it after each batch of audio events.
void TellBeaconUnderruns(BeaconProgram& program);
