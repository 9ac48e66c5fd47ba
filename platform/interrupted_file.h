#pragma once

#include <string>

// For a program without an event loop that writes a large file under a
// temporary name: while registered, an ending signal (SIGINT, SIGTERM, SIGHUP...:
// ending_signals.h) removes that file and
// then ends the process as the signal would have (so Ctrl+C leaves nothing
// half-written behind). One file at a time; the previous handlers come back
// with ForgetFileOnTerminationSignal.
void RemoveFileOnTerminationSignal(const std::string& path);
void ForgetFileOnTerminationSignal();
