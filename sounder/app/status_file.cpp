/*
 * Builds the status file's text from a StationStatus, one "key=value" line per field in a fixed
 * order, and replaces the file on disk. The new text is written to a sibling ".tmp" file that is
 * then renamed over the target, so the old file stays whole until the new one is complete.
 */
#include "sounder/app/status_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/utc_time.h"

std::string FormatStationStatus(const StationStatus& status)
{
    std::string text;
    text += "updated=" + FormatUtcIso(status.nowUtcMs) + "\n";
    text += "state=" + status.state + "\n";
    text += "blocks=" + std::to_string(status.blocks) + "\n";
    // A negative lastBlockUtcMs (-1 before any block) prints as "none" rather than as a time.
    text +=
        "last_block=" + (status.lastBlockUtcMs < 0 ? std::string("none") : FormatUtcIso(status.lastBlockUtcMs)) + "\n";
    text += "capture_buffers=" + std::to_string(status.captureBuffers) + "\n";
    text += "lost_bytes=" + std::to_string(status.lostBytes) + "\n";
    text += "reconnects=" + std::to_string(status.reconnects) + "\n";
    text += "message=" + status.message + "\n";
    return text;
}

bool WriteStatusFile(const std::string& path, const std::string& text, std::string& error)
{
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is saved before fclose, which may overwrite it. A short write reports the write's
    // errno, and a failed close reports its own.
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        error = std::strerror(written ? errno : savedErrno);
        // The partial temporary file is removed so that no stale ".tmp" is left beside the target.
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
