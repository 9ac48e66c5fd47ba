#pragma once

// The report's columns, in one table: each column's name, unit, description,
// how its value is written and where it comes from. The report's header and
// rows, the live log's columns (and --log-columns), the published messages,
// the measurements window's labels and --help's column list come from it (the
// charts find their series in a report by these names). A new measured column is one
// entry here (and its value in BlockResult); see docs/design.md.

#include <cstdint>
#include <string>
#include <vector>

#include "sounder/receiver/receive_pipeline.h"

// What one block's row is made of: the block's results and what its caller
// knows beside them.
struct ReportRowInput {
    std::int64_t block = 0;                   // block number from 1
    double timeSeconds = 0.0;                 // input time at the end of the block [s]
    const BlockResult* result = nullptr;      // the block's results
    const std::string* messageBox = nullptr;  // the box's text after the block
    double dialHz = 0.0;                      // the radio's dial frequency [Hz]; 0: unknown
    std::int64_t utcMs = 0;                   // the block's last sample [ms since the epoch]
    std::int64_t lostBytes = 0;               // capture bytes lost so far
};

// Where a column stands in a row.
enum class ColumnPlace {
    Utc,     // first, in the live log and in the report of a recording that names its start
    Report,  // every report and log row
    Log,     // after the report's, in the live log only
    Source,  // last, where a replay says what it measured (--foreign, --detect-foreign)
};

struct ReportColumn {
    const char* name;   // in the header line; its end names the unit ("_ms")
    const char* unit;   // "ms", "s", "Hz", "dB", "ppm"; "" for a count, a text or a time stamp
    ColumnPlace place;  //
    // --help's text: "" names the column in the list's first line, null leaves
    // it out of the list; lines after the first start with a line feed.
    const char* help;
    const char* family;   // the name --help and the man page give a set of alike columns ("pathN_delay_ms"); null: none
    bool text;            // the value is text: quoted in a CSV row, a string when published
    const char* readout;  // its label in the measurements window; null: none there
    int index;            // passed to `write`: the path of a path column
    // Appends the value's field text (CSV quotes aside); nothing for no value.
    void (*write)(std::string& field, const ReportRowInput& in, int index);
};

// Every column, in row order: the utc column, the report's, the log's, the source.
const std::vector<ReportColumn>& ReportColumns();
// The column's position in ReportColumns(); -1 for no such column.
int ReportColumnIndex(const std::string& name);
// The positions of the columns of a row: the report's, with the utc column
// first when `utc`, lost_bytes after them when `log`, and the source column
// last when `source`.
std::vector<int> ReportRowColumns(bool utc, bool log, bool source = false);
// The names of `columns`.
std::vector<std::string> ReportColumnNames(const std::vector<int>& columns);
// --help's list of the columns.
std::string ReportColumnsHelp();
