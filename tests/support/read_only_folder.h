#pragma once

// A folder nothing can be written into, as a user meets one. Without root a
// folder without write permission will do; root writes into those anyway, so
// there it is a read-only tmpfs mounted for the test (unmounted at the end).
// `ready` is false when neither can be made (the test then skips).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

struct ReadOnlyFolder {
    std::filesystem::path path;
    bool mounted = false;
    bool ready = false;

    explicit ReadOnlyFolder(const std::filesystem::path& where) : path(where)
    {
        std::filesystem::create_directories(path);
        if (::geteuid() != 0) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            ready = true;
            return;
        }
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        ready = mounted;
    }
    ~ReadOnlyFolder()
    {
        if (mounted)
            ::umount(path.c_str());
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
};
