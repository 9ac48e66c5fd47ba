/*
 * Turns the hf-channel argument list into ChannelOptions in two passes. ParseChannelCommandLine
 * steps a shared index through the arguments. TakeArgument matches each one against the flag and
 * number tables, then against the named options. Every taker that reads a value moves the index
 * onto it, so the loop's increment skips it. Positional words, --path values and whether source
 * details were given are gathered in ChannelArguments. CheckCombination then judges them together,
 * builds the path list and picks the mode's files, and MakeChannelParameters later checks the
 * paths' spreads and the radio stage against the actual sample rate.
 */
#include "channel/channel_command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "channel/channel_presets.h"
#include "channel/radio_command_line.h"
#include "common/number_text.h"
#include "common/utc_time.h"

namespace {

// Inclusive at both ends; a NaN fails both comparisons and so is out of range.
bool InRange(double value, double low, double high) { return value >= low && value <= high; }

// Default stream formatting (six significant digits), so limits print as "1000" or "0.5" rather
// than with trailing zeros.
std::string Format(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// DELAY_MS,GAIN_DB,SPREAD_HZ[,SHIFT_HZ]
bool ParsePath(const std::string& text, PathSettings& path, std::string& error)
{
    // Three fields leave the shift at its zero from the array below; for example "2,-3,1" gives
    // delay 2 ms, gain -3 dB, spread 1 Hz, shift 0.
    const std::vector<std::string> fields = CommaFields(text);
    double values[4] = {0, 0, 0, 0};
    bool ok = fields.size() == 3 || fields.size() == 4;
    for (std::size_t i = 0; ok && i < fields.size(); ++i)
        ok = ParseNumber(fields[i], values[i]);
    if (!ok) {
        error = "--path needs DELAY_MS,GAIN_DB,SPREAD_HZ[,SHIFT_HZ], not '" + text + "'";
        return false;
    }
    // The fields are checked one by one after the assignment; the first one out of range sets the
    // error, and `path` keeps the parsed values even on failure.
    path = {values[0], values[1], values[2], values[3]};
    if (!InRange(path.delayMs, 0.0, MAX_DELAY_MS)) {
        error = "--path delay must be 0 to " + Format(MAX_DELAY_MS) + " ms, not " + fields[0];
    } else if (!InRange(path.gainDb, MIN_GAIN_DB, MAX_GAIN_DB)) {
        error = "--path gain must be " + Format(MIN_GAIN_DB) + " to " + Format(MAX_GAIN_DB) + " dB, not " + fields[1];
    } else if (path.spreadHz != 0.0 && !InRange(path.spreadHz, MIN_SPREAD_HZ, MAX_SPREAD_HZ)) {
        error = "--path spread must be 0 (no fading) or " + Format(MIN_SPREAD_HZ) + " to " + Format(MAX_SPREAD_HZ) +
                " Hz, not " + fields[2];
    } else if (!InRange(path.shiftHz, -MAX_SHIFT_HZ, MAX_SHIFT_HZ)) {
        error = "--path shift must be within +-" + Format(MAX_SHIFT_HZ) + " Hz, not " + fields[3];
    } else {
        return true;
    }
    return false;
}

// Digits only: strtoull alone would accept leading blanks, a '+' and a '-' (wrapping a negative to
// a huge value), so those are refused here first.
bool ParseSeed(const std::string& text, std::uint64_t& seed)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno only on failure, so it is cleared first to tell an overflow such as
    // "18446744073709551616" (ERANGE) from a valid result.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || !end || *end != '\0')
        return false;
    seed = value;
    return true;
}

// --playback plays a recorded channel: the model's paths do not go with it,
// and --start and --loop go only with it.
bool CheckPlayback(ChannelOptions& options, const std::vector<PathSettings>& extraPaths, std::string& error)
{
    // Playback is chosen by a non-empty file name; --start and --loop only set their own fields,
    // so they are checked against it here.
    const bool playback = !options.playback.path.empty();
    if (!playback && (options.playback.startGiven || options.playback.loop)) {
        error = "--start and --loop go with --playback";
        return false;
    }
    if (playback && (!options.presetName.empty() || !extraPaths.empty())) {
        error = "--playback plays a recorded channel: --preset and --path do not go with it";
        return false;
    }
    if (playback && (!options.inputDevice.empty() || !options.outputDevice.empty())) {
        error = "--playback works on files (IN OUT), not live";
        return false;
    }
    // Copied whether or not playback is on, so a played recording is shifted by --frequency-offset
    // like the model's paths.
    options.playback.frequencyOffsetHz = options.frequencyOffsetHz;
    return true;
}

// Consistency of the options as a whole.
bool CheckCombination(ChannelOptions& options, const std::vector<std::string>& positional,
                      const std::vector<PathSettings>& extraPaths, bool sourceDetails, std::string& error)
{
    // Options that only print and exit skip every check, so --help works next to any other
    // arguments.
    if (options.help || options.version || options.listPresets || options.listDevices || options.listRadios)
        return true;
    if (!CheckPlayback(options, extraPaths, error))
        return false;
    // The path list is rebuilt from scratch: the preset's paths first, then each --path in the
    // order given.
    options.paths.clear();
    if (!options.presetName.empty())
        options.paths = PresetPaths(*FindChannelPreset(options.presetName));
    options.paths.insert(options.paths.end(), extraPaths.begin(), extraPaths.end());
    // With neither preset nor --path there is one default path, the unfaded, undelayed 0,0,0 of
    // the help text.
    if (options.paths.empty())
        options.paths.push_back(PathSettings{});
    // The limit counts the preset's paths together with the added ones.
    if (options.paths.size() > static_cast<std::size_t>(MAX_CHANNEL_PATHS)) {
        error = "at most " + std::to_string(MAX_CHANNEL_PATHS) + " paths (a preset brings 2)";
        return false;
    }
    // Either device makes the run live; the check below then demands both, so a single device gets
    // its own message rather than falling through to file mode.
    const bool live = !options.inputDevice.empty() || !options.outputDevice.empty();
    if (live) {
        if (!positional.empty()) {
            error = "give either IN OUT files or --input-device/--output-device, not both";
            return false;
        }
        if (options.source.mode || sourceDetails) {
            error = "--stanag4285-source makes a file; live mode takes its input from the sound card";
            return false;
        }
        if (options.inputDevice.empty() || options.outputDevice.empty()) {
            error = "live mode needs both --input-device and --output-device (\"default\" for the system's own)";
            return false;
        }
        if (options.clockOffsetPpm != 0.0) {
            error = "--clock-offset-ppm applies to files; live, the two sound cards' own clocks set the offset";
            return false;
        }
        return true;
    }
    // These tests take a rate of 0 and a negative seconds value to mean the option was not given.
    if (options.rate != 0 || options.seconds >= 0) {
        error = "--rate and --quit-after belong to the live mode (--input-device, --output-device)";
        return false;
    }
    // A made STANAG 4285 input replaces IN, so exactly one positional argument, OUT, is expected.
    if (options.source.mode) {
        if (positional.size() != 1) {
            error = "with --stanag4285-source give only OUT, not " + std::to_string(positional.size()) + " files";
            return false;
        }
        options.outputPath = positional[0];
        return true;
    }
    if (sourceDetails) {
        error = "--source-seconds and --source-data belong to --stanag4285-source";
        return false;
    }
    // Plain file mode: exactly IN and OUT, with a different message when none were given at all.
    if (positional.size() != 2) {
        error = positional.empty() ? "give IN.wav OUT.wav (see --help)"
                                   : "expected two files, IN and OUT, not " + std::to_string(positional.size());
        return false;
    }
    options.inputPath = positional[0];
    options.outputPath = positional[1];
    return true;
}

// Switches without a value.
struct ChannelFlag {
    // Option spelling as typed, matched exactly.
    const char* name;
    // Pointer to the boolean member the switch sets to true.
    bool ChannelOptions::*flag;
};

// --help and -h set the same member; giving a switch twice has no further effect.
const ChannelFlag CHANNEL_FLAGS[] = {
    {"--help", &ChannelOptions::help},
    {"-h", &ChannelOptions::help},
    {"--version", &ChannelOptions::version},
    {"--list-presets", &ChannelOptions::listPresets},
    {"--list-devices", &ChannelOptions::listDevices},
    {"--list-radios", &ChannelOptions::listRadios},
};

// Options taking a number within [low, high].
struct ChannelNumber {
    const char* name;
    double low, high;
    // Pointer to the double member that receives the number.
    double ChannelOptions::*value;
};

// Bounds are inclusive and enforced by TakeNumber; --quit-after and --seconds write the same
// member, so the later one wins.
const ChannelNumber CHANNEL_NUMBERS[] = {
    {"--snr", -50.0, 200.0, &ChannelOptions::snrDb},
    {"--frequency-offset", -MAX_SHIFT_HZ, MAX_SHIFT_HZ, &ChannelOptions::frequencyOffsetHz},
    {"--clock-offset-ppm", -MAX_CLOCK_OFFSET_PPM, MAX_CLOCK_OFFSET_PPM, &ChannelOptions::clockOffsetPpm},
    // --quit-after as in the other two programs; --seconds, its old spelling, still works.
    {"--quit-after", 0.0, 1e9, &ChannelOptions::seconds},
    {"--seconds", 0.0, 1e9, &ChannelOptions::seconds},
};

// What the loop over the arguments gathers beside the options.
struct ChannelArguments {
    // Holds a reference to the argument vector, so it must not outlive it; ParseChannelCommandLine
    // keeps both in one scope.
    explicit ChannelArguments(const std::vector<std::string>& all) : args(all) {}
    const std::vector<std::string>& args;
    // Shared read position: takers move it onto the value they consume.
    std::size_t i = 0;                     // the argument being read
    std::vector<std::string> positional;   // IN and OUT
    std::vector<PathSettings> extraPaths;  // --path, in order
    bool sourceDetails = false;            // --source-seconds or --source-data given
};

// The value after the option at a.i; false (error set) when there is none.
bool TakeValue(ChannelArguments& a, std::string& text, std::string& error)
{
    // On failure the index still points at the option, so the message names it; on success it
    // points at the value.
    if (a.i + 1 >= a.args.size()) {
        error = a.args[a.i] + " needs a value";
        return false;
    }
    text = a.args[++a.i];
    return true;
}

bool TakeNumber(ChannelArguments& a, double low, double high, double& out, std::string& error)
{
    // Copied before TakeValue advances the index, which would otherwise make the name refer to the
    // value.
    const std::string name = a.args[a.i];
    std::string text;
    if (!TakeValue(a, text, error))
        return false;
    if (!ParseNumber(text, out) || !InRange(out, low, high)) {
        error = name + " needs a number from " + Format(low) + " to " + Format(high) + ", not '" + text + "'";
        return false;
    }
    return true;
}

bool TakePreset(ChannelArguments& a, ChannelOptions& options, std::string& error)
{
    std::string text;
    if (!TakeValue(a, text, error))
        return false;
    if (!options.presetName.empty()) {
        error = "only one --preset";
        return false;
    }
    if (!FindChannelPreset(text)) {
        error = "unknown preset '" + text + "' (see --list-presets)";
        return false;
    }
    options.presetName = text;
    return true;
}

bool TakeSeed(ChannelArguments& a, ChannelOptions& options, std::string& error)
{
    std::string text;
    if (!TakeValue(a, text, error))
        return false;
    if (!ParseSeed(text, options.seed)) {
        error = "--seed needs a whole number from 0 to 18446744073709551615, not '" + text + "'";
        return false;
    }
    options.seedGiven = true;
    return true;
}

bool TakeDevice(ChannelArguments& a, std::string& device, std::string& error)
{
    const std::string name = a.args[a.i];
    std::string text;
    if (!TakeValue(a, text, error))
        return false;
    // An empty name is refused here; "default" is how the system's own device is chosen.
    if (text.empty()) {
        error = name + " needs a device name";
        return false;
    }
    device = text;
    return true;
}

bool TakeRate(ChannelArguments& a, ChannelOptions& options, std::string& error)
{
    double rate = 0.0;
    // TakeNumber sets the error for a missing or out-of-range value; only a fractional rate such
    // as 9600.5 leaves it empty, and then the index points at that value for the message.
    if (!TakeNumber(a, 1000.0, 192000.0, rate, error) || rate != std::floor(rate)) {
        if (error.empty())
            error = "--rate needs a whole number of samples per second, not '" + a.args[a.i] + "'";
        return false;
    }
    options.rate = static_cast<std::int32_t>(rate);
    return true;
}

bool TakeSourceOption(ChannelArguments& a, ChannelOptions& options, std::string& error)
{
    const std::string name = a.args[a.i];
    // Both detail options set sourceDetails even if their value then fails, so CheckCombination
    // can refuse them outside --stanag4285-source.
    if (name == "--source-seconds") {
        a.sourceDetails = true;
        // Between 0.1 s and one day of made signal.
        return TakeNumber(a, 0.1, 86400.0, options.source.seconds, error);
    }
    std::string text;
    if (!TakeValue(a, text, error))
        return false;
    if (name == "--source-data") {
        a.sourceDetails = true;
        options.source.dataPath = text;
        // The empty name is stored anyway, but the false return stops parsing.
        if (text.empty())
            error = "--source-data needs a file name";
        return !text.empty();
    }
    // Only --stanag4285-source reaches this point; an unknown mode name leaves a null mode and an
    // error listing the valid names.
    options.source.mode = FindStanag4285Mode(text);
    if (!options.source.mode)
        error = "--stanag4285-source needs a data rate (" + Stanag4285ModeNames() + "), not '" + text + "'";
    return options.source.mode != nullptr;
}

bool TakeStart(ChannelArguments& a, ChannelOptions& options, std::string& error)
{
    std::string text;
    if (!TakeValue(a, text, error))
        return false;
    // ParseUtcIso yields milliseconds, stored here as seconds with the fraction kept.
    const auto ms = ParseUtcIso(text);
    if (!ms) {
        error = "--start needs a UTC time as YYYY-MM-DDTHH:MM:SS[.fff]Z, not '" + text + "'";
        return false;
    }
    options.playback.startGiven = true;
    options.playback.startUtcSeconds = static_cast<double>(*ms) / 1e3;
    return true;
}

// One argument (with its value); false with the error.
bool TakeArgument(ChannelArguments& a, ChannelOptions& options, std::string& error)
{
    // A reference into the argument vector, which does not change while it is read.
    const std::string& arg = a.args[a.i];
    for (const ChannelFlag& flag : CHANNEL_FLAGS)
        if (arg == flag.name) {
            options.*flag.flag = true;
            return true;
        }
    for (const ChannelNumber& number : CHANNEL_NUMBERS)
        if (arg == number.name) {
            // Only --snr switches noise on; |= keeps it on once set, whatever number follows.
            options.noise |= arg == "--snr";
            return TakeNumber(a, number.low, number.high, options.*number.value, error);
        }
    // TakeRadioOption returns true when it recognised the option; whether it also left an error
    // decides success.
    if (TakeRadioOption(a.args, a.i, options.radio, error))
        return error.empty();
    if (arg == "--path") {
        std::string text;
        PathSettings path;
        if (!TakeValue(a, text, error) || !ParsePath(text, path, error))
            return false;
        a.extraPaths.push_back(path);
        return true;
    }
    if (arg == "--preset")
        return TakePreset(a, options, error);
    if (arg == "--seed")
        return TakeSeed(a, options, error);
    if (arg == "--input-device")
        return TakeDevice(a, options.inputDevice, error);
    if (arg == "--output-device")
        return TakeDevice(a, options.outputDevice, error);
    if (arg == "--rate")
        return TakeRate(a, options, error);
    // The playback file name is taken as it is; an empty one leaves playback off.
    if (arg == "--playback")
        return TakeValue(a, options.playback.path, error);
    if (arg == "--loop") {
        options.playback.loop = true;
        return true;
    }
    if (arg == "--start")
        return TakeStart(a, options, error);
    if (arg == "--stanag4285-source" || arg == "--source-seconds" || arg == "--source-data")
        return TakeSourceOption(a, options, error);
    // A lone "-" is longer than nothing but not more than one character, so it counts as a
    // positional file name.
    if (arg.size() > 1 && arg[0] == '-') {
        error = "unknown option '" + arg + "' (see --help)";
        return false;
    }
    // Anything else is a file name, gathered in order for CheckCombination to count.
    a.positional.push_back(arg);
    return true;
}

}  // namespace

