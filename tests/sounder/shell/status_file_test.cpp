// The unattended receiver's status file: its lines, and a place it cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "sounder/app/status_file.h"

namespace fs = std::filesystem;

// Each field becomes one key=value line in a fixed order, and every time is written as UTC with
// milliseconds and a Z suffix.
TEST(StatusFile, OneKeyAndValueALineTimesInUtc)
{
    StationStatus status;
    status.nowUtcMs = 1765641600000;  // 2025-12-13T16:00:00Z
    status.state = "capturing";
    status.blocks = 1234;
    // This is 107 ms before nowUtcMs, so it formats as 15:59:59.893Z.
    status.lastBlockUtcMs = 1765641599893;
    status.captureBuffers = 9876;
    status.lostBytes = 2048;
    status.reconnects = 2;
    status.message = "STATION ONE";
    EXPECT_EQ(FormatStationStatus(status), "updated=2025-12-13T16:00:00.000Z\n"
                                           "state=capturing\n"
                                           "blocks=1234\n"
                                           "last_block=2025-12-13T15:59:59.893Z\n"
                                           "capture_buffers=9876\n"
                                           "lost_bytes=2048\n"
                                           "reconnects=2\n"
                                           "message=STATION ONE\n");
    // A negative last-block time is written as "none" instead of a time.
    status.lastBlockUtcMs = -1;
    EXPECT_NE(FormatStationStatus(status).find("last_block=none\n"), std::string::npos);
}

TEST(StatusFile, ReplacedWholeOrLeftAsItWas)
{
    // The process id keeps this folder apart from other runs of the test at the same time.
    const fs::path dir = fs::temp_directory_path() / ("status_file_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "status.txt").string();
    std::string error;
    ASSERT_TRUE(WriteStatusFile(path, "state=capturing\n", error)) << error;
    ASSERT_TRUE(WriteStatusFile(path, "state=ended\n", error)) << error;
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_EQ(text.str(), "state=ended\n");
    // A successful write leaves no temporary file beside the status file.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // A folder that cannot be written: the reason, and the old file intact.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;  // root writes anywhere: the missing folder below still fails
    if (!root) {
        EXPECT_FALSE(WriteStatusFile(path, "state=failed\n", error));
        // The error string carries the system's message for the failed write.
        EXPECT_EQ(error, "Permission denied");
    }
    // Write access is restored so that the missing-folder case and the cleanup can run.
    fs::permissions(dir, fs::perms::owner_all);
    // A missing parent folder fails even for root, so this case always runs.
    EXPECT_FALSE(WriteStatusFile((dir / "no such folder" / "status.txt").string(), "x\n", error));
    EXPECT_EQ(error, "No such file or directory");
    std::stringstream again;
    again << std::ifstream(path).rdbuf();
    // Neither failed write changed the file written last.
    EXPECT_EQ(again.str(), "state=ended\n");
    fs::remove_all(dir);
}
