#pragma once

// What is known of the radio while a program runs, in one place for the
// window, the status line and the log: whether it answers, its transmit
// state and dial as it reads them back, and its last failure. Filled by the
// radio watch (radio_watch.h); read by anyone.

#include <string>

struct RadioState {
    bool wanted = false;        // a radio (or a serial PTT line) was asked for
    bool reachable = false;     // it answered the last command or poll
    bool everAnswered = false;  // it answered at least once in this run
    bool pttKnown = false;      // the transmit state was read back (keyed by the radio's command)
    bool pttOn = false;         // the radio says it transmits (when pttKnown)
    double dialHz = 0.0;        // the dial frequency read back [Hz]; 0: unknown
    std::string name;           // "rigctld at 127.0.0.1:4532", for messages
    std::string lastError;      // the last failure, one line; empty while it answers
};