bool ParseChannelCommandLine(const std::vector<std::string>& args, ChannelOptions& options, std::string& error)
{
    ChannelArguments a(args);
    // TakeArgument may advance a.i past a value; the loop's increment then moves to the next
    // option.
    for (a.i = 0; a.i < args.size(); ++a.i)
        if (!TakeArgument(a, options, error))
            return false;
    // Parsing stops at the first failing argument, so CheckCombination sees only fully parsed
    // options.
    return CheckCombination(options, a.positional, a.extraPaths, a.sourceDetails, error);
}

// Tests only the input device; after CheckCombination a live run has both devices, so this is
// enough.
bool IsLiveMode(const ChannelOptions& options) { return !options.inputDevice.empty(); }

bool MakeChannelParameters(const ChannelOptions& options, double sampleRate, std::uint64_t seed,
                           ChannelParameters& parameters, std::string& error)
{
    parameters.sampleRate = sampleRate;
    parameters.paths = options.paths;
    parameters.frequencyOffsetHz = options.frequencyOffsetHz;
    parameters.seed = seed;
    // Spreads are checked here rather than while parsing because the limit depends on the sample
    // rate; the message gives the rate the spread would need.
    for (const PathSettings& path : options.paths) {
        if (path.spreadHz > MaxFadingSpread(sampleRate)) {
            error = "a spread of " + Format(path.spreadHz) + " Hz needs a sample rate of at least " +
                    Format(path.spreadHz * FADING_SAMPLES_PER_HZ) + " Hz";
            return false;
        }
    }
    // The radio stage is built only to validate its settings against the rate and seed, then
    // dropped; with no radio option active nothing is built.
    RadioStage radio;
    return !RadioActive(options.radio) || InitRadioStage(radio, options.radio, sampleRate, seed, error);
}

