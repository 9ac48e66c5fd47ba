#pragma once

// A recording that several test cases of one program read and none writes,
// made once per build tree instead of once per case (CTest starts every case
// in its own process). It is kept under `folder` by the name `name`, which
// should say how it is made, and made again when one of `programs` is newer
// than it. Cases that run side by side take turns on a lock: the first makes
// it, the others wait and find it there. Returns its path, or an empty path
// with `error` set when it could not be made.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_command.h"

inline std::filesystem::path SharedRecording(const std::filesystem::path& folder, const std::string& name,
                                             const std::vector<std::filesystem::path>& programs,
                                             const std::string& makeCommand, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path path = folder / name;
    const int lock = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        error = "cannot lock " + (folder / (name + ".lock")).string();
        if (lock >= 0)
            ::close(lock);
        return {};
    }
    bool current = fs::exists(path, ec);
    for (const fs::path& program : programs) {
        if (!current)
            break;
        std::error_code programError, pathError;
        const auto built = fs::last_write_time(program, programError);
        const auto made = fs::last_write_time(path, pathError);
        current = !programError && !pathError && built <= made;
    }
    if (!current) {
        // Made in a folder of its own and renamed into place whole, so that
        // a case killed half-way leaves no partial recording behind.
        const fs::path making = folder / (name + ".making");
        fs::remove_all(making, ec);
        fs::create_directories(making, ec);
        const CommandResult r = RunCommand("cd '" + making.string() + "' && " + makeCommand);
        if (r.status != 0 || !fs::exists(making / "out.wav", ec))
            error = "cannot make " + name + ": " + r.output;
        else
            fs::rename(making / "out.wav", path, ec);
        if (error.empty() && ec)
            error = "cannot keep " + path.string() + ": " + ec.message();
        fs::remove_all(making, ec);
    }
    ::close(lock);
    return error.empty() ? path : fs::path();
}
