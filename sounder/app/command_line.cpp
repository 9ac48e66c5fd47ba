/*
 * Turns the receiver's argument words into a SounderOptions and then checks which options may go
 * together. ParseSounderCommandLine reads the words once, left to right. Each word is offered
 * first to the flag table, then to the options with special values, then to the shared radio and
 * publishing parsers, and last to the table of single-value options; the first one that takes the
 * word wins. Handlers that read following words move the shared index past them. After the loop,
 * four rule checks run in a fixed order, and the first broken rule becomes the one-line error.
 * SounderUsage builds the help text once and keeps it.
 */
#include "sounder/app/command_line.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "common/number_text.h"
#include "sounder/receiver/report_columns.h"

namespace {

// Only the exact words "on" and "off" are accepted, stored as 1 and -1; any other text returns
// false and leaves value as it was.
bool ParseOnOff(const std::string& text, std::int32_t& value)
{
    if (text == "on")
        value = 1;
    else if (text == "off")
        value = -1;
    else
        return false;
    return true;
}

// The text must match std::to_string of a choice exactly, so "10" is taken but "010" or "10.0" is
// refused.
bool ParseAverage(const std::string& text, std::int32_t& value)
{
    for (int frames : {1, 10, 100})
        if (text == std::to_string(frames)) {
            value = frames;
            return true;
        }
    return false;
}

// The stored value is bits / 16. For example, "8" gives 0.5 and "32" gives 2.0; "12" matches no
// choice and is refused.
bool ParseDopplerBits(const std::string& text, float& scale)
{
    // The chosen number of Doppler bits divided by 16.
    for (int bits : {32, 16, 8, 4})
        if (text == std::to_string(bits)) {
            scale = static_cast<float>(bits) / 16.0f;
            return true;
        }
    return false;
}

// Values an option takes, checked one way each.
struct ValueOption {
    // Compared with the whole argument word, so there is no abbreviation or "--name=value" form.
    const char* name;
    // Spliced into the error after "needs", both when the value is missing and when the parser
    // refuses it.
    const char* expected;
    // Stores the value into the options and reports whether it was acceptable; TakeValueOption
    // turns false into the error.
    bool (*parse)(const std::string&, SounderOptions&);
};

// The file and name options write the field before checking it, so an empty word is stored and
// then refused, which fails the whole parse.
const ValueOption VALUE_OPTIONS[] = {
    {"--report", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.reportPath = t;
         return !t.empty();
     }},
    {"--channel-out", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.channelOutPath = t;
         return !t.empty();
     }},
    {"--settings", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.settingsPath = t;
         return !t.empty();
     }},
    {"--snapshot", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.snapshotPath = t;
         return !t.empty();
     }},
    {"--record", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.recordPath = t;
         return !t.empty();
     }},
    {"--log", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.logPath = t;
         return !t.empty();
     }},
    {"--log-dir", "a folder name",
     [](const std::string& t, SounderOptions& o) {
         o.logFolder = t;
         return !t.empty();
     }},
    {"--log-columns", "a list of column names",
     [](const std::string& t, SounderOptions& o) {
         o.logColumns = t;
         return !t.empty();
     }},
    {"--plot", "a file name",
     [](const std::string& t, SounderOptions& o) {
         o.plotPath = t;
         return !t.empty();
     }},
    {"--input-device", "a device name",
     [](const std::string& t, SounderOptions& o) {
         o.inputDevice = t;
         return !t.empty();
     }},
    {"--quit-after", "a duration of 0 or more seconds",
     [](const std::string& t, SounderOptions& o) {
         // ParseNumber stores into quitAfterSeconds before the sign check; "0" is accepted and
         // closes at once, while "-1" parses but is refused.
         return ParseNumber(t, o.quitAfterSeconds) && o.quitAfterSeconds >= 0;
     }},
    {"--threads", "a number of threads from 1 to 256",
     [](const std::string& t, SounderOptions& o) {
         double n;
         // Only whole numbers from 1 to 256 inclusive are accepted: "4" gives 4 threads, while
         // "2.5" fails the floor test and "0" fails the range test.
         if (!ParseNumber(t, n) || n < 1 || n > 256 || n != std::floor(n))
             return false;
         o.threads = static_cast<int>(n);
         return true;
     }},
    {"--dfe", "on or off",
     [](const std::string& t, SounderOptions& o) { return ParseOnOff(t, o.switches.dfeEnabled); }},
    {"--crc", "on or off",
     [](const std::string& t, SounderOptions& o) { return ParseOnOff(t, o.switches.crcEnabled); }},
    {"--average", "1, 10 or 100 (frames)",
     [](const std::string& t, SounderOptions& o) { return ParseAverage(t, o.switches.dataBitAverage); }},
    {"--doppler-bits", "32, 16, 8 or 4",
     [](const std::string& t, SounderOptions& o) { return ParseDopplerBits(t, o.switches.dopplerBitsScale); }},
    {"--gain", "a gain from 0 to 5",
     [](const std::string& t, SounderOptions& o) {
         double g;
         // Both bounds are inclusive: "0" and "5" pass, but "5.1" and "-0.5" do not. The gain is
         // narrowed to float only after the check.
         if (!ParseNumber(t, g) || g < 0.0 || g > 5.0)
             return false;
         o.switches.inputGain = static_cast<float>(g);
         return true;
     }},
    {"--clock-offset-ppm", "an offset from -10000 to 10000 ppm",
     [](const std::string& t, SounderOptions& o) {
         double ppm;
         // Accepts -10000 through 10000 inclusive. The optional is filled only on success, so an
         // unset optional means the option was not given.
         if (!ParseNumber(t, ppm) || std::fabs(ppm) > 10000.0)
             return false;
         o.clockOffsetPpm = ppm;
         return true;
     }},
};

