#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

// The live log: one CSV row per block, appended with a single write and so
// handed to the system whole; a row that could not be written in full is cut
// off again, so the file always ends on a complete line. A full disk or an
// unwritable file stops the rows (each later row tries again) without
// touching what was written; the log resumes by itself once writing works.
// With a folder, each UTC day has its own file, DIR/YYYY-MM-DD.csv, chosen
// by each row's own time, so no block is lost at midnight; the folder is
// made when it is missing.

struct MeasurementLog {
    std::string filePath;     // one file for the whole run (empty: `folder` is used)
    std::string folder;       // one file per UTC day in this folder
    std::string header;       // '#' lines, each ending in a line feed
    std::string columnLine;   // the column names, ending in a line feed (only into a new file)
    int fd = -1;              // the open file, -1 while none
    std::string openPath;     // its name
    off_t goodLength = 0;     // its length after the last complete line [bytes]
    bool failing = false;     // the last row could not be written
    std::string failureText;  // why, one line
    std::int64_t rowsWritten = 0;
    std::int64_t rowsMissed = 0;  // rows lost to write failures
    // With a folder: a day's file the log has moved on from is compressed
    // (gzip, in a process of its own, so no block waits): DIR/YYYY-MM-DD.csv.gz.
    bool compressFinishedDays = false;
    std::vector<pid_t> compressors;  // gzip processes not yet reaped
    // The system's write; a test puts a failing one in its place.
    ssize_t (*write)(int fd, const void* bytes, std::size_t count) = nullptr;
};

enum class LogChange {
    None,
    Failed,   // this row failed after rows that were written (or at the first row): say so once
    Resumed,  // this row was written after failures
};

void InitMeasurementLog(MeasurementLog& log, const std::string& filePath, const std::string& folder,
                        const std::string& header, const std::string& columnLine);
// Appends `row` (no line feed) stamped `utcMs` (which picks the day's file).
LogChange WriteLogRow(MeasurementLog& log, std::int64_t utcMs, const std::string& row);
void CloseMeasurementLog(MeasurementLog& log);
// Waits for the compressions still running (the end of a test or a run that
// wants its folder complete); the log itself never waits for them.
void WaitForLogCompressions(MeasurementLog& log);
// The file a row stamped `utcMs` goes to.
std::string LogPathFor(const MeasurementLog& log, std::int64_t utcMs);
