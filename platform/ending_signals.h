#pragma once

#include <vector>

// The catchable signals whose default action ends the program: SIGHUP (the
// terminal the program runs in was closed), SIGINT, SIGQUIT, SIGTERM,
// SIGALRM, SIGUSR1, SIGUSR2 and the other quiet ones. Faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) are not among them: after one nothing
// can be done in order. Nor is SIGPIPE: the radio-control library ignores
// it for its sockets, whose loss it reports as an error instead.
const std::vector<int>& EndingSignals();
