/*
 * Turns the beacon's argument list into BeaconOptions in one pass. Each argument is tried first
 * against the switches without a value, then against the options that take one, and then handed to
 * the radio option parser; an argument that none of them claims is an error. Tables of pointers to
 * members let one loop set any field. After the pass, the radio options are checked, then the
 * beacon's rules between options, so a conflict is reported only once every argument was accepted
 * on its own. BeaconUsage builds the help text around the radio options' own usage lines.
 */
#include "beacon/beacon_command_line.h"

#include <cmath>
#include <cstdlib>

#include "common/number_text.h"

namespace {

// Switches without a value.
struct BeaconFlag {
    const char* name;
    // TakeFlag sets the switch through options.*flag, so a switch given twice just sets it true
    // again.
    bool BeaconOptions::*flag;
};

// Two names may share a field, as "--help" and "-h" do. A match stops the search, so the order of
// entries does not matter while the names differ.
const BeaconFlag BEACON_FLAGS[] = {
    {"--help", &BeaconOptions::help},
    {"-h", &BeaconOptions::help},
    {"--version", &BeaconOptions::version},
    {"--list-devices", &BeaconOptions::listDevices},
    {"--on", &BeaconOptions::switchOn},
    {"--no-dialogs", &BeaconOptions::noDialogs},
    {"--user-data-folder", &BeaconOptions::userDataFolder},
    // Unattended transmitting station.
    {"--headless", &BeaconOptions::headless},
    {"--reconnect", &BeaconOptions::reconnect},
};

bool TakeFlag(const std::string& arg, BeaconOptions& options)
{
    for (const BeaconFlag& option : BEACON_FLAGS)
        if (arg == option.name) {
            options.*option.flag = true;
            return true;
        }
    return false;
}

// Options with a value: a text (a file must be named) or a duration.
struct BeaconValue {
    const char* name;
    std::string BeaconOptions::*text;  // or null
    // Only the file options refuse an empty text; --output-device "" is accepted and leaves the
    // default device in use.
    bool needsName;                    // an empty text is refused
    // Exactly one of text and seconds is set, and TakeValue tests text first to choose between
    // them.
    double BeaconOptions::*seconds;    // or null: a duration of 0 or more seconds
};

const BeaconValue BEACON_VALUES[] = {
    {"--wav", &BeaconOptions::wavPath, true, nullptr},
    {"--settings", &BeaconOptions::settingsPath, true, nullptr},
    {"--output-device", &BeaconOptions::outputDevice, false, nullptr},
    {"--seconds", nullptr, false, &BeaconOptions::seconds},
    {"--quit-after", nullptr, false, &BeaconOptions::quitAfter},
};

const BeaconValue* FindValueOption(const std::string& arg)
{
    for (const BeaconValue& option : BEACON_VALUES)
        if (arg == option.name)
            return &option;
    return nullptr;
}

bool TakeValue(const BeaconValue& option, const std::vector<std::string>& args, std::size_t& i, BeaconOptions& options,
               std::string& error)
{
    const std::string name = option.name;
    // i is the index of the option itself, so its value is at i + 1. An option given last, as in
    // "beacon --wav", has no value and fails here.
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
    }
    // Advancing the caller's index makes the outer loop skip the value instead of reading it as
    // another option.
    const std::string& text = args[++i];
    if (option.text) {
        options.*option.text = text;
        if (option.needsName && text.empty()) {
            error = name + " needs a file name";
            return false;
        }
        return true;
    }
    // A given duration must be 0 or more. That keeps the -1 defaults meaning "not given", which
    // CheckBeaconRules tests with < 0 and >= 0.
    if (!ParseNumber(text, options.*option.seconds) || options.*option.seconds < 0) {
        error = name + " needs a duration of 0 or more seconds, not '" + text + "'";
        return false;
    }
    return true;
}

