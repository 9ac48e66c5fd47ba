#pragma once

// The one file a fuzz target writes each input to (the readers under test
// take a path), named for the target and the process, and removed when the
// run ends: libFuzzer ends a run that reached its time or count with exit(),
// which runs this removal. (A crash leaves it beside the crash's own input.)
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

inline std::string& FuzzScratchPath()
{
    static std::string path;
    return path;
}

inline const std::string& FuzzScratchFile(const std::string& target, const std::string& suffix)
{
    std::string& path = FuzzScratchPath();
    if (path.empty()) {
        const char* folder = std::getenv("TMPDIR");
        path =
            std::string(folder && *folder ? folder : "/tmp") + "/" + target + "_" + std::to_string(::getpid()) + suffix;
        std::atexit([] { std::remove(FuzzScratchPath().c_str()); });
    }
    return path;
}
