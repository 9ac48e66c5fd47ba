/*
 * Parses the receiver-impairment options of the command line into RadioSettings, and prints the
 * table of receive filters and AGC speeds. TakeRadioOption recognises one of eight option names at
 * args[i], consumes the value after it, and dispatches by name to a parser that range-checks the
 * numbers. A bad value leaves its message in `error` while the option still counts as recognised.
 */
#include "channel/radio_command_line.h"

#include <cstdio>

#include "common/number_text.h"

namespace {

// Both bounds are inclusive.
bool Within(double v, double low, double high) { return v >= low && v <= high; }

bool TakeHum(const std::string& text, RadioSettings& s)
{
    std::vector<double> v;
    // Example: "50,-60" sets 50 Hz at -60 dBFS with one harmonic; "60,-70,2.5" is refused because
    // the harmonic count must be whole.
    if (!ParseNumberList(text, 2, 3, v) || !Within(v[0], 40.0, 70.0) || !Within(v[1], -120.0, 0.0))
        return false;
    const double harmonics = v.size() == 3 ? v[2] : 1.0;
    if (harmonics != static_cast<int>(harmonics) || !Within(harmonics, 1.0, 20.0))
        return false;
    s.humHz = v[0];
    s.humDbfs = v[1];
    s.humHarmonics = static_cast<int>(harmonics);
    return true;
}

bool TakeLevels(const std::string& text, bool psk, RadioSettings& s)
{
    std::vector<double> v;
    // --carrier takes exactly two numbers and --psk two or three: an audio frequency of 0 to 1e5
    // Hz and a level of -60 to 60 dB.
    if (!ParseNumberList(text, 2, psk ? 3 : 2, v) || !Within(v[0], 0.0, 1e5) || !Within(v[1], -60.0, 60.0))
        return false;
    if (!psk) {
        s.carrierOn = true;
        s.carrierHz = v[0];
        s.carrierDb = v[1];
        return true;
    }
    // Without a third number, the baud rate already held in the settings is kept and then
    // range-checked.
    s.pskBaud = v.size() == 3 ? v[2] : s.pskBaud;
    if (!Within(s.pskBaud, 10.0, 4800.0))
        return false;
    s.pskOn = true;
    s.pskHz = v[0];
    s.pskDb = v[1];
    return true;
}

bool TakeImpulses(const std::string& text, RadioSettings& s)
{
    std::vector<double> v;
    // Exactly two numbers: bursts per second, then their level in dB.
    if (!ParseNumberList(text, 2, 2, v) || !Within(v[0], 0.001, 500.0) || !Within(v[1], -40.0, 80.0))
        return false;
    s.impulsesPerSecond = v[0];
    s.impulseDb = v[1];
    return true;
}

bool TakeScalar(const std::string& text, double low, double high, double& out)
{
    double v = 0.0;
    if (!ParseNumber(text, v) || !Within(v, low, high))
        return false;
    out = v;
    return true;
}

// The value's form, for the error.
const char* Needs(const std::string& name)
{
    if (name == "--agc")
        return "fast or slow";
    if (name == "--hum")
        return "HZ,DBFS[,HARMONICS] (40 to 70 Hz, -120 to 0 dBFS, 1 to 20)";
    if (name == "--dc-offset")
        return "a level from -0.5 to 0.5 of full scale";
    if (name == "--clip")
        return "a level from -60 to 0 dBFS";
    if (name == "--impulses")
        return "RATE,DB (0.001 to 500 bursts per second, -40 to 80 dB)";
    if (name == "--carrier")
        return "HZ,DB (audio frequency, -60 to 60 dB against the beacon)";
    // Only --psk reaches this fallback, since every other name is matched above.
    return "HZ,DB[,BAUD] (audio frequency, -60 to 60 dB against the beacon, 10 to 4800 baud)";
}

bool TakeValueOf(const std::string& name, const std::string& text, RadioSettings& s, std::string& error)
{
    if (name == "--rx-filter") {
        // ParseRadioFilter writes its own error, and filterOn mirrors whether it succeeded.
        s.filterOn = ParseRadioFilter(text, s.filter, error);
        return s.filterOn;
    }
    bool ok = false;
    if (name == "--agc") {
        ok = text == "fast" || text == "slow";
        s.agc = text == "fast" ? AgcSpeed::Fast : AgcSpeed::Slow;
    } else if (name == "--hum") {
        ok = TakeHum(text, s);
    } else if (name == "--dc-offset") {
        ok = TakeScalar(text, -0.5, 0.5, s.dcOffset);
    } else if (name == "--clip") {
        ok = TakeScalar(text, -60.0, 0.0, s.clipDbfs);
        // clipOn follows success, so a refused level turns clipping off.
        s.clipOn = ok;
    } else if (name == "--impulses") {
        ok = TakeImpulses(text, s);
    } else {
        // The only names left here are --carrier and --psk.
        ok = TakeLevels(text, name == "--psk", s);
    }
    if (!ok)
        error = name + " needs " + Needs(name) + ", not '" + text + "'";
    return ok;
}

}  // namespace

// Returns true whenever args[i] is one of these names, even when its value is missing or refused;
// such a failure shows only in `error`. Any other argument returns false with nothing consumed,
// leaving it to the caller's other parsers.
bool TakeRadioOption(const std::vector<std::string>& args, std::size_t& i, RadioSettings& settings, std::string& error)
{
    static const char* const NAMES[] = {"--rx-filter", "--agc",      "--hum",     "--dc-offset",
                                        "--clip",      "--impulses", "--carrier", "--psk"};
    const std::string& name = args[i];
    bool known = false;
    for (const char* n : NAMES)
        known |= name == n;
    if (!known)
        return false;
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return true;
    }
    // The value is consumed whether or not it parses, so i ends on the value.
    TakeValueOf(name, args[++i], settings, error);
    return true;
}

std::string RadioTable()
{
    std::string text = RadioFilterTable();
    char line[200];
    // The AGC speeds are appended under the filter table, with attack times converted from seconds
    // to ms.
    std::snprintf(line, sizeof line,
                  "\nAGC        attack [ms]  decay [s]  (holds the passband's peak envelope at %.2f of full scale,"
                  " gain at most %.0f dB)\nfast       %6.0f       %5.1f\nslow       %6.0f       %5.1f\n",
                  AGC_TARGET, AGC_MAX_GAIN_DB, AGC_FAST_ATTACK_S * 1000, AGC_FAST_DECAY_S, AGC_SLOW_ATTACK_S * 1000,
                  AGC_SLOW_DECAY_S);
    return text + line;
}
