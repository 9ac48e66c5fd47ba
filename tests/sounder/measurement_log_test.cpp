// The live log as a user meets it: whole lines after any failure, a new file
// at UTC midnight with no block lost, a full disk and a folder that is not
// there, each recovered from without losing what was written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sounder/campaign/measurement_log.h"
#include "small_tmpfs.h"
#include "common/utc_time.h"

namespace fs = std::filesystem;

namespace {

// Written at the top of every new file, and again alone on a fresh line when an existing file is
// continued, so its leading '#' marks a restart.
const std::string HEADER = "# test log\n";
// Written only into a new file, right after HEADER; a continued file does not get it again.
const std::string COLUMNS = "utc,block,value\n";
// Rows are timed as small offsets from this instant, so each test knows on which side of the day
// switch every row falls.
constexpr std::int64_t MIDNIGHT = 1798761600000;  // 2027-01-01T00:00:00Z

// Each test gets its own empty folder from mkdtemp, removed with everything in it at scope exit,
// so no file from one case can show up in another.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "log-test.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

// Binary mode keeps every '\n' exactly as written, which the whole-text comparisons depend on.
std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// For block 3 this is a 24-character ISO time, a comma, "3", a comma and "0.125": 32 bytes, 33
// with the newline, as the cut-row test asserts.
std::string Row(std::int64_t utcMs, int block) { return FormatUtcIso(utcMs) + "," + std::to_string(block) + ",0.125"; }

// A write cut after `allowed` more bytes, then ENOSPC.
ssize_t g_allowed = -1;
// With g_allowed negative every write goes straight through; otherwise each call writes at most
// the remaining budget and, once that is used up, fails with ENOSPC. With 17 allowed, a 33-byte
// row gets 17 bytes out and the next call fails, so the log must cope with short writes as well as
// failed ones.
ssize_t LimitedWrite(int fd, const void* bytes, std::size_t count)
{
    if (g_allowed < 0)
        return ::write(fd, bytes, count);
    const auto n = std::min<ssize_t>(static_cast<ssize_t>(count), g_allowed);
    g_allowed -= n;
    if (n == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, bytes, static_cast<std::size_t>(n));
}

// Rows 107 ms apart keep all three in the same UTC day and the same file.
TEST(MeasurementLog, ANewFileStartsWithTheHeaderAndHoldsEveryRowOnItsOwnLine)
{
    TempFolder folder;
    MeasurementLog log;
    InitMeasurementLog(log, (folder.path / "run.csv").string(), "", HEADER, COLUMNS);
    std::string expected = HEADER + COLUMNS;
    for (int block = 1; block <= 3; ++block) {
        // None means the row was written and nothing about the log's state changed.
        EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 107 * block, Row(MIDNIGHT + 107 * block, block)), LogChange::None);
        expected += Row(MIDNIGHT + 107 * block, block) + "\n";
        // Flushed with every row: the file holds it before the log is closed.
        EXPECT_EQ(FileText(folder.path / "run.csv"), expected);
    }
    CloseMeasurementLog(log);
}

// The existing file ends in the middle of a row with no newline; the expected text shows the log
// ends that line first, then adds HEADER, without COLUMNS, before its own row.
TEST(MeasurementLog, AnExistingFileIsContinuedOnAFreshLineWithTheHeaderAsComments)
{
    TempFolder folder;
    const fs::path path = folder.path / "run.csv";
    std::ofstream(path, std::ios::binary) << HEADER << COLUMNS << "2027-01-01T00:00:00.000Z,1,0.1\n2027-01-01T00:00";
    MeasurementLog log;
    InitMeasurementLog(log, path.string(), "", HEADER, COLUMNS);
    WriteLogRow(log, MIDNIGHT + 5000, Row(MIDNIGHT + 5000, 1));
    CloseMeasurementLog(log);
    EXPECT_EQ(FileText(path), HEADER + COLUMNS + "2027-01-01T00:00:00.000Z,1,0.1\n2027-01-01T00:00\n" + HEADER +
                                  Row(MIDNIGHT + 5000, 1) + "\n");
}

