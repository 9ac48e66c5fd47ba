// Several recordings read as one stream: the samples of each in turn, a
// marked gap of the right length where one starts after the last one ended,
// and a file gone by the time its turn comes said, not skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/capture_recording.h"
#include "platform/recording_sequence.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t START = 1797129900000;  // 2026-12-13T02:45:00.000Z
// Every recording here is written and read at 9600 samples a second.
constexpr int RATE = 9600;

// A fresh, uniquely named folder under the temporary directory, removed with its contents at the
// end of the scope.
struct Folder {
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "sequence-test.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
};

std::vector<std::int16_t> Noise(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<std::int16_t> samples(count);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(value(random));
    return samples;
}

// Records the samples as a FLAC file with the given start, fed as the sound card would: two bytes
// per sample, low byte first.
void Write(const fs::path& path, const std::vector<std::int16_t>& samples, std::int64_t startUtcMs)
{
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, path.string(), RATE, startUtcMs, RecordingFormat::Flac))
        << recording.error;
    std::vector<unsigned char> bytes;
    for (std::int16_t s : samples) {
        bytes.push_back(static_cast<unsigned char>(s & 0xFF));
        bytes.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
    }
    // All samples go in as one buffer.
    ASSERT_TRUE(WriteCaptureRecording(recording, bytes.data(), bytes.size()));
    CloseCaptureRecording(recording);
}

std::vector<std::int16_t> ReadAll(RecordingSequence& sequence)
{
    std::vector<std::int16_t> all;
    std::int16_t chunk[1000];  // pieces that fall across every boundary
    // Reads until the sequence gives no more samples.
    for (std::size_t n; (n = ReadRecordingSequence(sequence, chunk, 1000)) > 0;)
        all.insert(all.end(), chunk, chunk + n);
    return all;
}

}  // namespace

TEST(RecordingSequence, FilesFollowEachOtherAndAGapIsMarkedAtItsLength)
{
    Folder folder;
    // At 9600 Hz, a lasts 1.2859375 s, b one second and c half a second.
    const auto a = Noise(12'345, 1), b = Noise(9'600, 2), c = Noise(4'800, 3);
    // b starts where a ends (to the millisecond); c 2.5 s after b ends.
    const std::int64_t bStart = START + std::llround(12'345 * 1000.0 / RATE);
    Write(folder.path / "a.flac", a, START);
    Write(folder.path / "b.flac", b, bStart);
    // c starts b's 1000 ms plus 2500 ms after b's start.
    Write(folder.path / "c.flac", c, bStart + 1000 + 2500);
    RecordingSequence sequence;
    std::string error;
    ASSERT_TRUE(OpenRecordingSequence(
        sequence,
        {(folder.path / "a.flac").string(), (folder.path / "b.flac").string(), (folder.path / "c.flac").string()}, RATE,
        error))
        << error;
    EXPECT_TRUE(sequence.startKnown);
    EXPECT_EQ(sequence.startUtcMs, START);
    // 2500 ms at 9600 Hz is 24000 samples.
    const std::int64_t gap = 2500 * RATE / 1000;
    // 12345 + 9600 + 4800 + 24000 = 50745 samples expected.
    EXPECT_EQ(ExpectedWavSamples(sequence), static_cast<std::int64_t>(a.size() + b.size() + c.size()) + gap);
    const std::vector<std::int16_t> all = ReadAll(sequence);
    CloseRecordingSequence(sequence);
    EXPECT_TRUE(sequence.failure.empty());
    ASSERT_EQ(all.size(), a.size() + b.size() + c.size() + static_cast<std::size_t>(gap));

    // What a replay sees: a and b as one run, the gap found by its mark with its length, then c.
    GapMarkScanner scanner;
    std::vector<std::int16_t> heard;
    std::vector<std::int64_t> gaps;
    const GapSamplesSink onSamples = [&heard](const std::int16_t* s, int n) { heard.insert(heard.end(), s, s + n); };
    // The gap is checked where it is reported: after all of a and b have been passed on.
    ScanForGapMarks(scanner, all.data(), static_cast<int>(all.size()), onSamples, [&](std::int64_t length) {
        gaps.push_back(length);
        EXPECT_EQ(heard.size(), a.size() + b.size()) << "the gap is where b ends";
    });
    FinishGapMarkScan(scanner, onSamples);
    EXPECT_EQ(gaps, std::vector<std::int64_t>{gap});
    std::vector<std::int16_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    // What a replay hears is a, b and c back to back, the gap taken out.
    EXPECT_TRUE(heard == expected);

    // Listed from their folder (day folders included), in the order of their starts, not of their names.
    fs::create_directories(folder.path / "rec" / "2026-12-13");
    // The names run against the starts: 03 holds a, the earliest, 01 holds b and 02.FLAC holds c.
    fs::copy_file(folder.path / "a.flac", folder.path / "rec" / "2026-12-13" / "03.flac");
    fs::copy_file(folder.path / "b.flac", folder.path / "rec" / "2026-12-13" / "01.flac");
    fs::copy_file(folder.path / "c.flac", folder.path / "rec" / "02.FLAC");
    // A file that is no recording is left out of the list.
    std::ofstream(folder.path / "rec" / "notes.txt") << "not a recording\n";
    std::vector<std::string> listed;
    ASSERT_TRUE(ListFolderRecordings((folder.path / "rec").string(), listed, error)) << error;
    // Listed by start: a, then b, then c, whatever their names and folders.
    EXPECT_EQ(listed, (std::vector<std::string>{(folder.path / "rec" / "2026-12-13" / "03.flac").string(),
                                                (folder.path / "rec" / "2026-12-13" / "01.flac").string(),
                                                (folder.path / "rec" / "02.FLAC").string()}));
}

TEST(RecordingSequence, AFileGoneBeforeItsTurnEndsTheStreamWithItsReason)
{
    Folder folder;
    const auto a = Noise(4'800, 4), b = Noise(4'800, 5);
    Write(folder.path / "a.flac", a, START);
    // a lasts 4800 samples, half a second, so b starts where a ends.
    Write(folder.path / "b.flac", b, START + 500);
    RecordingSequence sequence;
    std::string error;
    ASSERT_TRUE(OpenRecordingSequence(sequence, {(folder.path / "a.flac").string(), (folder.path / "b.flac").string()},
                                      RATE, error))
        << error;
    // Removed after the open, so the loss shows only when b's turn comes.
    fs::remove(folder.path / "b.flac");
    // The stream ends after a's 4800 samples.
    EXPECT_EQ(ReadAll(sequence).size(), a.size());
    // The failure names the file and the system's reason.
    EXPECT_NE(sequence.failure.find("b.flac': No such file or directory"), std::string::npos) << sequence.failure;
    CloseRecordingSequence(sequence);
}
