/*
 * Builds the report's column table once and answers every question about it: each entry pairs a
 * column's name, unit, place in a row, help text, family and readout label with a writer that
 * appends one block's value from a ReportRowInput. ReportColumns builds the table on its first
 * call through MakeColumns and keeps it in a function-local static, so every lookup, row selection
 * and name list indexes the same vector. ReportRowColumns picks positions by ColumnPlace,
 * ReportColumnNames turns those positions into header names, and ReportColumnsHelp renders the
 * --help list from the same entries.
 */
#include "sounder/receiver/report_columns.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/utc_time.h"
#include "sounder/receiver/report_row.h"

namespace {

using Input = ReportRowInput;

// Writes nothing for NaN or infinity, so a measurement without a value leaves its CSV field empty
// instead of printing "nan" or "inf".
void Number(std::string& field, double v)
{
    if (std::isfinite(v))
        AppendG17(field, v);
}

const BlockMeasurement& Measured(const Input& in) { return in.result->measurement; }

// The count appears while tracking, or while acquiring with nothing detected (a count of no
// paths); while acquiring with a detection, the field stays empty.
void PathCount(std::string& field, const Input& in, int)
{
    // No beacon is a finding (no paths); a beacon not yet placed is none.
    const BlockMeasurement& m = Measured(in);
    if (m.state == MeasurementState::Tracking || (!m.detected && m.state == MeasurementState::Acquiring))
        field += std::to_string(m.pathCount);
}

// Writes one character per data symbol, indices 1..FRAME_DATA_SYMBOLS (176 characters), matching
// BlockResult's array with entry 0 unused; any nonzero decision is '1'.
void Bits(std::string& field, const Input& in, int)
{
    for (int b = 1; b <= FRAME_DATA_SYMBOLS; ++b)
        field += in.result->bitDecisions[b] ? '1' : '0';
}

// Shared by all four path columns of each kind; with the family name set, ReportColumnsHelp prints
// each of these texts once.
constexpr const char* PATH_DELAY_HELP = "path N's delay after path 1 (the earliest), ms";
constexpr const char* PATH_POWER_HELP = "path N's power relative to the strongest path, dB";
constexpr const char* PATH_LABELS[MAX_PATHS] = {"Path 1 delay, power", "Path 2 delay, power", "Path 3 delay, power",
                                                "Path 4 delay, power"};

// The vector's order is the row order, since ReportRowColumns keeps table order; a help of ""
// lists a column by name only, and nullptr leaves it out of the help.
std::vector<ReportColumn> MakeColumns()
{
    using P = ColumnPlace;
    std::vector<ReportColumn> c = {
        {"utc", "", P::Utc, nullptr, nullptr, false, nullptr, 0,
         [](std::string& f, const Input& in, int) { f += FormatUtcIso(in.utcMs); }},
        {"block", "", P::Report, "", nullptr, false, nullptr, 0,
         [](std::string& f, const Input& in, int) { f += std::to_string(in.block); }},
        {"time_s", "s", P::Report, "", nullptr, false, nullptr, 0,
         [](std::string& f, const Input& in, int) { AppendG17(f, in.timeSeconds); }},
        {"frame_pos", "", P::Report, "", nullptr, false, nullptr, 0,
         [](std::string& f, const Input& in, int) { f += std::to_string(in.result->framePos); }},
        {"peak_power", "", P::Report, "", nullptr, false, nullptr, 0,
         [](std::string& f, const Input& in, int) { AppendG17(f, in.result->peakPower); }},
        {"doppler_hz", "Hz", P::Report, "", nullptr, false, nullptr, 0,
         [](std::string& f, const Input& in, int) { AppendG17(f, in.result->dopplerHz); }},
        {"message", "", P::Report, "", nullptr, true, nullptr, 0,
         [](std::string& f, const Input& in, int) { f += CsvEscape(*in.messageBox); }},
        {"bits", "", P::Report, "", nullptr, false, nullptr, 0, Bits},
        {"timing_ms", "ms", P::Report,
         "earliest path's arrival in the frame, 0 to 106.67 ms at\n"
         "9600 Hz, receiver clock (rises when that clock runs fast)",
         nullptr, false, "Timing in the frame", 0,
         [](std::string& f, const Input& in, int) { Number(f, Measured(in).timingMs); }},
        {"snr_db", "dB", P::Report, "signal power over noise power in 3 kHz, dB", nullptr, false, "SNR in 3 kHz", 0,
         [](std::string& f, const Input& in, int) { Number(f, Measured(in).snrDb); }},
        {"carrier_offset_hz", "Hz", P::Report, "received carrier above nominal, Hz, over 10 s", nullptr, false,
         "Carrier offset (+ when high)", 0,
         [](std::string& f, const Input& in, int) { Number(f, Measured(in).carrierOffsetHz); }},
        {"doppler_spread_hz", "Hz", P::Report, "2 sigma of the Doppler power spectrum, Hz, over 20 s", nullptr, false,
         "Doppler spread (2\u03c3)", 0,
         [](std::string& f, const Input& in, int) { Number(f, Measured(in).dopplerSpreadHz); }},
        {"delay_spread_ms", "ms", P::Report, "RMS delay spread of the paths' power-delay profile, ms", nullptr, false,
         "Delay spread (RMS)", 0, [](std::string& f, const Input& in, int) { Number(f, Measured(in).delaySpreadMs); }},
        {"delay_window_ms", "ms", P::Report, "narrowest delay span holding 90 % of that power, ms", nullptr, false,
         "Delay window (90 %)", 0, [](std::string& f, const Input& in, int) { Number(f, Measured(in).delayWindowMs); }},
        {"clock_offset_ppm", "ppm", P::Report,
         "sample-clock offset left after --clock-offset-ppm, ppm,\n"
         "straight line through the timing over up to 300 s",
         nullptr, false, "Clock offset left", 0,
         [](std::string& f, const Input& in, int) { Number(f, Measured(in).clockOffsetPpm); }},
        {"path_count", "", P::Report, "paths 12 dB above the noise floor, 0 to 4", nullptr, false, "Paths", 0,
         PathCount},
    };
    // Indexed by path, then by delay (0) or power (1).
    static const char* const NAMES[MAX_PATHS][2] = {{"path1_delay_ms", "path1_power_db"},
                                                    {"path2_delay_ms", "path2_power_db"},
                                                    {"path3_delay_ms", "path3_power_db"},
                                                    {"path4_delay_ms", "path4_power_db"}};
    // Each path adds its delay column, then its power column, so rows read path1_delay_ms,
    // path1_power_db, path2_delay_ms and so on; the lambdas capture nothing, since `write` is a
    // plain function pointer, so the path reaches them through `index`, set to k.
    for (int k = 0; k < MAX_PATHS; ++k) {
        c.push_back({NAMES[k][0], "ms", P::Report, PATH_DELAY_HELP, "pathN_delay_ms", false, PATH_LABELS[k], k,
                     [](std::string& f, const Input& in, int p) { Number(f, Measured(in).pathDelayMs[p]); }});
        c.push_back({NAMES[k][1], "dB", P::Report, PATH_POWER_HELP, "pathN_power_db", false, PATH_LABELS[k], k,
                     [](std::string& f, const Input& in, int p) { Number(f, Measured(in).pathPowerDb[p]); }});
    }
    c.push_back({"measurement_state", "", P::Report, nullptr, nullptr, false, nullptr, 0,
                 [](std::string& f, const Input& in, int) { f += MeasurementStateName(Measured(in).state); }});
    c.push_back({"dial_frequency_hz", "Hz", P::Report, nullptr, nullptr, false, nullptr, 0,
                 [](std::string& f, const Input& in, int) {
                     // A dial of 0 means unknown and leaves the field empty.
                     if (in.dialHz > 0)
                         AppendG17(f, in.dialHz);
                 }});
    // ColumnPlace::Log: chosen only when ReportRowColumns is asked for a log row.
    c.push_back({"lost_bytes", "", P::Log, nullptr, nullptr, false, nullptr, 0,
                 [](std::string& f, const Input& in, int) { f += std::to_string(in.lostBytes); }});
    // Last: its place (a replay's rows only) leaves every other column where it was.
    c.push_back(
        {"source", "", P::Source, nullptr, nullptr, false, nullptr, 0, [](std::string& f, const Input& in, int) {
             // Empty when nothing was detected; the foreign flag picks which signal is named.
             if (Measured(in).detected)
                 f += Measured(in).foreign ? "stanag4285" : "beacon";
         }});
    return c;
}

}  // namespace