TEST(MeasurementLog, OneFilePerUtcDaySwitchedByEachRowsOwnTime)
{
    TempFolder folder;
    MeasurementLog log;
    InitMeasurementLog(log, "", folder.path.string(), HEADER, COLUMNS);
    // Blocks every 106.667 ms across midnight: none may be lost or misfiled.
    std::string before = HEADER + COLUMNS, after = HEADER + COLUMNS;
    for (int block = 1; block <= 20; ++block) {
        // (block·320)/3 in integers: block 9 gives 960, 40 ms before midnight, and block 10 gives
        // 1066, 66 ms after, so blocks 1 to 9 go to the first day's file and 10 to 20 to the
        // second, each starting with its own header.
        const std::int64_t utc = MIDNIGHT - 1000 + block * 320 / 3;
        EXPECT_EQ(WriteLogRow(log, utc, Row(utc, block)), LogChange::None);
        (utc < MIDNIGHT ? before : after) += Row(utc, block) + "\n";
    }
    CloseMeasurementLog(log);
    EXPECT_EQ(FileText(folder.path / "2026-12-31.csv"), before);
    EXPECT_EQ(FileText(folder.path / "2027-01-01.csv"), after);
}

// A day's file the log has moved on from is compressed beside it, in a
// process of its own; the current day's file stays plain.
TEST(MeasurementLog, FinishedDaysAreCompressedWhenAsked)
{
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        TempFolder folder;
        MeasurementLog log;
        InitMeasurementLog(log, "", folder.path.string(), HEADER, COLUMNS);
        // Set after InitMeasurementLog and before the first row, so it already applies when the
        // first day is left.
        log.compressFinishedDays = compress;
        std::string before = HEADER + COLUMNS, after = HEADER + COLUMNS;
        for (int block = 1; block <= 20; ++block) {
            const std::int64_t utc = MIDNIGHT - 1000 + block * 320 / 3;
            EXPECT_EQ(WriteLogRow(log, utc, Row(utc, block)), LogChange::None);
            (utc < MIDNIGHT ? before : after) += Row(utc, block) + "\n";
        }
        CloseMeasurementLog(log);
        // Compression runs in separate processes; waiting for them after closing is what makes the
        // .gz file complete before it is read.
        WaitForLogCompressions(log);
        EXPECT_TRUE(log.compressors.empty());
        EXPECT_EQ(FileText(folder.path / "2027-01-01.csv"), after);
        EXPECT_EQ(fs::exists(folder.path / "2026-12-31.csv"), !compress);
        EXPECT_EQ(fs::exists(folder.path / "2026-12-31.csv.gz"), compress);
        if (compress) {
            const std::string unpacked = (folder.path / "unpacked.csv").string();
            ASSERT_EQ(
                std::system(
                    ("gzip -dc '" + (folder.path / "2026-12-31.csv.gz").string() + "' > '" + unpacked + "'").c_str()),
                0);
            EXPECT_EQ(FileText(unpacked), before);
        }
    }
}

TEST(MeasurementLog, ARowCutShortIsRemovedAndTheLogResumesWhenWritesSucceed)
{
    // Writes that stop part-way through a row, as on a disk that fills up.
    struct Case {
        ssize_t allowedAfterGoodRows;  // bytes the failing write still gets out
    };
    // The four cases below then cut the third row after nothing, one byte, a middle byte and
    // everything but its newline.
    ASSERT_EQ(Row(MIDNIGHT, 3).size() + 1, 33u);
    for (const Case c : {Case{0}, Case{1}, Case{17}, Case{32}}) {
        TempFolder folder;
        const fs::path path = folder.path / "run.csv";
        MeasurementLog log;
        InitMeasurementLog(log, path.string(), "", HEADER, COLUMNS);
        log.write = LimitedWrite;
        // g_allowed is global and survives the previous case, so it is reset before the good rows.
        g_allowed = -1;
        std::string expected = HEADER + COLUMNS;
        for (int block = 1; block <= 2; ++block) {
            ASSERT_EQ(WriteLogRow(log, MIDNIGHT + block, Row(MIDNIGHT + block, block)), LogChange::None);
            expected += Row(MIDNIGHT + block, block) + "\n";
        }
        g_allowed = c.allowedAfterGoodRows;
        EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 3, Row(MIDNIGHT + 3, 3)), LogChange::Failed);
        // While the log is failing a further failure returns None: the failure is reported once,
        // not on every row.
        EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 4, Row(MIDNIGHT + 4, 4)), LogChange::None);  // said once
        EXPECT_TRUE(log.failing);
        EXPECT_NE(log.failureText.find("No space left on device"), std::string::npos) << log.failureText;
        // Whatever part of row 3 reached the file has been taken out again, so the file still ends
        // after row 2.
        EXPECT_EQ(FileText(path), expected) << "allowed " << c.allowedAfterGoodRows;
        g_allowed = -1;
        EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 5, Row(MIDNIGHT + 5, 5)), LogChange::Resumed);
        expected += Row(MIDNIGHT + 5, 5) + "\n";
        CloseMeasurementLog(log);
        EXPECT_EQ(FileText(path), expected);
        // Blocks 1, 2 and 5 were written; 3 and 4 were missed and never written later.
        EXPECT_EQ(log.rowsWritten, 3);
        EXPECT_EQ(log.rowsMissed, 2);
    }
}