// Switches without a value.
struct FlagOption {
    // Matched exactly, like ValueOption::name; some flags have two spellings that point at the
    // same member.
    const char* name;
    // Pointer to the bool member that the flag sets; it is only ever set to true, never cleared.
    bool SounderOptions::*flag;
};

// Both "--help" and "-h" set help. Giving a flag twice just sets it true again.
const FlagOption FLAG_OPTIONS[] = {
    {"--help", &SounderOptions::help},
    {"-h", &SounderOptions::help},
    {"--version", &SounderOptions::version},
    {"--list-devices", &SounderOptions::listDevices},
    {"--headless", &SounderOptions::headless},
    {"--log-compress", &SounderOptions::logCompress},
    {"--no-dialogs", &SounderOptions::noDialogs},
    {"--user-data-folder", &SounderOptions::userDataFolder},
    {"--reconnect", &SounderOptions::reconnect},
    {"--measurements", &SounderOptions::measurements},
    {"--auto-clock", &SounderOptions::autoClock},
    {"--save-clock", &SounderOptions::saveClock},
    {"--afc", &SounderOptions::afc},  // the automatic frequency correction
    {"--foreign", &SounderOptions::foreign},
    {"--detect-foreign", &SounderOptions::detectForeign},
};

// How one argument was taken.
enum class Taken { No, Yes, Bad };

// Returns only No or Yes, never Bad, because a flag has no value to get wrong.
Taken TakeFlag(const std::string& arg, SounderOptions& options)
{
    for (const FlagOption& option : FLAG_OPTIONS)
        if (arg == option.name) {
            options.*option.flag = true;
            return Taken::Yes;
        }
    return Taken::No;
}

