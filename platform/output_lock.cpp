#include "platform/output_lock.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/output_path.h"

namespace {

const char* const IN_USE = "another program is writing it";

// An empty file can be made on a full disk; its first row could not.
bool HasRoom(int fd, std::string& reason)
{
    struct statvfs room {};
    if (::fstatvfs(fd, &room) == 0 && room.f_bavail == 0) {
        reason = std::strerror(ENOSPC);
        return false;
    }
    return true;
}

// Takes the lock on the open `fd` without waiting; on failure closes it.
bool Lock(OutputLock& lock, int fd, const std::string& path, std::string& reason)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = errno == EWOULDBLOCK ? IN_USE : std::strerror(errno);
        ::close(fd);
        return false;
    }
    lock.fd = fd;
    lock.path = path;
    return true;
}

}  // namespace

bool ClaimOutputFile(OutputLock& lock, const std::string& path, std::string& reason)
{
    ReleaseOutput(lock);
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    // Opened for writing (without truncating): a read-only file, folder or
    // file system fails here with its own reason.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!HasRoom(fd, reason)) {
        ::close(fd);
        if (!existed)
            ::unlink(path.c_str());
        return false;
    }
    if (!Lock(lock, fd, path, reason)) {
        if (!existed)
            ::unlink(path.c_str());
        return false;
    }
    lock.createdEmpty = !existed;
    return true;
}

namespace {

// The outermost folder of `path` that does not exist yet ("" when it does).
std::filesystem::path FirstMissing(const std::filesystem::path& path)
{
    std::filesystem::path missing;
    std::error_code error;
    for (std::filesystem::path p = std::filesystem::absolute(path, error); !p.empty() && !error; p = p.parent_path()) {
        if (std::filesystem::exists(p, error))
            break;
        missing = p;
        if (p == p.parent_path())
            break;
    }
    return missing;
}

bool RefuseFolder(const std::filesystem::path& made, int fd)
{
    if (fd >= 0)
        ::close(fd);
    std::error_code ignored;
    if (!made.empty())
        std::filesystem::remove_all(made, ignored);  // only what this claim made, and empty
    return false;
}

}  // namespace

bool ClaimOutputFolder(OutputLock& lock, const std::string& path, std::string& reason)
{
    ReleaseOutput(lock);
    const std::filesystem::path made = FirstMissing(path);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        reason = error.message();
        return RefuseFolder(made, -1);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return RefuseFolder(made, -1);
    }
    // A file made and removed again: a read-only folder or file system says so here.
    if (!CheckOutputPath(path + "/.write-check", reason) || !HasRoom(fd, reason))
        return RefuseFolder(made, fd);
    if (!Lock(lock, fd, path, reason))
        return RefuseFolder(made, -1);
    return true;
}

namespace {

// The abstract socket name of `path`: its folder's real path and its name
// (hashed when too long for a socket address).
std::string ClaimName(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    std::filesystem::path folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error)
        folder = absolute.parent_path();
    std::string name = "psk-sounder-output:" + (folder / absolute.filename()).string();
    if (name.size() > sizeof(sockaddr_un::sun_path) - 2)
        name = "psk-sounder-output:#" + std::to_string(std::hash<std::string>{}(name));
    return name;
}

}  // namespace

bool ClaimOutputName(OutputLock& lock, const std::string& path, std::string& reason)
{
    ReleaseOutput(lock);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    const std::string name = ClaimName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: the abstract namespace
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        reason = errno == EADDRINUSE ? IN_USE : std::strerror(errno);
        ::close(fd);
        return false;
    }
    lock.fd = fd;
    lock.path = path;
    return true;
}

bool CheckNoClaimedFolderHolds(const std::string& path, std::string& reason)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return true;
    for (std::filesystem::path folder = absolute.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            // Shared: two programs checking at once do not see each other.
            const bool claimed = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            if (claimed) {
                reason = "another program is writing into the folder '" + folder.string() + "'";
                return false;
            }
        }
        if (folder == folder.parent_path())
            break;
    }
    return true;
}

void ReleaseOutput(OutputLock& lock)
{
    if (lock.fd < 0)
        return;
    struct stat info {};
    if (lock.createdEmpty && ::fstat(lock.fd, &info) == 0 && info.st_size == 0)
        ::unlink(lock.path.c_str());
    ::close(lock.fd);
    lock = OutputLock{};
}