// A new file whose header cannot be written is not left behind, empty or cut;
// it is made whole when writes succeed again.
TEST(MeasurementLog, ANewFileThatCannotTakeItsHeaderIsNotLeft)
{
    // Zero bytes, or five bytes that cut the header short.
    for (const ssize_t allowed : {ssize_t{0}, ssize_t{5}}) {
        TempFolder folder;
        const fs::path path = folder.path / "run.csv";
        MeasurementLog log;
        InitMeasurementLog(log, path.string(), "", HEADER, COLUMNS);
        log.write = LimitedWrite;
        g_allowed = allowed;
        EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 1, Row(MIDNIGHT + 1, 1)), LogChange::Failed);
        EXPECT_FALSE(fs::exists(path)) << "allowed " << allowed;
        g_allowed = -1;
        EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 2, Row(MIDNIGHT + 2, 2)), LogChange::Resumed);
        CloseMeasurementLog(log);
        // Row 1 is gone for good; the recreated file starts with a whole header and the columns
        // line.
        EXPECT_EQ(FileText(path), HEADER + COLUMNS + Row(MIDNIGHT + 2, 2) + "\n");
    }
}

TEST(MeasurementLog, AFolderThatCannotBeMadeFailsOnceAndIsUsedWhenItCan)
{
    TempFolder folder;
    // A file stands where the log folder's parent should be.
    std::ofstream(folder.path / "data") << "not a folder";
    const fs::path logs = folder.path / "data" / "logs";
    MeasurementLog log;
    InitMeasurementLog(log, "", logs.string(), HEADER, COLUMNS);
    EXPECT_EQ(WriteLogRow(log, MIDNIGHT, Row(MIDNIGHT, 1)), LogChange::Failed);
    EXPECT_NE(log.failureText.find("cannot write the log '" + (logs / "2027-01-01.csv").string() + "'"),
              std::string::npos)
        << log.failureText;
    EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 107, Row(MIDNIGHT + 107, 2)), LogChange::None);
    fs::remove(folder.path / "data");
    // Once the blocking file is removed the folder is made on the next row and a new file started.
    EXPECT_EQ(WriteLogRow(log, MIDNIGHT + 213, Row(MIDNIGHT + 213, 3)), LogChange::Resumed);
    CloseMeasurementLog(log);
    EXPECT_EQ(FileText(logs / "2027-01-01.csv"), HEADER + COLUMNS + Row(MIDNIGHT + 213, 3) + "\n");
}

TEST(MeasurementLog, AFullDiskKeepsWhatWasWrittenAndResumesWhenSpaceIsFreed)
{
    // A 16 KiB filesystem fills up after a few hundred rows instead of needing a real full disk.
    SmallTmpfs disk(16 * 1024);
    if (!disk.mounted)
        GTEST_SKIP() << "no right to mount a small tmpfs here";
    const fs::path path = disk.path / "run.csv";
    MeasurementLog log;
    InitMeasurementLog(log, path.string(), "", HEADER, COLUMNS);
    // Another file takes almost all of the space.
    {
        std::ofstream filler(disk.path / "filler", std::ios::binary);
        filler << std::string(12 * 1024, 'x');
    }
    int block = 0;
    LogChange change = LogChange::None;
    while (change != LogChange::Failed && block < 2000)
        change = WriteLogRow(log, MIDNIGHT + block, Row(MIDNIGHT + block, block)), ++block;
    ASSERT_EQ(change, LogChange::Failed);
    const std::string written = FileText(path);
    ASSERT_FALSE(written.empty());
    // The last row in the file is whole: a partly written row was removed.
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(WriteLogRow(log, MIDNIGHT + block, Row(MIDNIGHT + block, block)), LogChange::None);
    fs::remove(disk.path / "filler");
    ++block;
    EXPECT_EQ(WriteLogRow(log, MIDNIGHT + block, Row(MIDNIGHT + block, block)), LogChange::Resumed);
    CloseMeasurementLog(log);
    // Rows written while the disk was full are not in the file; only the row after space was freed
    // follows what was already there.
    EXPECT_EQ(FileText(path), written + Row(MIDNIGHT + block, block) + "\n");
}

}  // namespace
