#include "platform/interrupted_file.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

// The handler may only use async-signal-safe calls: the path lives in a
// fixed buffer, set before the handler is installed.
char pathToRemove[4096];
struct sigaction previousInt {};
struct sigaction previousTerm {};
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
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
    registered = true;
}

void ForgetFileOnTerminationSignal()
{
    if (!registered)
        return;
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    registered = false;
}