const char* ChannelUsage()
{
    // The limits quoted here (delay, path count, spread) come from the checks above; keep them in
    // step when those change.
    return "Usage: hf-channel IN OUT [options]          a recording through a simulated HF channel\n"
           "       hf-channel --input-device NAME --output-device NAME [options]   live, until Ctrl+C\n"
           "       hf-channel --list-presets | --list-radios\n"
           "The Watterson model: up to 4 paths, each a delayed copy of the input's analytic\n"
           "signal with its own gain, Gaussian Doppler fading and frequency shift.\n"
           "IN: any file libsndfile reads (its first channel); OUT: 16-bit mono WAV at IN's rate.\n"
           "\n"
           "  --path DELAY_MS,GAIN_DB,SPREAD_HZ[,SHIFT_HZ]\n"
           "                          a path: delay (fractional, 0 to 1000 ms), mean power gain,\n"
           "                          Doppler spread (2 sigma of the Gaussian Doppler power\n"
           "                          spectrum, ITU-R F.1487; 0 = no fading) and own shift;\n"
           "                          repeatable, up to 4 paths; default one path 0,0,0\n"
           "  --preset NAME           two fading paths of equal power (see --list-presets);\n"
           "                          --path options add paths to it\n"
           "  --snr DB                add white Gaussian noise: the output signal's power (over\n"
           "                          the whole file) over the noise power in 3 kHz is DB. The\n"
           "                          noise is white over the whole band, 0 to rate/2, so its\n"
           "                          total power is (rate/2)/3000 times that; default: no noise\n"
           "  --frequency-offset HZ   shift every path by HZ\n"
           "  --clock-offset-ppm P    the output's sample clock runs P ppm fast (1 + P*1e-6 times\n"
           "                          as many samples); sounder --clock-offset-ppm P corrects it\n"
           "  --seed N                reproduce a run bit for bit (without it a seed is drawn\n"
           "                          and printed)\n"
           "  --list-presets          print the standard channels and exit\n"
           "The receiving radio (after the channel and its noise; see --list-radios):\n"
           "  --rx-filter SHAPE       the radio's receive filter: a named shape, or edges\n"
           "                          LO-HI in Hz (FIR) or LO-HI,iir; noise passes it too\n"
           "  --agc fast|slow         AGC after the filter, driven by all it passes\n"
           "  --impulses RATE,DB      impulsive noise at the antenna: Poisson bursts of 1 ms,\n"
           "                          RATE a second, each DB over the beacon's energy in 1 ms\n"
           "  --carrier HZ,DB         a CW carrier at audio frequency HZ, DB over the beacon\n"
           "  --psk HZ,DB[,BAUD]      a second PSK signal (QPSK, raised cosine 0.35) on audio\n"
           "                          frequency HZ, DB over the beacon, BAUD (default 1200)\n"
           "  --hum HZ,DBFS[,N]       mains hum at the sound card: HZ at DBFS, harmonics up to\n"
           "                          the N-th at 1/k of its amplitude (default 1: none)\n"
           "  --dc-offset LEVEL       a DC offset at the sound card [full scale]\n"
           "  --clip DBFS             the sound card clips at DBFS\n"
           "  --list-radios           print the receive filters and AGC speeds and exit\n"
           "Playback of a measured channel (a channel recording, HDF5):\n"
           "  --playback FILE         apply the channel recording FILE instead of the model: its\n"
           "                          impulse response frame by frame, interpolated between frames;\n"
           "                          noise at the recorded SNR (median of its tracking frames)\n"
           "                          unless --snr is given\n"
           "  --start UTC             play from the first frame at or after UTC\n"
           "                          (YYYY-MM-DDTHH:MM:SS[.fff]Z; default: the first frame)\n"
           "  --loop                  at the recording's end go on from the start (default: an\n"
           "                          input longer than the recording is refused)\n"
           "Made input (hf-channel --stanag4285-source MODE OUT [options]):\n"
           "  --stanag4285-source MODE  instead of IN, a STANAG 4285 transmission at 9600 Hz:\n"
           "                          the 256-symbol frame (preamble, scrambled data and\n"
           "                          probes), 2400 symbols/s on 1800 Hz, the beacon's pulse\n"
           "                          and level; MODE the data rate: 75, 150, 300, 600 (BPSK),\n"
           "                          1200 (QPSK), 2400 (8-PSK), coded (random channel bits:\n"
           "                          the code is not built), or uncoded 1200u, 2400u, 3600u\n"
           "  --source-seconds S      its length (default 60)\n"
           "  --source-data FILE      its data, repeated (uncoded modes; default: random bits\n"
           "                          drawn from the seed)\n"
           "Live mode:\n"
           "  --input-device NAME     capture from NAME (\"default\": the system's default input)\n"
           "  --output-device NAME    play to NAME (\"default\": the system's default output)\n"
           "  --rate HZ               sample rate (default: line 1 of STANAG.SET, 9600)\n"
           "  --quit-after S          stop after S seconds (default: at Ctrl+C); the old\n"
           "                          spelling --seconds S works too\n"
           "  --list-devices          list the input and output devices and exit\n"
           "  --version               print the version and exit\n"
           "  --help                  print this help and exit\n"
           "\n"
           "Samples beyond full scale are clipped and counted. Exit status: 0 on success,\n"
           "2 on bad options, an unreadable input or an unwritable output (nothing is written).\n";
}
