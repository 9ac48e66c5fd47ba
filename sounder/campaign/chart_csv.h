#pragma once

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
