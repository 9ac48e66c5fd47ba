#pragma once

// Starts a program in the background as a user would from a shell, in its own
// folder and offscreen, and collects how it ended.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// Waits up to `limit` for the program to end: its status as WaitFor gives
// it, or -1 if it is still running.
inline int WaitAtMost(pid_t pid, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < limit; waited += 50ms) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done()` every 100 ms until it holds; false if it still does not
// after `ceiling`. The ceiling is there only so that a program that never
// gets there fails the test rather than hangs it: make it generous, a loaded
// machine runs the programs several times slower.
template <typename Done> bool WaitUntil(Done done, std::chrono::milliseconds ceiling)
{
    const auto until = std::chrono::steady_clock::now() + ceiling;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Waits up to 30 s until the sound server (`pulseServer`, or the one in the
// environment) lists a stream of `kind` ("sink-inputs", "source-outputs")
// opened by the program `binary`: it is playing or capturing. (The server's
// own keep-awake reader is a source output too.)
inline bool WaitForStream(const std::string& kind, const std::string& binary, const std::string& pulseServer = "")
{
    const std::string server = pulseServer.empty() ? "" : "PULSE_SERVER='" + pulseServer + "' ";
    const std::string query =
        server + "pactl list " + kind + " 2>/dev/null | grep -q 'application.process.binary = \"" + binary + "\"'";
    return WaitUntil([&] { return std::system(query.c_str()) == 0; }, std::chrono::seconds(30));
}