const std::vector<ReportColumn>& ReportColumns()
{
    // Initialised once, on the first call, and thread-safe since C++11; the returned reference
    // stays valid for the program's life.
    static const std::vector<ReportColumn> columns = MakeColumns();
    return columns;
}

// Linear search with exact string comparison; the first match wins.
int ReportColumnIndex(const std::string& name)
{
    const std::vector<ReportColumn>& columns = ReportColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (name == columns[i].name)
            return static_cast<int>(i);
    return -1;
}

// The place test runs on each column in table order, so utc lands first and source last only
// because the table puts them there.
std::vector<int> ReportRowColumns(bool utc, bool log, bool source)
{
    std::vector<int> chosen;
    const std::vector<ReportColumn>& columns = ReportColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].place == ColumnPlace::Report || (utc && columns[i].place == ColumnPlace::Utc) ||
            (source && columns[i].place == ColumnPlace::Source) || (log && columns[i].place == ColumnPlace::Log))
            chosen.push_back(static_cast<int>(i));
    return chosen;
}

std::vector<std::string> ReportColumnNames(const std::vector<int>& columns)
{
    std::vector<std::string> names;
    names.reserve(columns.size());
    // Expects positions such as ReportRowColumns or ReportColumnIndex give.
    for (int c : columns)
        names.emplace_back(ReportColumns()[static_cast<std::size_t>(c)].name);
    return names;
}

std::string ReportColumnsHelp()
{
    // The plain columns named on the first line, then the measurements, one
    // set of alike columns (pathN_...) once, each with its description.
    constexpr std::size_t INDENT = 21;  // where the descriptions start
    std::string named, described;
    std::set<std::string> families;
    for (const ReportColumn& c : ReportColumns()) {
        if (!c.help)
            continue;
        if (!*c.help) {
            named += std::string(c.name) + ", ";
            continue;
        }
        const std::string name = c.family ? c.family : c.name;
        // For a family, insert reports a duplicate on every entry after the first, so the family
        // is described once, under its first column.
        if (c.family && !families.insert(name).second)
            continue;
        std::string text = "  " + name;
        // Pads the indented name to INDENT characters, at least one space: "  path_count" (12
        // characters) gains 9 spaces; a name of 20 or more characters gains a single space.
        text.resize(std::max(text.size() + 1, INDENT), ' ');
        for (const char* h = c.help; *h; ++h)
            text += *h == '\n' ? '\n' + std::string(INDENT, ' ') : std::string(1, *h);
        described += text + '\n';
    }
    if (!named.empty())
        named.erase(named.size() - 1);  // the last space: the comma ends the line
    return "Report columns: " + named + "\nthen the channel measurements (empty where the block gives no value):\n" +
           described;
}
