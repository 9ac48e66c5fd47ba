#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sounder/receiver/report_row.h"

// The JSON messages a station publishes: one per block (a replay's several
// blocks a message), one summary per UTC
// minute, and its retained status. Their form is docs/publish-schema.json.
// The block message carries the report's columns by the names of the report
// header, so a column added to the report reaches subscribers with no change
// here; a name's last part gives its unit ("snr_db" is in dB).

// Who publishes, said in every message.
struct StationIdentity {
    std::string station;                                       // callsign as given ("G4ABC/P")
    std::string locator;                                       // Maidenhead locator, 4, 6 or 8 characters; "" unknown
    double dialHz = std::numeric_limits<double>::quiet_NaN();  // the radio's dial frequency [Hz]; NaN unknown
    std::string version;                                       // the program's version
};

// A column's unit: the report table's for its columns, else the unit its
// name ends in: "_ms" ms, "_s" s, "_hz" Hz, "_db" dB, "_ppm" ppm; "" for a
// count or a text.
const char* ColumnUnit(const std::string& name);
// The MQTT topic level of a callsign: '/', '+' and '#' would split or match
// topics, so they become '-'.
std::string StationTopicLevel(const std::string& station);
// Whether `text` is a Maidenhead locator of 4, 6 or 8 characters.
bool ValidLocator(const std::string& text);

// `text` as a JSON string, quotes included; bytes outside ASCII are taken as
// Latin-1, so that any byte string gives valid JSON.
std::string JsonString(const std::string& text);
// A report field as a JSON value: null when empty or not finite, a number
// when it is one, a string otherwise.
std::string JsonFieldValue(const std::string& field, bool quoted);

// One block's report row and the time of its last sample.
struct BlockRow {
    std::int64_t utcMs = 0;  // [ms since the epoch]
    CsvFields fields;        // named by the report header
};
// The block message, sequence `seq`, of one or more consecutive blocks: one
// a message live; a replay, going far faster, puts several in one.
std::string FormatBlockMessage(const StationIdentity& id, std::int64_t seq, const std::vector<BlockRow>& rows,
                               const std::vector<std::string>& names);
// The compact block message (--publish-columns): only the columns at the
// positions `chosen` in `names`, in that order. Its schema,
// "psk-sounder/block-columns/1", asks for no particular column.
std::string FormatChosenBlockMessage(const StationIdentity& id, std::int64_t seq, const std::vector<BlockRow>& rows,
                                     const std::vector<std::string>& names, const std::vector<int>& chosen);
// The positions in `columns` of the names `list`, in its order. False with a
// one-line reason for an unknown or repeated name.
bool ChoosePublishedColumns(const std::vector<std::string>& list, const std::vector<std::string>& columns,
                            std::vector<int>& chosen, std::string& error);

// One UTC minute's blocks, gathered for its summary.
struct MinuteSummary {
    std::int64_t minuteUtcMs = -1;             // start of the minute [ms since the epoch]; -1: no block yet
    std::int64_t blocks = 0;                   // blocks in the minute
    std::int64_t lastBlockUtcMs = 0;           // end of its last block
    std::vector<std::vector<double>> numbers;  // per column: its finite numbers this minute
    std::vector<std::string> lastText;         // per column: its last text value ("" none)
};
void ResetMinuteSummary(MinuteSummary& minute, std::size_t columns);
// The minute (start) that holds `utcMs`.
std::int64_t MinuteStart(std::int64_t utcMs);
void AddToMinute(MinuteSummary& minute, std::int64_t utcMs, const CsvFields& fields);
// The summary: for each numeric column its count, minimum, median and
// maximum; for each text column its last value; the units of the columns.
std::string FormatMinuteMessage(const StationIdentity& id, std::int64_t seq, const MinuteSummary& minute,
                                const std::vector<std::string>& names);

// The retained status: online or offline, when, the settings (name, value as
// the report would print it), the last block's time (<0: none yet), the
// report's columns with their units.
std::string FormatStatusMessage(const StationIdentity& id, bool online, std::int64_t utcMs, std::int64_t lastBlockUtcMs,
                                const std::vector<std::pair<std::string, std::string>>& settings,
                                const std::vector<std::string>& names);
