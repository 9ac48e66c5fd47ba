#include "platform/interrupted_file.h"

#include <csignal>
#include <cstring>
#include <map>

#include <unistd.h>

#include "platform/ending_signals.h"

namespace {

// The handler may only use async-signal-safe calls: the path lives in a
// fixed buffer, set before the handler is installed.
char pathToRemove[4096];
std::map<int, struct sigaction> previous;  // filled before the handlers go in, read after they are out
bool registered = false;

void RemoveAndDie(int signal)
{
    ::unlink(pathToRemove);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

}  // namespace

void RemoveFileOnTerminationSignal(const std::string& path)
{
    ForgetFileOnTerminationSignal();
    if (path.size() >= sizeof pathToRemove)
        return;
    std::memcpy(pathToRemove, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveAndDie;
    sigemptyset(&action.sa_mask);
    for (const int signal : EndingSignals()) {
        sigaddset(&action.sa_mask, signal);
        ::sigaction(signal, nullptr, &previous[signal]);
    }
    for (const int signal : EndingSignals())
        ::sigaction(signal, &action, nullptr);
    registered = true;
}

void ForgetFileOnTerminationSignal()
{
    if (!registered)
        return;
    for (const auto& [signal, action] : previous)
        ::sigaction(signal, &action, nullptr);
    registered = false;
}