// Options whose values are checked in a way of their own: two files, or a file
// or folder that must be named, or a choice of two.
Taken TakeSpecialOption(const std::vector<std::string>& args, std::size_t& i, SounderOptions& options,
                        std::string& error)
{
    // Taken by reference from args; it is not invalidated because args is const and is never
    // resized here.
    const std::string& arg = args[i];
    // Refuses a missing or empty next word without consuming it. On success it moves i onto the
    // value, so the main loop's ++i skips past it.
    const auto named = [&](std::string& out, const char* what) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = arg + " needs " + what;
            return Taken::Bad;
        }
        out = args[++i];
        return Taken::Yes;
    };
    // Several recordings, or folders of them, replayed as one stream: every
    // word up to the next option.
    if (arg == "--replay") {
        // At least one non-empty word must follow, which guarantees that replayPaths is not empty
        // when front() is read below.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = "--replay needs a file name";
            return Taken::Bad;
        }
        // A second --replay replaces the earlier list instead of adding to it.
        options.replayPaths.clear();
        // The first word is taken even if it begins with '-'. Later words stop at an empty word or
        // one beginning with '-'. For example, "--replay a.wav b.wav --headless" takes a.wav and
        // b.wav and leaves --headless for the next round.
        while (i + 1 < args.size() && !args[i + 1].empty() && (options.replayPaths.empty() || args[i + 1][0] != '-'))
            options.replayPaths.push_back(args[++i]);
        // replayPath mirrors the first entry, because the rule checks and ReplayedFiles test
        // replayPath to tell a replay from live capture.
        options.replayPath = options.replayPaths.front();
        return Taken::Yes;
    }
    if (arg == "--plot-csv") {
        // Both following words must exist and be non-empty; otherwise nothing is consumed and the
        // run is refused.
        if (i + 2 >= args.size() || args[i + 1].empty() || args[i + 2].empty()) {
            error = "--plot-csv needs a CSV file and a picture file";
            return Taken::Bad;
        }
        options.plotCsvInput = args[++i];
        options.plotCsvOutput = args[++i];
        return Taken::Yes;
    }
    // Unattended station (headless live).
    if (arg == "--status-file")
        return named(options.statusPath, "a file name");
    if (arg == "--record-dir")
        return named(options.recordFolder, "a folder");
    if (arg == "--record-format") {
        // A missing word becomes "", which fails the check below and is quoted as '' in the error.
        // A present word is consumed even when it is wrong.
        const std::string value = i + 1 < args.size() ? args[++i] : "";
        if (value != "flac" && value != "wav") {
            error = "--record-format needs flac or wav, not '" + value + "'";
            return Taken::Bad;
        }
        // "flac" sets recordWav back to false, so the last --record-format given wins.
        options.recordWav = value == "wav";
        return Taken::Yes;
    }
    return Taken::No;
}

// The radio's options are read in radio/radio_options.cpp, as the beacon reads
// them; publishing to a broker's in publish_command_line.cpp.
Taken TakeSharedOption(const std::vector<std::string>& args, std::size_t& i, SounderOptions& options,
                       std::string& error)
{
    // The radio parser is asked first, so a word it claims never reaches the publishing parser.
    // NotOurs falls through; Bad and any other answer map to Bad or Yes.
    if (const RadioOption radio = ParseRadioOption(args, i, options.radio, false, error); radio != RadioOption::NotOurs)
        return radio == RadioOption::Bad ? Taken::Bad : Taken::Yes;
    // The publishing parser answers with an int: 0 means not its option, a negative value means a
    // bad value, and a positive value means taken.
    if (const int taken = ParsePublishOption(args, i, options.publish, error); taken != 0)
        return taken < 0 ? Taken::Bad : Taken::Yes;
    return Taken::No;
}

// An option of VALUE_OPTIONS with its value, or an unknown option.
bool TakeValueOption(const std::vector<std::string>& args, std::size_t& i, SounderOptions& options, std::string& error)
{
    // This is the last handler, so any word nothing else took lands here, including a stray word
    // that is not an option; it is reported as unknown.
    const std::string& arg = args[i];
    const ValueOption* option = nullptr;
    // The scan does not stop at a match, so the last entry with that name would win.
    for (const ValueOption& candidate : VALUE_OPTIONS)
        if (arg == candidate.name)
            option = &candidate;
    if (!option) {
        error = "unknown option '" + arg + "' (see --help)";
        return false;
    }
    // Only a missing word is caught here. Any next word, even one beginning with '-', becomes the
    // value; for example, "--report --headless" sets reportPath to "--headless".
    if (i + 1 >= args.size()) {
        error = arg + " needs " + option->expected;
        return false;
    }
    const std::string& value = args[++i];
    // The parser may already have written the option field before refusing it; the parse returns
    // false either way.
    if (!option->parse(value, options)) {
        error = arg + " needs " + option->expected + ", not '" + value + "'";
        return false;
    }
    return true;
}

