#pragma once

// A small file system that fills up, for tests of a full disk: a tmpfs of a
// few kilobytes mounted on a fresh folder (needs the right to mount, as the
// build machine's root has; elsewhere `mounted` stays false and the test
// says it was skipped).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

struct SmallTmpfs {
    std::filesystem::path path;
    bool mounted = false;

    // `readOnly`: mounted read-only, so that even root cannot write there.
    explicit SmallTmpfs(std::size_t bytes, bool readOnly = false)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "small-tmpfs.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        path = pattern;
        const std::string options = "size=" + std::to_string(bytes);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~SmallTmpfs()
    {
        if (mounted)
            ::umount(path.c_str());
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
};
