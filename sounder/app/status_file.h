#pragma once

// The status file of an unattended receiver (--status-file FILE): a few
// "key=value" lines that a monitoring script reads, rewritten every
// STATUS_FILE_SECONDS through a temporary file renamed over the old one, so
// that a reader never sees half a file.

#include <cstdint>
#include <string>

inline constexpr int STATUS_FILE_SECONDS = 5;

struct StationStatus {
    std::int64_t nowUtcMs = 0;         // when the status was taken [ms since the epoch]
    std::string state;                 // "capturing", "waiting for the sound server", "ended", "failed"
    std::int64_t blocks = 0;           // blocks processed since the start
    std::int64_t lastBlockUtcMs = -1;  // the last block's end [ms since the epoch]; -1: none yet
    std::int64_t captureBuffers = 0;   // capture buffers handled
    std::int64_t lostBytes = 0;        // capture bytes that found no buffer
    int reconnects = 0;                // times capture came back after a lost server
    std::string message;               // the station message box's text
};

// The file's text: one "key=value" line each, times as ISO 8601 UTC.
std::string FormatStationStatus(const StationStatus& status);

// Writes `text` to `path` through `path`.tmp renamed into place; false with
// the reason in `error` when it cannot.
bool WriteStatusFile(const std::string& path, const std::string& text, std::string& error);
