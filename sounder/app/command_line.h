#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sounder/dsp/operator_switches.h"
#include "sounder/app/publish_command_line.h"
#include "radio/radio_options.h"
#include "common/settings_file.h"

// The receiver's command line. With no options the receiver runs its window
// on live capture; the options serve users who analyse recordings, run
// without a sound card or pick a device.
struct SounderOptions {
    bool help = false;
    bool version = false;
    bool listDevices = false;
    bool headless = false;        // no window; with --replay, as fast as processing goes
    bool noDialogs = false;       // --no-dialogs: the window shows, but no box waits for OK (stderr instead)
    bool userDataFolder = false;  // --user-data-folder: run in the per-user data folder (desktop menu)
    std::string settingsPath = SETTINGS_FILE_NAME;  // --settings FILE: read and written instead of STANAG.SET
    std::string replayPath;                // --replay FILE: a recording instead of capture (the first of several)
    std::vector<std::string> replayPaths;  // --replay FILE... or DIR: every file or folder given, in order
    std::string reportPath;                // --report FILE.csv: one row per processed block
    std::string channelOutPath;            // --channel-out FILE.h5: each block's channel estimate (replay)
    std::string snapshotPath;              // --snapshot FILE.png: the window as it stands at the end
    std::string inputDevice;               // --input-device NAME
    double quitAfterSeconds = -1.0;        // --quit-after S: close the window after S seconds; < 0: never
    int threads = 0;                       // --threads N: threads of the receive chain; 0: every core
    // Long unattended runs (live capture).
    std::string recordPath;     // --record FILE.wav: the raw capture, with its UTC start
    std::string logPath;        // --log FILE.csv: one row per block, appended
    std::string logFolder;      // --log-dir DIR: one log file per UTC day
    std::string logColumns;     // --log-columns LIST: the log's columns by name ("": all)
    bool logCompress = false;   // --log-compress: gzip each finished day's file of --log-dir
    bool reconnect = false;     // --reconnect: wait for a lost sound server and capture again
    bool measurements = false;  // --measurements: open the "Channel measurements" window too
    bool autoClock = false;     // --auto-clock: the clock offset follows its own estimate
    bool saveClock = false;     // --save-clock: a replay's automatic correction is written to STANAG.SET
    std::string plotPath;       // --plot OUT.png: the charts of a whole replay
    std::string plotCsvInput;   // --plot-csv FILE.csv OUT.png: the charts of a report or log
    std::string plotCsvOutput;
    // The automatic frequency correction.
    bool afc = false;  // --afc: the mixer follows the measured carrier offset
    // --foreign: the signal is a STANAG 4285 transmission, not our beacon:
    // measured from its preamble and probes, its data left undecoded.
    bool foreign = false;
    // --detect-foreign: our beacon or a STANAG 4285 transmission, as its probes say.
    bool detectForeign = false;
    // Operator switches at start (the window's start values unless given).
    OperatorSwitches switches;
    // --clock-offset-ppm P: the clock offset dialled in at start, replacing
    // the settings file's line 6 (and written back with the file).
    std::optional<double> clockOffsetPpm;
    // Publishing to an MQTT broker (publish_command_line.h).
    PublishOptions publish;
    // The radio: --rig/--rigctld, --schedule, --settle, --list-rigs (radio/radio_options.h).
    RadioOptions radio;
    // Unattended station (headless live).
    std::string statusPath;    // --status-file FILE: state and counts, rewritten every few seconds
    std::string recordFolder;  // --record-dir DIR: one recording per UTC hour, DIR/YYYY-MM-DD/HH.flac
    bool recordWav = false;    // --record-format wav: hourly WAV files instead of FLAC
};

// Parses argv[1..]; on a bad argument returns false with a one-line reason.

// The files and folders a replay reads as one stream (replayPath alone when
// replayPaths is not filled in).
std::vector<std::string> ReplayedFiles(const SounderOptions& options);

bool ParseSounderCommandLine(const std::vector<std::string>& args, SounderOptions& options, std::string& error);
const char* SounderUsage();
