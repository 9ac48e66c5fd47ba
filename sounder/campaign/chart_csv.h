#pragma once

#include <map>
#include <string>
#include <vector>

#include "sounder/campaign/chart_data.h"

// Reads a --report or --log CSV file back into chart samples: '#' lines are
// skipped, columns are found by their names in the first other line (a
// repeated column line is skipped too). The time is the `utc` column when
// there is one, otherwise `time_s` counted from the epoch (the axis then reads
// time since the start). A carrier offset comes from `carrier_offset_hz`, or
// is the negative of `doppler_hz`. Rows that cannot be read are skipped and
// counted. A row whose `measurement_state` is there and not `tracking` is a
// gap: its time is kept, its values are not. False, with a one-line reason
// naming the file, when the file cannot be read or has no time column.
bool ReadChartCsv(const std::string& path, std::vector<ChartSample>& samples, int& skippedRows, std::string& error);

// What a file says beside its rows, for a plot's axes and heading.
struct ChartCsvFacts {
    bool elapsed = false;  // no utc column, or one before 1990: times count from the recording's start
    std::string station;   // the station message read most often (trailing spaces cut); "" when none
};
bool ReadChartCsv(const std::string& path, std::vector<ChartSample>& samples, int& skippedRows, std::string& error,
                  ChartCsvFacts& facts);

// The same reading one line at a time, for rows that never reach a file
// (a headless replay's plot): the rows, and what the reader has learnt so far.
struct ChartCsvReading {
    std::string name;                  // the file's name (or the recording's) for error texts
    std::vector<ChartSample> samples;  // rows read, in the order read
    int skippedRows = 0;               // rows that could not be read
    ChartCsvFacts facts;               // complete once FinishChartCsv returned
    bool haveHeader = false;           // the column line was read
    std::string headerLine;            // its text: a repeat of it is skipped
    int utc = -1, timeS = -1, dopplerHz = -1, message = -1, state = -1, dialHz = -1;  // column indices, -1: absent
    int series[SERIES_COUNT] = {};        // column of each chart series, -1: absent
    std::map<std::string, int> messages;  // station messages seen, and how often
    std::string error;                    // non-empty: the column line had no time; later lines are ignored
};
void InitChartCsvReading(ChartCsvReading& reading, const std::string& name);
// One line without its line feed.
void ReadChartCsvLine(ChartCsvReading& reading, const std::string& line);
// One line's fields, as SplitCsvLine gives them (the first: the column names).
void ReadChartCsvFields(ChartCsvReading& reading, const std::vector<std::string>& fields);
// After the last line: the facts; false with the reason when no usable column line came.
bool FinishChartCsv(ChartCsvReading& reading, std::string& error);
