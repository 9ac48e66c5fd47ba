#include "beacon_command_line.h"

#include <cmath>
#include <cstdlib>

#include "number_text.h"

bool ParseBeaconCommandLine(const std::vector<std::string>& args, BeaconOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const char* name, std::string& out) {
            if (i + 1 >= args.size()) {
                error = std::string(name) + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // A duration of 0 or more seconds.
        auto duration = [&](const char* name, double& out) {
            std::string text;
            if (!value(name, text))
                return false;
            if (!ParseNumber(text, out) || out < 0) {
                error = std::string(name) + " needs a duration of 0 or more seconds, not '" + text + "'";
                return false;
            }
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--wav") {
            if (!value("--wav", options.wavPath))
                return false;
            if (options.wavPath.empty()) {
                error = "--wav needs a file name";
                return false;
            }
        } else if (arg == "--seconds") {
            if (!duration("--seconds", options.seconds))
                return false;
        } else if (arg == "--on") {
            options.switchOn = true;
        } else if (arg == "--no-dialogs") {
            options.noDialogs = true;
        } else if (arg == "--quit-after") {
            if (!duration("--quit-after", options.quitAfter))
                return false;
        } else if (arg == "--settings") {
            if (!value("--settings", options.settingsPath))
                return false;
            if (options.settingsPath.empty()) {
                error = "--settings needs a file name";
                return false;
            }
        } else if (arg == "--user-data-folder") {
            options.userDataFolder = true;
        } else if (arg == "--output-device") {
            if (!value("--output-device", options.outputDevice))
                return false;
        // Unattended transmitting station.
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--reconnect") {
            options.reconnect = true;
        } else {
            const RadioOption radio = ParseRadioOption(args, i, options.radio, true, error);
            if (radio == RadioOption::Bad)
                return false;
            if (radio == RadioOption::NotOurs) {
                error = "unknown option '" + arg + "' (see --help)";
                return false;
            }
        }
    }
    if (!CheckRadioOptions(options.radio, error))
        return false;
    if (!options.wavPath.empty() && (RigWanted(options.radio.rig) || !options.radio.schedulePath.empty())) {
        error = "--wav plays no radio; the radio options do not apply";
        return false;
    }
    if (!options.wavPath.empty() && options.seconds < 0) {
        error = "--wav needs --seconds S";
        return false;
    }
    if (!options.wavPath.empty() && (options.switchOn || options.quitAfter >= 0 || !options.outputDevice.empty())) {
        error = "--wav runs without a window or sound card; --on, --quit-after and --output-device do not apply";
        return false;
    }
    if (options.headless && !options.switchOn && !options.listDevices && options.wavPath.empty()) {
        error = "--headless needs --on (with no window, nobody can press \"Turn On\")";
        return false;
    }
    if (options.reconnect && !options.headless && options.wavPath.empty()) {
        error = "--reconnect goes with --headless (in the window, \"Turn On\" tries again)";
        return false;
    }
    if (!options.wavPath.empty() && (options.headless || options.reconnect)) {
        error = "--wav runs without a window or sound card; --headless and --reconnect do not apply";
        return false;
    }
    if (options.wavPath.empty() && options.seconds >= 0) {
        error = "--seconds goes with --wav FILE";
        return false;
    }
    return true;
}

std::string BeaconUsage()
{
    return std::string("Usage: beacon [options]\n"
           "Plays the PSK beacon (settings from STANAG.SET in the current directory:\n"
           "line 1 sample rate, line 2 carrier frequency, line 3 station message).\n"
           "\n"
           "  --wav FILE --seconds S  write the first S seconds after switch-on to a\n"
           "                          16-bit mono WAV file instead of playing it\n"
           "  --on                    press \"Turn On\" as soon as the window is up\n"
           "  --quit-after S          close the window after S seconds (switching off first)\n"
           "  --no-dialogs            print message boxes (block text to stdout, warnings to\n"
           "                          stderr) instead of waiting for OK; implied when the\n"
           "                          window runs offscreen (QT_QPA_PLATFORM=offscreen)\n"
           "  --output-device NAME    play on this output device instead of the default\n"
           "                          (a name or identifier from --list-devices)\n"
           "  --list-devices          list the output devices and exit\n"
           "  --headless              no window (no display needed); goes with --on: the\n"
           "                          message blocks are printed once, SIGINT or SIGTERM\n"
           "                          switch off and end the run with status 0\n"
           "  --reconnect             with --headless: when the output is lost (sound server\n"
           "                          stopped), switch on again every 3 s until it plays\n") +
           RadioUsage(true, 26) +
           std::string(
           "  --settings FILE         read FILE instead of STANAG.SET\n"
           "  --user-data-folder      run in the per-user data folder (created when missing:\n"
           "                          $XDG_DATA_HOME/psk-sounder or ~/.local/share/psk-sounder),\n"
           "                          so settings and files named without a folder are\n"
           "                          found there; the desktop menu starts the beacon so\n"
           "  --version               print the version and exit\n"
           "  --help                  print this help and exit\n"
           "\n"
           "Exit status: 0 on success; 1 when the output device could not be opened or\n"
           "failed while on (the sound server lost); 2 on bad arguments, a file that\n"
           "cannot be written, or no display to show the window on.\n");
}
