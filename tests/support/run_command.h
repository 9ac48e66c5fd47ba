#pragma once

// Runs a shell command as a user would and collects what it prints.
#include <cstdio>
#include <string>

#include <sys/wait.h>

struct CommandResult {
    int status = -1;     // exit status; -1 when the command did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}
