/*
 * Parses the radio command-line options into RadioOptions and writes their help text.
 * ParseRadioOption looks up one argument in the VALUE_OPTIONS table, takes the next argument as
 * its value and stores it through that row's parser. Once every argument has been seen,
 * CheckRadioOptions rejects combinations that contradict each other. Transmitter-only options are
 * neither parsed nor listed by RadioUsage unless the caller passes transmitter as true.
 */
#include "radio/radio_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/number_text.h"
#include "radio/rig_control.h"

namespace {

// Accepts only whole numbers within [low, high], ends included: "9600" gives 9600, while "9600.5"
// and (for --rig-speed) "299" are rejected and leave value unchanged.
bool ParseWhole(const std::string& text, double low, double high, int& value)
{
    double number = 0;
    if (!ParseNumber(text, number) || number < low || number > high || number != std::floor(number))
        return false;
    value = static_cast<int>(number);
    return true;
}

// Like ParseWhole, but fractions pass: --settle 250.5 keeps 250.5 ms.
bool ParseRange(const std::string& text, double low, double high, double& value)
{
    double number = 0;
    if (!ParseNumber(text, number) || number < low || number > high)
        return false;
    value = number;
    return true;
}

// HOST:PORT with a port from 1 to 65535.
bool ParseHostPort(const std::string& text)
{
    // The last colon splits the host from the port, so a host containing colons keeps them. colon
    // > 0 requires a non-empty host, so ":4532" fails.
    const std::size_t colon = text.rfind(':');
    int port = 0;
    return colon != std::string::npos && colon > 0 && ParseWhole(text.substr(colon + 1), 1, 65535, port);
}

// One table row holds the exact option spelling and the phrase used in both error messages. It
// also says whether only the transmitter accepts the option, and holds a parser that stores the
// value and says whether it is acceptable.
struct ValueOption {
    const char* name;
    const char* expected;
    bool transmitterOnly;
    bool (*parse)(const std::string&, RadioOptions&);
};

const ValueOption VALUE_OPTIONS[] = {
    {"--rig", "a model number of the radio-control library (see --list-rigs)", false,
     [](const std::string& t, RadioOptions& o) { return ParseWhole(t, 1, 1e9, o.rig.model); }},
    {"--rig-port", "a device or HOST:PORT", false,
     [](const std::string& t, RadioOptions& o) {
         // The value is stored before it is judged, so a rejected value still sits in the options
         // while the caller gets Bad.
         o.rig.port = t;
         return !t.empty();
     }},
    {"--rig-speed", "a serial speed from 300 to 1000000 baud", false,
     [](const std::string& t, RadioOptions& o) { return ParseWhole(t, 300, 1e6, o.rig.speed); }},
    {"--rigctld", "HOST:PORT of a running rigctld", false,
     [](const std::string& t, RadioOptions& o) {
         o.rig.rigctld = t;
         return ParseHostPort(t);
     }},
    {"--schedule", "a file name", false,
     [](const std::string& t, RadioOptions& o) {
         o.schedulePath = t;
         return !t.empty();
     }},
    {"--settle", "a time from 0 to 60000 ms", false,
     [](const std::string& t, RadioOptions& o) { return ParseRange(t, 0, 60000, o.settleMs); }},
    {"--ptt", "rig, rts, dtr or vox", true,
     [](const std::string& t, RadioOptions& o) { return ParsePttMethod(t, o.rig.ptt); }},
    {"--ptt-port", "a serial device", true,
     [](const std::string& t, RadioOptions& o) {
         o.rig.pttPort = t;
         return !t.empty();
     }},
    {"--ptt-lead", "a time from 0 to 5000 ms", true,
     [](const std::string& t, RadioOptions& o) { return ParseRange(t, 0, 5000, o.pttLeadMs); }},
    {"--ptt-tail", "a time from 0 to 5000 ms", true,
     [](const std::string& t, RadioOptions& o) { return ParseRange(t, 0, 5000, o.pttTailMs); }},
    {"--tx-limit", "a number of minutes above 0", true,
     [](const std::string& t, RadioOptions& o) { return ParseRange(t, 1e-3, 1e7, o.txLimitMinutes); }},
};

}  // namespace

