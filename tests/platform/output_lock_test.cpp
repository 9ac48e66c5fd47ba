// Claiming a live run's outputs: writable, and not written by another program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "platform/output_lock.h"
#include "read_only_folder.h"

namespace fs = std::filesystem;

namespace {

// A folder per process under the temporary directory, emptied before each test and removed after
// it.
class OutputLockTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("output_lock_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads the whole file as bytes, so the exact content can be compared.
    std::string Text(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST_F(OutputLockTest, ASecondClaimOfAFileOrFolderIsRefusedUntilTheFirstIsGivenUp)
{
    // old.csv exists before any claim; new.csv does not.
    std::ofstream(dir / "old.csv", std::ios::binary) << "rows\n";
    for (const bool folder : {false, true}) {
        // Only the two file names are claimed as files and only "days" as a folder.
        for (const std::string name : {"new.csv", "old.csv", "days"}) {
            if (folder != (name == "days"))
                continue;
            SCOPED_TRACE(name);
            const std::string path = (dir / name).string();
            auto claim = [&](OutputLock& lock, std::string& reason) {
                return folder ? ClaimOutputFolder(lock, path, reason) : ClaimOutputFile(lock, path, reason);
            };
            OutputLock first, second, third;
            std::string reason;
            ASSERT_TRUE(claim(first, reason)) << reason;
            // A second claim of the same path fails while the first holds it, with a fixed reason
            // and no descriptor kept.
            EXPECT_FALSE(claim(second, reason));
            EXPECT_EQ(reason, "another program is writing it");
            EXPECT_EQ(second.fd, -1);
            ReleaseOutput(first);
            // Once the first claim is given up, the path can be claimed again.
            EXPECT_TRUE(claim(third, reason)) << reason;
            ReleaseOutput(third);
        }
    }
    // An existing file is kept as it was; one the claim made and nothing wrote is removed again.
    EXPECT_EQ(Text(dir / "old.csv"), "rows\n");
    EXPECT_FALSE(fs::exists(dir / "new.csv"));
    EXPECT_TRUE(fs::is_directory(dir / "days"));
}

TEST_F(OutputLockTest, AFileWrittenWhileClaimedStays)
{
    OutputLock lock;
    std::string reason;
    ASSERT_TRUE(ClaimOutputFile(lock, (dir / "rx.csv").string(), reason)) << reason;
    // Appended by another stream while claimed: the release keeps what was written.
    std::ofstream(dir / "rx.csv", std::ios::binary | std::ios::app) << "a row\n";
    ReleaseOutput(lock);
    EXPECT_EQ(Text(dir / "rx.csv"), "a row\n");
}

TEST_F(OutputLockTest, WhatCannotBeWrittenIsRefusedWithItsReasonAndLeavesNothing)
{
    // The read-only cases are added only when the folder could be made read-only.
    ReadOnlyFolder readOnly(dir / "ro");
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "plain", std::ios::binary) << "x";
    struct Case {
        bool folder;
        std::string path;
        std::string reason;  // "" for a read-only folder: root and others are told differently
    };
    // Each reason is the system's text for why the path cannot be written.
    std::vector<Case> cases = {
        {false, "folder", "Is a directory"},
        {false, "missing/rx.csv", "No such file or directory"},
        {true, "plain", "Not a directory"},
        {true, "plain/days", "Not a directory"},
    };
    if (readOnly.ready) {
        cases.push_back({false, "ro/rx.csv", ""});
        cases.push_back({true, "ro/days/deeper", ""});
        cases.push_back({true, "ro", ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OutputLock lock;
        std::string reason;
        const std::string path = (dir / c.path).string();
        EXPECT_FALSE(c.folder ? ClaimOutputFolder(lock, path, reason) : ClaimOutputFile(lock, path, reason));
        if (c.reason.empty())
            EXPECT_TRUE(reason == "Read-only file system" || reason == "Permission denied") << reason;
        else
            EXPECT_EQ(reason, c.reason);
        // A refused claim leaves no descriptor open.
        EXPECT_EQ(lock.fd, -1);
    }
    // A refused claim makes no folder on its way, and a plain file in its way keeps its content.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "ro" / "days"));
    EXPECT_EQ(Text(dir / "plain"), "x");
}
