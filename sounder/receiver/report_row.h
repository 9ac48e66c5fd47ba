#pragma once

// The report's row, written by headless replays (--report) and campaign logs
// (--log, --publish) alike, and read back by name by the charts: the rows of
// the columns of report_columns.h, the quoting of the message, and the
// splitting of a line.

#include <cstdint>
#include <string>
#include <vector>

#include "sounder/measure/channel_measurement.h"
#include "sounder/receiver/report_columns.h"

// The fields of one row, as a CSV line holds them (a quoted field's text
// without its quotes).
struct CsvFields {
    std::vector<std::string> text;
    std::vector<bool> quoted;  // per field: it was quoted (it is text, whatever it looks like)
};

// The report's header line (no utc column) and one row of its columns for
// one block: block number from 1, input time at the end of the block [s],
// framePos, peakPower, dopplerHz, the box's text after the block (CSV-quoted),
// bit decisions 1..176 as 0/1; then the measurements; last the radio's dial
// frequency [Hz] (empty when unknown: no radio and no schedule).
const char* ReportHeader();
std::string FormatReportRow(std::int64_t block, double timeSeconds, const BlockResult& result,
                            const std::string& messageBox, double dialHz = 0.0);
// The header line of `columns` (positions in ReportColumns()).
std::string FormatHeader(const std::vector<int>& columns);
// The row of `columns` for one block, as FormatReportRow writes it.
void AppendRow(std::string& row, const std::vector<int>& columns, const ReportRowInput& in);
// The same row's fields, as SplitCsvFields would read them from the line.
CsvFields RowFields(const std::vector<int>& columns, const ReportRowInput& in);

// The text in double quotes, a quote doubled; control characters and bytes
// above 126 as \xNN (two upper-case hex digits), a backslash as \\.
std::string CsvQuote(const std::string& text);
// CsvQuote's text without the quotes and with its quotes single: the field a CSV reader reads.
std::string CsvEscape(const std::string& text);
// The text of a field CsvQuote wrote (after the CSV reader removed its quotes).
std::string CsvUnescape(const std::string& field);

// The fields of one CSV line (a line end at its end left out); a quoted
// field may hold commas and doubled quotes.
CsvFields SplitCsvFields(const std::string& line);
// Their texts alone.
std::vector<std::string> SplitCsvLine(const std::string& line);

// The state's report form: "tracking", "acquiring", "gap", "ambiguous".
const char* MeasurementStateName(MeasurementState state);
// Appends `v` with 17 significant digits, exactly as printf's "%.17g" writes it.
void AppendG17(std::string& text, double v);
