/*
 * Reads the receiver's CSV reports and logs back into chart samples, one line at a time, through a
 * ChartCsvReading. ReadChartCsvLine drops comments, blank lines and exact repeats of the column
 * line. ReadChartCsvFields takes the first remaining line as column names and resolves each needed
 * column to an index. It turns every later line into a sample with ReadRow, or counts it as
 * skipped. FinishChartCsv then derives the station message and whether times are elapsed.
 * ReadChartCsv drives these steps over a whole file.
 */
#include "sounder/campaign/chart_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

#include "common/utc_time.h"
#include "sounder/receiver/report_row.h"

namespace {

// Entry s names the column read into sample.values[s], so this order must follow the series
// indices.
constexpr const char* SERIES_COLUMNS[SERIES_COUNT] = {
    "path1_delay_ms", "path2_delay_ms", "path3_delay_ms", "path4_delay_ms", "carrier_offset_hz", "doppler_spread_hz",
    "snr_db",         "path1_power_db", "path2_power_db", "path3_power_db", "path4_power_db"};

// A time_s beyond this is no time of a recording (UTC times reach year 9999,
// 2.5e11 s); rows holding one are skipped, which keeps every difference of
// two times in milliseconds well inside 64 bits.
constexpr double MAX_TIME_S = 1e12;

// No sounding was logged before 1990: a utc column earlier than this is a
// count from the start of a recording that named no date.
constexpr std::int64_t NO_DATE_BEFORE_MS = 631152000000;  // 1990-01-01T00:00:00Z

int Find(const std::vector<std::string>& names, const std::string& name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

// An empty field or one that is no number: NaN.
double Number(const std::vector<std::string>& fields, int column)
{
    // A missing column, a row too short to hold it, or an empty field all give NaN.
    if (column < 0 || column >= static_cast<int>(fields.size()) || fields[column].empty())
        return std::nan("");
    char* end = nullptr;
    const double value = std::strtod(fields[column].c_str(), &end);
    // The whole field must be a number: "12.5" gives 12.5, while "12.5x" gives NaN.
    return end && *end == '\0' ? value : std::nan("");
}

bool ReadRow(const ChartCsvReading& c, const std::vector<std::string>& fields, ChartSample& sample)
{
    if (c.utc >= 0) {
        // A utc column missing from this row, or a text that does not parse, skips the row.
        const auto utc = c.utc < static_cast<int>(fields.size()) ? ParseUtcIso(fields[c.utc]) : std::nullopt;
        if (!utc)
            return false;
        sample = EmptyChartSample(*utc);
    } else {
        const double t = Number(fields, c.timeS);
        // A NaN time fails this test too, so an empty time_s skips the row; a time_s of 12.3456
        // becomes llround(12345.6) = 12346 ms.
        if (!(std::fabs(t) <= MAX_TIME_S))
            return false;
        sample = EmptyChartSample(std::llround(t * 1000.0));
    }
    const double dialHz = Number(fields, c.dialHz);
    // A missing, non-positive or non-finite dial is stored as 0.
    sample.dialHz = std::isfinite(dialHz) && dialHz > 0.0 ? dialHz : 0.0;
    // A block out of tracking (searching, lost) measured nothing, whatever its fields hold.
    if (c.state >= 0 && (c.state >= static_cast<int>(fields.size()) || fields[c.state] != "tracking"))
        return true;
    for (int s = 0; s < SERIES_COUNT; ++s)
        sample.values[s] = Number(fields, c.series[s]);
    // With no carrier_offset_hz column, the negated doppler_hz is used; NaN if that column is
    // absent as well.
    if (c.series[SERIES_CARRIER_OFFSET] < 0)
        sample.values[SERIES_CARRIER_OFFSET] = -Number(fields, c.dopplerHz);
    return true;
}

void CountMessage(const ChartCsvReading& c, const std::vector<std::string>& fields, std::map<std::string, int>& seen)
{
    if (c.message < 0 || c.message >= static_cast<int>(fields.size()))
        return;
    std::string text = CsvUnescape(fields[c.message]);
    // Trailing spaces are cut, so "ABC  " and "ABC" count as one message.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (!text.empty())
        ++seen[text];
}

std::string MostSeen(const std::map<std::string, int>& seen)
{
    std::string best;
    int count = 0;
    // The map is visited in text order and only a strictly larger count replaces the best, so a
    // tie goes to the text that sorts first; with no messages the result is "".
    for (const auto& [text, n] : seen)
        if (n > count) {
            best = text;
            count = n;
        }
    return best;
}

}  // namespace

bool ReadChartCsv(const std::string& path, std::vector<ChartSample>& samples, int& skippedRows, std::string& error)
{
    ChartCsvFacts facts;
    return ReadChartCsv(path, samples, skippedRows, error, facts);
}

void InitChartCsvReading(ChartCsvReading& reading, const std::string& name)
{
    reading = ChartCsvReading{};
    reading.name = name;
}

void ReadChartCsvLine(ChartCsvReading& r, const std::string& line)
{
    // Once `error` is set, every later line is ignored; a repeated column line is dropped only
    // when its text matches the first exactly.
    if (!r.error.empty() || line.empty() || line[0] == '#' || (r.haveHeader && line == r.headerLine))
        return;
    if (!r.haveHeader)
        r.headerLine = line;
    ReadChartCsvFields(r, SplitCsvLine(line));
}

void ReadChartCsvFields(ChartCsvReading& r, const std::vector<std::string>& fields)
{
    if (!r.error.empty())
        return;
    if (!r.haveHeader) {
        r.haveHeader = true;
        r.utc = Find(fields, "utc");
        r.timeS = Find(fields, "time_s");
        r.dopplerHz = Find(fields, "doppler_hz");
        r.message = Find(fields, "message");
        r.state = Find(fields, "measurement_state");
        r.dialHz = Find(fields, "dial_frequency_hz");
        // Elapsed is set here when there is no utc column; FinishChartCsv can also set it when all
        // utc times are undated.
        r.facts.elapsed = r.utc < 0;
        for (int s = 0; s < SERIES_COUNT; ++s)
            r.series[s] = Find(fields, SERIES_COLUMNS[s]);
        if (r.utc < 0 && r.timeS < 0)
            r.error = "'" + r.name + "' has no utc or time_s column: not a report or log of the receiver";
        return;
    }
    ChartSample sample;
    if (ReadRow(r, fields, sample)) {
        r.samples.push_back(sample);
        CountMessage(r, fields, r.messages);
    } else {
        ++r.skippedRows;
    }
}

bool FinishChartCsv(ChartCsvReading& r, std::string& error)
{
    if (!r.error.empty()) {
        error = r.error;
        return false;
    }
    r.facts.station = MostSeen(r.messages);
    // A replay of a recording that named no start logs its times from the
    // epoch ("1970-01-01T00:00:45Z"): no date, but time from the start.
    const auto undated = [](const ChartSample& s) { return s.utcMs < NO_DATE_BEFORE_MS; };
    // An empty sample list leaves elapsed as the column line set it.
    if (!r.samples.empty() && std::all_of(r.samples.begin(), r.samples.end(), undated))
        r.facts.elapsed = true;
    // A file of only comments or blank lines ends here, after the station and elapsed facts have
    // been set.
    if (!r.haveHeader) {
        error = "'" + r.name + "' holds no column line";
        return false;
    }
    return true;
}

bool ReadChartCsv(const std::string& path, std::vector<ChartSample>& samples, int& skippedRows, std::string& error,
                  ChartCsvFacts& facts)
{
    // The outputs are reset before the open, so a failed read leaves them empty rather than
    // holding an earlier file's data.
    facts = ChartCsvFacts{};
    samples.clear();
    skippedRows = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    ChartCsvReading reading;
    InitChartCsvReading(reading, path);
    for (std::string line; reading.error.empty() && std::getline(in, line);)
        ReadChartCsvLine(reading, line);
    const bool ok = FinishChartCsv(reading, error);
    // The outputs are filled even when `ok` is false.
    samples = std::move(reading.samples);
    skippedRows = reading.skippedRows;
    facts = reading.facts;
    return ok;
}