// A pair of options that cannot go together, or one that needs another: the
// first that applies is the error.
struct OptionRule {
    // Computed by the caller when the list is built, so every condition is evaluated before any
    // rule is tested.
    bool broken;
    const char* error;
};

// The rules are tested in list order, and only the first broken one is reported, so reordering a
// list changes which error a user sees first.
bool CheckRules(std::initializer_list<OptionRule> rules, std::string& error)
{
    for (const OptionRule& rule : rules)
        if (rule.broken) {
            error = rule.error;
            return false;
        }
    return true;
}

bool CheckReplayOptions(const SounderOptions& o, std::string& error)
{
    // Any successful --replay fills replayPath, so this stands for "replaying" across all the
    // rules.
    const bool replay = !o.replayPath.empty();
    // --save-clock is refused unless a replay also has --auto-clock; on live capture it is refused
    // even with --auto-clock.
    return CheckRules({{!o.reportPath.empty() && !replay, "--report goes with --replay FILE"},
                       {o.foreign && o.detectForeign,
                        "--foreign or --detect-foreign, not both (--foreign says the signal is a STANAG 4285 "
                        "transmission; --detect-foreign tells it from our beacon)"},
                       {!o.channelOutPath.empty() && !replay, "--channel-out goes with --replay FILE"},
                       {!o.plotPath.empty() && !replay,
                        "--plot goes with --replay FILE (a report or log: --plot-csv FILE.csv OUT.png)"},
                       {o.saveClock && (!replay || !o.autoClock),
                        "--save-clock goes with --replay FILE --auto-clock (a live run keeps its correction anyway)"}},
                      error);
}

bool CheckCampaignOptions(const SounderOptions& o, std::string& error)
{
    const bool replay = !o.replayPath.empty();
    // RigWanted is asked about the radio options; with a replay, any rig it reports as wanted is
    // refused. --record-dir with --replay is caught here, before the loop below.
    if (!CheckRules(
            {{replay && RigWanted(o.radio.rig),
              "a replay drives no radio: --rig and --rigctld go with live capture (--schedule labels a replay)"},
             {o.logCompress && o.logFolder.empty(),
              "--log-compress goes with --log-dir DIR (it compresses each finished day's file)"},
             {!o.logColumns.empty() && o.logPath.empty() && o.logFolder.empty(),
              "--log-columns goes with --log FILE.csv or --log-dir DIR"},
             {!o.logPath.empty() && !o.logFolder.empty(), "--log and --log-dir cannot go together"},
             {!o.recordPath.empty() && !o.recordFolder.empty(), "--record and --record-dir cannot go together"},
             {o.recordWav && o.recordFolder.empty(), "--record-format goes with --record-dir DIR"},
             {!o.recordFolder.empty() && replay,
              "--record-dir goes with live capture, not with --replay (use --report)"},
             {!o.statusPath.empty() && (!o.headless || replay), "--status-file goes with a live --headless run"}},
            error))
        return false;
    // The remaining rules only forbid live-only outputs during a replay, so live capture is done
    // here.
    if (!replay)
        return true;
    // Tested in this order: --record, --log, --log-dir, --reconnect. Only the first one given is
    // named in the error.
    for (const auto& [given, name] :
         {std::pair{!o.recordPath.empty(), "--record"}, std::pair{!o.logPath.empty(), "--log"},
          std::pair{!o.logFolder.empty(), "--log-dir"}, std::pair{o.reconnect, "--reconnect"}})
        if (given) {
            error = std::string(name) + " goes with live capture, not with --replay (use --report)";
            return false;
        }
    return true;
}

}  // namespace

// The options struct is not reset, so fields keep whatever they held before; args holds the words
// after the program name.
bool ParseSounderCommandLine(const std::vector<std::string>& args, SounderOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Flags are tried first, so a flag name is never looked up by the later handlers.
        Taken taken = TakeFlag(args[i], options);
        if (taken == Taken::No)
            taken = TakeSpecialOption(args, i, options, error);
        if (taken == Taken::No)
            taken = TakeSharedOption(args, i, options, error);
        // The || short-circuits, so TakeValueOption runs only when every other handler said No.
        // Its false, or a Bad from the others, ends the parse with error already set.
        if (taken == Taken::Bad || (taken == Taken::No && !TakeValueOption(args, i, options, error)))
            return false;
    }
    // The checks run only after every word has been read, so an option's position does not affect
    // a combination error. Empty args pass every check with the defaults.
    return CheckReplayOptions(options, error) && CheckPublishOptions(options.publish, error) &&
           CheckRadioOptions(options.radio, error) && CheckCampaignOptions(options, error);
}