// The first rule broken, as the error.
bool CheckBeaconRules(const BeaconOptions& o, std::string& error)
{
    const bool wav = !o.wavPath.empty();
    // Only the first broken rule in this order is reported. For example, "--wav f --seconds 5 --on
    // --headless" breaks both the --on rule and the --headless rule, and the error names --on.
    const struct {
        bool broken;
        const char* text;
    } rules[] = {
        {wav && (RigWanted(o.radio.rig) || !o.radio.schedulePath.empty()),
         "--wav plays no radio; the radio options do not apply"},
        {wav && o.seconds < 0, "--wav needs --seconds S"},
        {wav && (o.switchOn || o.quitAfter >= 0 || !o.outputDevice.empty()),
         "--wav runs without a window or sound card; --on, --quit-after and --output-device do not apply"},
        {o.headless && !o.switchOn && !o.listDevices && !wav,
         "--headless needs --on (with no window, nobody can press \"Turn On\")"},
        {wav && (o.headless || o.reconnect),
         "--wav runs without a window or sound card; --headless and --reconnect do not apply"},
        {!wav && o.seconds >= 0, "--seconds goes with --wav FILE"},
    };
    for (const auto& rule : rules)
        if (rule.broken) {
            error = rule.text;
            return false;
        }
    return true;
}

}  // namespace

bool ParseBeaconCommandLine(const std::vector<std::string>& args, BeaconOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (TakeFlag(args[i], options))
            continue;
        // Value options are looked up only after the switches, and no name appears in both tables.
        if (const BeaconValue* option = FindValueOption(args[i])) {
            if (!TakeValue(*option, args, i, options, error))
                return false;
            continue;
        }
        const std::string& arg = args[i];
        // When the result is Bad, the reason is already in error from ParseRadioOption and is
        // passed on as it is.
        const RadioOption radio = ParseRadioOption(args, i, options.radio, true, error);
        if (radio == RadioOption::Bad)
            return false;
        // NotOurs means no parser knows the argument, so the reason is written here.
        if (radio == RadioOption::NotOurs) {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    // CheckBeaconRules runs only when the radio options pass, because of the short-circuit &&.
    // Either check leaves its own reason in error.
    return CheckRadioOptions(options.radio, error) && CheckBeaconRules(options, error);
}

std::string BeaconUsage()
{
    // The radio options' usage lines go between --reconnect and --settings.
    return std::string("Usage: beacon [options]\n"
                       "Plays the PSK beacon (settings from STANAG.SET in the current directory:\n"
                       "line 1 sample rate, line 2 carrier frequency, line 3 station message).\n"
                       "\n"
                       "  --wav FILE --seconds S  write the first S seconds after switch-on to a\n"
                       "                          16-bit mono WAV file instead of playing it\n"
                       "  --on                    press \"Turn On\" as soon as the window is up (the\n"
                       "                          start-up box stays up, nothing waits for its OK)\n"
                       "  --quit-after S          close the window after S seconds (switching off first)\n"
                       "  --no-dialogs            print message boxes (block text to stdout, warnings to\n"
                       "                          stderr) instead of waiting for OK; implied when the\n"
                       "                          window runs offscreen (QT_QPA_PLATFORM=offscreen)\n"
                       "  --output-device NAME    play on this output device instead of the default\n"
                       "                          (a name or identifier from --list-devices)\n"
                       "  --list-devices          list the output devices and exit\n"
                       "  --headless              no window (no display needed); goes with --on: the\n"
                       "                          message blocks are printed once, SIGINT, SIGTERM or\n"
                       "                          SIGHUP switch off and end the run with status 0; a\n"
                       "                          lost sound server ends it with status 1\n"
                       "  --reconnect             when the output is lost (sound server stopped), switch\n"
                       "                          on again every 3 s until it plays; in the window its\n"
                       "                          boxes then wait for no OK\n") +
           RadioUsage(true, 26) +
           std::string("  --settings FILE         read FILE instead of STANAG.SET\n"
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
