/*
 * Checks, before any work is done, that a file can be made beside an output target. It does so by
 * creating and removing an exclusive probe named from the target and the process id, and it builds
 * the one-line text used when a write fails.
 */
#include "platform/output_path.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CheckOutputPath(const std::string& path, std::string& reason)
{
    struct stat target {};
    // A missing target is no error here; only the probe decides.
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        reason = "it is a folder";
        return false;
    }
    // A probe under a name no one else uses, beside the target.
    const std::string probe = path + ".probe" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string CannotWriteText(const std::string& what, const std::string& path, const std::string& reason)
{
    return "cannot write " + what + " '" + path + "': " + reason;
}