// Prefers the full list that --replay fills; otherwise it falls back to replayPath alone, for
// options filled in without replayPaths.
std::vector<std::string> ReplayedFiles(const SounderOptions& options)
{
    if (!options.replayPaths.empty())
        return options.replayPaths;
    // Neither is set on live capture, which gives an empty list.
    return options.replayPath.empty() ? std::vector<std::string>{} : std::vector<std::string>{options.replayPath};
}

const char* SounderUsage()
{
    // A function-local static is built once, on the first call, including the radio and
    // report-column help spliced in.
    static const std::string text =
        std::string("Usage: sounder [options]\n"
                    "Receives the PSK beacon, measures multipath delay and Doppler, equalises and\n"
                    "decodes the station message (settings from STANAG.SET in the current directory,\n"
                    "written back at the end).\n"
                    "\n"
                    "  --replay FILE            process a recording instead of the sound card (any\n"
                    "                           file libsndfile reads; first channel; other rates\n"
                    "                           are converted to the settings' sample rate)\n"
                    "  --replay FILE... | DIR   several recordings, or a --record-dir folder (its\n"
                    "                           day folders too, in UTC order), as one stream: files\n"
                    "                           that follow each other join seamlessly, a gap between\n"
                    "                           them restarts the chain; each must name its UTC start\n"
                    "  --headless               no window: process as fast as possible and exit at\n"
                    "                           the end of the recording (with --replay); live, no\n"
                    "                           display needed: capture until --quit-after or\n"
                    "                           SIGINT/SIGTERM/SIGHUP, then the summary and the\n"
                    "                           message\n"
                    "  --report FILE.csv        one row per processed block (with --replay)\n"
                    "  --channel-out FILE.h5    the measured channel, block by block, as an HDF5\n"
                    "                           channel recording (with --replay; hf-channel --playback)\n"
                    "  --threads N              threads for the receive chain (default: every core);\n"
                    "                           the results are the same for any number\n"
                    "  --snapshot FILE.png      save the window as it stands at the end\n"
                    "  --dfe on|off             decide the data symbols (default off)\n"
                    "  --crc on|off             show only messages whose check digits match (default off)\n"
                    "  --average 1|10|100       average the data bits over frames (default 1)\n"
                    "  --doppler-bits 32|16|8|4 preamble symbols used for the Doppler estimate (default 32)\n"
                    "  --gain G                 input gain, 0 to 5 (default 1)\n"
                    "  --clock-offset-ppm P     sound-card clock offset to correct, ppm (default:\n"
                    "                           line 6 of STANAG.SET; written back at the end)\n"
                    "  --record FILE.wav        record the capture as the sound card delivers it\n"
                    "                           (before the clock-offset correction; its first\n"
                    "                           sample's UTC time in the file; RF64 past 4 GB)\n"
                    "  --record-dir DIR         live: one recording per UTC hour, DIR/YYYY-MM-DD/HH.flac,\n"
                    "                           each from its hour's first sample (lost samples and\n"
                    "                           gaps as silence at their time)\n"
                    "  --record-format flac|wav the hourly files' format (default flac: lossless,\n"
                    "                           smaller than WAV)\n"
                    "  --log FILE.csv           append one row per block: utc, the --report\n"
                    "                           columns, lost_bytes; a '#' header first\n"
                    "  --log-dir DIR            the same, one file per UTC day: DIR/YYYY-MM-DD.csv\n"
                    "  --log-columns LIST       only these columns of the log, by name, in this\n"
                    "                           order (e.g. utc,snr_db,path1_delay_ms,lost_bytes)\n"
                    "  --log-compress           with --log-dir: gzip each day's file once the log\n"
                    "                           has moved on to the next day (DIR/YYYY-MM-DD.csv.gz)\n"
                    "  --measurements           open the \"Channel measurements\" window too (or press\n"
                    "                           Ctrl+M in the receiver window): current numbers and\n"
                    "                           strip charts over 10 min, 1 h or 24 h; with\n"
                    "                           --snapshot X.png it is saved as X-measurements.png\n"
                    "  --plot OUT.png           with --replay: the charts of the whole recording\n"
                    "  --plot-csv FILE.csv OUT.png  the charts of a --report or --log file\n"
                    "                           (OUT.pdf for either: a PDF, vector, instead of a PNG)\n"
                    "  --auto-clock             correct the sound card's clock offset automatically:\n"
                    "                           once the clock-offset estimate has settled\n"
                    "                           (30 s or more after the start or the last step;\n"
                    "                           80 s for a step under 5 ppm) what is left is\n"
                    "                           added to the offset in use, ramped in at 1 ppm\n"
                    "                           a block; the offset shows beside the arrows and is\n"
                    "                           written to line 6 of STANAG.SET (live; with\n"
                    "                           --replay only with --save-clock, else the offset\n"
                    "                           found is printed as a suggestion; also a box in\n"
                    "                           the measurements window)\n"
                    "  --save-clock             with --replay --auto-clock: write the correction\n"
                    "                           found to line 6 of STANAG.SET\n"
                    "  --afc                    automatic frequency correction: the mixer follows\n"
                    "                           the measured carrier offset (at most 2 Hz a\n"
                    "                           block), so a beacon anywhere within +-38 Hz of the\n"
                    "                           carrier (at 9600 Hz) decodes; carrier_offset_hz\n"
                    "                           stays the received offset; '#' lines in the report\n"
                    "                           and log say what the mixer applies (live or with\n"
                    "                           --replay; also a box in the measurements window)\n"
                    "  --foreign                the signal is a STANAG 4285 transmission (any\n"
                    "                           station's), not our beacon: measured from its\n"
                    "                           preamble and its probes (known symbols every 20 ms:\n"
                    "                           the Doppler spread to 30 Hz), its data not decoded\n"
                    "  --detect-foreign         tell a STANAG 4285 transmission from our beacon by\n"
                    "                           its probes (about 2 s) and measure each as it is\n"
                    "  --reconnect              when the sound server goes away, retry every 3 s\n"
                    "                           and capture again when it is back\n"
                    "  --status-file FILE       with live --headless: the state, counts and the last\n"
                    "                           block's time, rewritten every 5 s for monitoring\n"
                    "  --quit-after S           close the window after S seconds (live or replay),\n"
                    "                           as the close box would (STANAG.SET is written);\n"
                    "                           any box still up is closed, and a failure after\n"
                    "                           that goes to standard error only\n"
                    "  --no-dialogs             show the window but never wait in a message box:\n"
                    "                           each message goes to standard error (unattended\n"
                    "                           runs on a desktop)\n"
                    "  --input-device NAME      capture from this device instead of the default one\n"
                    "                           (a name or identifier from --list-devices)\n"
                    "  --list-devices           list the capture devices and exit\n") +
        RadioUsage(false, 27) +
        std::string("  --settings FILE          read and write FILE instead of STANAG.SET\n"
                    "  --user-data-folder       run in the per-user data folder (created when missing:\n"
                    "                           $XDG_DATA_HOME/psk-sounder or ~/.local/share/psk-sounder),\n"
                    "                           so settings and files named without a folder land\n"
                    "                           there; the desktop menu starts the receiver so\n"
                    "  --version                print the version and exit\n"
                    "  --help                   print this help and exit\n"
                    "\n") +
        ReportColumnsHelp() +
        std::string("\n"
                    "Exit status: 0 on success; 1 when capture could not start or the sound server\n"
                    "was lost; 2 on bad arguments, no display, a recording that cannot be read, a\n"
                    "live log, recording or log folder that cannot be written or is in use, or a\n"
                    "report, snapshot or STANAG.SET that cannot be written.\n");
    // The pointer refers to the static string, so it stays valid for the rest of the program;
    // callers must not free it.
    return text.c_str();
}