RadioOption ParseRadioOption(const std::vector<std::string>& args, std::size_t& i, RadioOptions& options,
                             bool transmitter, std::string& error)
{
    // i indexes the argument being looked at; when a value is taken, i is left on that value.
    const std::string& arg = args[i];
    if (arg == "--list-rigs") {
        options.listRigs = true;
        return RadioOption::Taken;
    }
    // A transmitter-only option met by the receiver is skipped here and ends as NotOurs, so the
    // caller treats it like any unknown argument.
    for (const ValueOption& option : VALUE_OPTIONS) {
        if (arg != option.name || (option.transmitterOnly && !transmitter))
            continue;
        // E.g. a trailing "--settle" gives "--settle needs a time from 0 to 60000 ms".
        if (i + 1 >= args.size()) {
            error = arg + " needs " + option.expected;
            return RadioOption::Bad;
        }
        const std::string& value = args[++i];
        if (!option.parse(value, options)) {
            error = arg + " needs " + option.expected + ", not '" + value + "'";
            return RadioOption::Bad;
        }
        return RadioOption::Taken;
    }
    return RadioOption::NotOurs;
}

bool CheckRadioOptions(const RadioOptions& o, std::string& error)
{
    const RigSettings& rig = o.rig;
    // A model or speed of 0 and an empty string mean unset. Only the first conflict, in this
    // order, is reported. rts and dtr may use --rig-port as their serial line when no --ptt-port
    // is given.
    if (!rig.rigctld.empty() && (rig.model != 0 || !rig.port.empty() || rig.speed != 0))
        error = "--rigctld names the radio already; --rig, --rig-port and --rig-speed do not go with it";
    else if (rig.model != 0 && !KnownRigModel(rig.model))
        error =
            "--rig " + std::to_string(rig.model) + ": the radio-control library has no such model (see --list-rigs)";
    else if (rig.model == 0 && (!rig.port.empty() || rig.speed != 0))
        error = "--rig-port and --rig-speed need --rig MODEL";
    else if (rig.ptt == PttMethod::Rig && rig.model == 0 && rig.rigctld.empty())
        error = "--ptt rig needs a radio: --rig MODEL or --rigctld HOST:PORT";
    else if ((rig.ptt == PttMethod::Rts || rig.ptt == PttMethod::Dtr) && rig.pttPort.empty() && rig.port.empty())
        error =
            std::string("--ptt ") + PttMethodName(rig.ptt) + " needs a serial line: --ptt-port DEVICE or --rig-port";
    else if (!rig.pttPort.empty() && rig.ptt != PttMethod::Rts && rig.ptt != PttMethod::Dtr)
        error = "--ptt-port goes with --ptt rts or --ptt dtr";
    // error must come in empty: the result is read from it, not from which branch ran.
    return error.empty();
}

std::string RadioUsage(bool transmitter, int column)
{
    struct Line {
        bool transmitterOnly;
        const char* option;  // empty: the description goes on
        const char* description;
    };
    // Rows are filtered by transmitterOnly. Each continuation row carries the flag of the option
    // it continues, so both lines are shown or hidden together.
    static const Line LINES[] = {
        {false, "--rig MODEL", "control the radio of this model (the radio-control"},
        {false, "", "library's number, see --list-rigs); with"},
        {false, "--rig-port DEVICE", "its serial device (or HOST:PORT of a network radio)"},
        {false, "--rig-speed BAUD", "and serial speed"},
        {false, "--rigctld HOST:PORT", "control the radio through a running rigctld (shared)"},
        {false, "--list-rigs", "print the radio models and exit"},
        {true, "--ptt rig|rts|dtr|vox", "key the transmitter by the radio's command, a serial"},
        {true, "", "line's RTS or DTR, or leave it to its VOX (vox)"},
        {true, "--ptt-port DEVICE", "the serial line for rts/dtr (default: --rig-port)"},
        {true, "--ptt-lead MS", "keyed this long before the audio starts (100)"},
        {true, "--ptt-tail MS", "released this long after the audio has played (100)"},
        {true, "--tx-limit MINUTES", "turn off after transmitting this long (off)"},
        {false, "--schedule FILE", "follow a frequency schedule (lines FREQUENCY_HZ"},
        {false, "", "DWELL_SECONDS [MODE], from 00:00 UTC, repeating)"},
        {false, "--settle MS", "the radio's settling time after tuning (1000)"},
    };
    std::string text;
    for (const Line& line : LINES) {
        if (line.transmitterOnly && !transmitter)
            continue;
        // A continuation row's empty option becomes just the two-space indent, padded below like
        // any other row.
        std::string start = std::string("  ") + line.option;
        // Pads the option to column but always leaves at least one space. With column 24, "  --rig
        // MODEL" (13 characters) is padded to 24, while a 30-character option gets a single space.
        start.resize(static_cast<std::size_t>(std::max<int>(column, static_cast<int>(start.size()) + 1)), ' ');
        text += start + line.description + "\n";
    }
    return text;
}
