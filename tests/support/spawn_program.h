#pragma once

// Starts a program in the background as a user would from a shell, in its own
// folder and offscreen, and collects how it ended.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Starts `command` in `dir` in the background (offscreen, with `pulseServer`
// when given), its output in `log`; returns its pid (the program's own).
inline pid_t Spawn(const std::filesystem::path& dir, const std::string& command, const std::filesystem::path& log,
                   const char* pulseServer = nullptr)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (pulseServer)
            ::setenv("PULSE_SERVER", pulseServer, 1);
        ::execl("/bin/sh", "sh", "-c", ("exec " + command + " >'" + log.string() + "' 2>&1").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// The exit status, or 128 + the signal that ended the program.
inline int WaitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
