#pragma once

#include <string>
#include <vector>

#include "radio/radio_options.h"
#include "common/settings_file.h"

struct BeaconOptions {
    bool help = false;
    bool version = false;
    bool listDevices = false;
    std::string wavPath;          // --wav FILE: write the signal instead of playing it
    double seconds = -1.0;        // --seconds S, with --wav
    std::string outputDevice;     // --output-device NAME
    bool switchOn = false;        // --on: press "Turn On" at start
    double quitAfter = -1.0;      // --quit-after S: close the window (switching off) after S seconds
    bool noDialogs = false;       // --no-dialogs: message boxes print and nothing waits
    bool userDataFolder = false;  // --user-data-folder: run in the per-user data folder (desktop menu)
    std::string settingsPath = SETTINGS_FILE_NAME;  // --settings FILE: read instead of STANAG.SET
    RadioOptions radio;                             // --rig, --rigctld, --ptt, --schedule, ... (radio_options.h)
    // Unattended transmitting station.
    bool headless = false;   // --headless: no window (and no display) needed; goes with --on
    bool reconnect = false;  // --reconnect: output lost, switched on again every few seconds until it plays
};

// Parses argv[1..]; on a bad argument returns false with a one-line reason.
bool ParseBeaconCommandLine(const std::vector<std::string>& args, BeaconOptions& options, std::string& error);
std::string BeaconUsage();
