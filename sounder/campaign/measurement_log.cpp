#include "sounder/campaign/measurement_log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utc_time.h"

extern char** environ;

void InitMeasurementLog(MeasurementLog& log, const std::string& filePath, const std::string& folder,
                        const std::string& header, const std::string& columnLine)
{
    CloseMeasurementLog(log);
    log = MeasurementLog{};
    log.filePath = filePath;
    log.folder = folder;
    log.header = header;
    log.columnLine = columnLine;
    log.write = ::write;
}

std::string LogPathFor(const MeasurementLog& log, std::int64_t utcMs)
{
    if (!log.filePath.empty())
        return log.filePath;
    return log.folder + "/" + FormatUtcDay(utcMs) + ".csv";
}

void CloseMeasurementLog(MeasurementLog& log)
{
    if (log.fd >= 0)
        ::close(log.fd);
    log.fd = -1;
    log.openPath.clear();
}

namespace {

bool Failure(MeasurementLog& log, const std::string& path, int error)
{
    log.failureText = "cannot write the log '" + path + "': " + std::strerror(error);
    return false;
}

// All of `text` in one write, or nothing: a short write is cut off again.
bool WriteWhole(MeasurementLog& log, const std::string& text)
{
    const ssize_t written = log.write(log.fd, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) {
        log.goodLength += written;
        return true;
    }
    const int error = written < 0 ? errno : ENOSPC;
    if (written > 0 && ::ftruncate(log.fd, log.goodLength) != 0) {
        // The partial line cannot be removed: start the next write on a fresh line.
        log.goodLength += written;
    }
    return Failure(log, log.openPath, error);
}

// An existing file may end inside a line (written by something else, or
// truncated); the next row must start on a line of its own.
std::string Separator(int fd, off_t length)
{
    char last = '\n';
    if (length > 0 && ::pread(fd, &last, 1, length - 1) == 1 && last != '\n')
        return "\n";
    return "";
}

// Starts gzip on a finished day's file; -n keeps no name or time inside.
// An older .gz of that name is never replaced (gzip refuses, the file stays).
void CompressFinishedDay(MeasurementLog& log, const std::string& path)
{
    std::string program = "gzip", keepNoName = "-n", end = "--", file = path;
    char* argv[] = {program.data(), keepNoName.data(), end.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "gzip", nullptr, nullptr, argv, environ) == 0)
        log.compressors.push_back(pid);
}

// Reaps the compressions that have ended, without waiting.
void ReapCompressions(MeasurementLog& log, int options)
{
    std::erase_if(log.compressors, [options](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, options) != 0;
    });
}

bool OpenFor(MeasurementLog& log, const std::string& path)
{
    const std::string previous = log.openPath;
    CloseMeasurementLog(log);
    if (log.compressFinishedDays && !log.folder.empty() && !previous.empty() && previous != path)
        CompressFinishedDay(log, previous);
    ReapCompressions(log, WNOHANG);
    if (!log.folder.empty()) {
        // A folder that cannot be made gives its own reason ("Permission
        // denied", not the open's "No such file or directory").
        std::error_code error;
        std::filesystem::create_directories(log.folder, error);
        if (error) {
            log.failureText = "cannot write the log '" + path + "': " + error.message();
            return false;
        }
    }
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return Failure(log, path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure(log, path, error);
    }
    log.fd = fd;
    log.openPath = path;
    log.goodLength = info.st_size;
    // A new file starts with the header and the column names; an existing one
    // (a restart, or a day resumed) gets the header again as comment lines.
    const std::string start = Separator(fd, info.st_size) + log.header + (info.st_size == 0 ? log.columnLine : "");
    if (!WriteWhole(log, start)) {
        CloseMeasurementLog(log);
        if (!existed)
            ::unlink(path.c_str());  // a file made here that holds not even its header is none
        return false;
    }
    return true;
}

}  // namespace

LogChange WriteLogRow(MeasurementLog& log, std::int64_t utcMs, const std::string& row)
{
    const std::string path = LogPathFor(log, utcMs);
    bool ok = (log.fd >= 0 && log.openPath == path) || OpenFor(log, path);
    if (ok)
        ok = WriteWhole(log, row + '\n');
    if (ok) {
        ++log.rowsWritten;
        const bool resumed = log.failing;
        log.failing = false;
        return resumed ? LogChange::Resumed : LogChange::None;
    }
    ++log.rowsMissed;
    const bool first = !log.failing;
    log.failing = true;
    return first ? LogChange::Failed : LogChange::None;
}

void WaitForLogCompressions(MeasurementLog& log) { ReapCompressions(log, 0); }
