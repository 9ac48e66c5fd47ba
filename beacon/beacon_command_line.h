#pragma once

#include <string>
#include <vector>

struct BeaconOptions {
    bool help = false;
    bool version = false;
    bool listDevices = false;
    std::string wavPath;        // --wav FILE: write the signal instead of playing it
    double seconds = -1.0;      // --seconds S, with --wav
    std::string outputDevice;   // --output-device NAME
};

// Parses argv[1..]; on a bad argument returns false with a one-line reason.
bool ParseBeaconCommandLine(const std::vector<std::string>& args, BeaconOptions& options, std::string& error);
const char* BeaconUsage();
