#pragma once

// The report's row, written by headless replays (--report) and campaign logs
// (--log, --publish) alike, and read back by name by the charts: the header,
// the row's format, the quoting of the message, and the splitting of a line.

#include <cstdint>
#include <string>
#include <vector>

#include "sounder/measure/channel_measurement.h"
#include "sounder/receiver/receive_pipeline.h"

// The report's header line and one row per block: block number from 1, input
// time at the end of the block [s], framePos, peakPower, dopplerHz, the box's
// text after the block (CSV-quoted), bit decisions 1..176 as 0/1; then the
// measurement stage's columns (MeasurementReportHeader); last the radio's
// dial frequency [Hz] (empty when unknown: no radio and no schedule).
const char* ReportHeader();
std::string FormatReportRow(std::int64_t block, double timeSeconds, const ReceiverDsp& dsp,
                            const std::string& messageBox, double dialHz = 0.0);
// The text in double quotes, a quote doubled; control characters and bytes
// above 126 as \xNN (two upper-case hex digits), a backslash as \\.
std::string CsvQuote(const std::string& text);
// The text of a field CsvQuote wrote (after the CSV reader removed its quotes).
std::string CsvUnescape(const std::string& field);

// The fields of one CSV line; a quoted field may hold commas and doubled quotes.
std::vector<std::string> SplitCsvLine(const std::string& line);

// The state's report form: "tracking", "acquiring", "gap", "ambiguous".
const char* MeasurementStateName(MeasurementState state);
// The report's columns for the measurements, after the pipeline's own.
const char* MeasurementReportHeader();
// ",v,v,...,state" for one block (a leading comma, empty fields for NaN;
// path_count empty where the block has a beacon but is not tracking).
std::string FormatMeasurementColumns(const BlockMeasurement& r);
// Appends `v` with 17 significant digits, exactly as printf's "%.17g" writes it.
void AppendG17(std::string& text, double v);
