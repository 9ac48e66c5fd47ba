// The receiver's capture recording as a user meets it: opened while still
// being written, replayed with its start time, on a disk that fills up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <sndfile.h>

#include "platform/capture_recording.h"
#include "small_tmpfs.h"
#include "common/utc_time.h"
#include "platform/wav_input.h"

namespace fs = std::filesystem;

namespace {

// Every recording in this file starts at this instant; its millisecond part must come back
// unchanged from OpenWavInput, so the start is kept to the millisecond and not just to the second.
constexpr std::int64_t START_UTC_MS = 1797129900123;  // 2026-12-13T02:45:00.123Z

// A fresh, uniquely named folder under the system temporary directory, removed with everything in
// it when the test leaves its scope, so no test sees another's files.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        // mkdtemp replaces the six X's in place, so the pattern must sit in a writable buffer; the
        // non-const data() of std::string gives one.
        std::string pattern = (fs::temp_directory_path() / "recording-test.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    // The destructor runs even when an ASSERT returns early from the test, so a failing test still
    // cleans up.
    ~TempFolder() { fs::remove_all(path); }
};

// Buffers as a sound card fills them: little-endian 16-bit noise.
std::vector<std::int16_t> Samples(std::size_t count, std::uint32_t seed)
{
    // A fixed seed gives the same samples on every run, so a failure repeats; tests pass different
    // seeds so that buffers mixed up with each other would show.
    std::mt19937 random(seed);
    // The whole int16 range, so the extremes -32768 and 32767 also go through the write and the
    // read.
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<std::int16_t> samples(count);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(value(random));
    return samples;
}

std::vector<unsigned char> Bytes(const std::vector<std::int16_t>& samples)
{
    // Two bytes per sample, low byte first, the form WriteCaptureRecording is fed; for example -2
    // is 0xFFFE and is stored as FE then FF.
    std::vector<unsigned char> bytes(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Going through uint16_t first keeps the mask and the shift well defined for negative
        // samples.
        const auto u = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    return bytes;
}

// Feeds the recording in buffers of 2048 bytes (1024 samples), the last one shorter when the byte
// count is no multiple of 2048.
void Record(CaptureRecording& recording, const std::vector<std::int16_t>& samples)
{
    const std::vector<unsigned char> bytes = Bytes(samples);
    for (std::size_t at = 0; at < bytes.size(); at += 2048)
        ASSERT_TRUE(
            WriteCaptureRecording(recording, bytes.data() + at, std::min<std::size_t>(2048, bytes.size() - at)));
}

TEST(CaptureRecording, AFileCopiedWhileRecordingOpensWithEverySampleAndItsStartTime)
{
    TempFolder folder;
    const fs::path path = folder.path / "rx.wav";
    // 20 × 1024 samples make 40960 bytes, exactly 20 buffers of 2048 bytes.
    const std::vector<std::int16_t> samples = Samples(20 * 1024, 11);
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, path, 9600, START_UTC_MS)) << recording.error;
    Record(recording, samples);
    // What a crash leaves: the file as it stands, never closed.
    const fs::path cut = folder.path / "cut.wav";
    // The copy is made before CloseCaptureRecording, so it holds only what the still-open
    // recording had put on disk.
    fs::copy_file(path, cut);
    CloseCaptureRecording(recording);

    // The unclosed copy and the closed file must pass the same checks: every sample back, and the
    // start time known and equal to START_UTC_MS.
    for (const fs::path& file : {cut, path}) {
        std::vector<std::int16_t> read;
        std::string error;
        ASSERT_TRUE(ReadWavFile(file, 9600, read, error)) << error;
        EXPECT_EQ(read, samples) << file;
        WavInput input;
        ASSERT_TRUE(OpenWavInput(input, file, 9600, error));
        EXPECT_TRUE(input.startKnown);
        EXPECT_EQ(input.startUtcMs, START_UTC_MS);
        CloseWavInput(input);
    }
}

TEST(CaptureRecording, SilenceFillsAGapWithZeros)
{
    TempFolder folder;
    const fs::path path = folder.path / "gap.wav";
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, path, 9600, START_UTC_MS));
    const std::vector<std::int16_t> before = Samples(1024, 3), after = Samples(1024, 4);
    Record(recording, before);
    // 3000 samples of silence go between the two runs of 1024 samples each.
    ASSERT_TRUE(WriteCaptureSilence(recording, 3000));
    Record(recording, after);
    CloseCaptureRecording(recording);
    std::vector<std::int16_t> read;
    std::string error;
    ASSERT_TRUE(ReadWavFile(path, 9600, read, error));
    std::vector<std::int16_t> expected = before;
    // The expected samples are 1024 of before, then 3000 zeros, then 1024 of after: 5048 in all.
    expected.resize(before.size() + 3000, 0);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(read, expected);
}

// What a scan of recorded samples gives: the samples passed on, in order, and
// each gap with the number of samples passed on before it.
struct ScanResult {
    std::vector<std::int16_t> samples;
    std::vector<std::pair<std::size_t, std::int64_t>> gaps;  // (samples passed on before it, length)
};

// Feeds x to the scanner in pieces of `piece` samples, then flushes it, so a mark split across
// pieces must still be found; each sample callback may carry at most GAP_RUN_SAMPLES samples.
ScanResult Scan(const std::vector<std::int16_t>& x, std::size_t piece)
{
    GapMarkScanner scanner;
    ScanResult result;
    const GapSamplesSink onSamples = [&](const std::int16_t* v, int count) {
        EXPECT_LE(count, GAP_RUN_SAMPLES);
        result.samples.insert(result.samples.end(), v, v + count);
    };
    // Each gap is stored with the number of samples already passed on, which places it within the
    // stream of non-mark samples.
    const GapSink onGap = [&](std::int64_t length) { result.gaps.emplace_back(result.samples.size(), length); };
    for (std::size_t at = 0; at < x.size(); at += piece)
        ScanForGapMarks(scanner, x.data() + at, static_cast<int>(std::min(piece, x.size() - at)), onSamples, onGap);
    // Samples the scanner still holds as a possible start of a mark are passed on only here; a
    // file that ends in part of a mark depends on this to keep them.
    FinishGapMarkScan(scanner, onSamples);
    return result;
}

// A marked gap reads back as that gap wherever the reads cut the file; a
// mark's likeness that breaks off, ±1 noise and a mark cut off at the
// file's end are samples like any other.
TEST(CaptureRecording, AMarkedGapReadsBackAsTheGapAndNothingElseDoes)
{
    TempFolder folder;
    const fs::path path = folder.path / "marked.wav";
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, path, 9600, START_UTC_MS));
    const std::vector<std::int16_t> before = Samples(1500, 3), after = Samples(700, 4);
    Record(recording, before);
    // A gap of 123456 samples is written as a mark, and the file holds that many samples in its
    // place.
    ASSERT_TRUE(WriteCaptureGap(recording, 123456));
    Record(recording, after);
    ASSERT_TRUE(WriteCaptureGap(recording, GAP_MARK_SAMPLES));  // the shortest, right after
    Record(recording, before);
    CloseCaptureRecording(recording);
    std::vector<std::int16_t> read;
    std::string error;
    ASSERT_TRUE(ReadWavFile(path, 9600, read, error));
    // Every gap sample is in the file: 2 × 1500 + 700 + 123456 + GAP_MARK_SAMPLES samples.
    ASSERT_EQ(read.size(), 2 * before.size() + after.size() + 123456 + GAP_MARK_SAMPLES);
    // What the scan must pass on: the recorded runs alone, back to back, with both gaps taken out.
    std::vector<std::int16_t> between = before;
    between.insert(between.end(), after.begin(), after.end());
    between.insert(between.end(), before.begin(), before.end());
    // Pieces of 1024, 1 and 77 samples cut the marks at different places, and every cut must give
    // the same result.
    for (const std::size_t piece : {std::size_t{1024}, std::size_t{1}, std::size_t{77}}) {
        SCOPED_TRACE(piece);
        const ScanResult r = Scan(read, piece);
        EXPECT_EQ(r.samples, between);
        ASSERT_EQ(r.gaps.size(), 2u);
        // The first gap is reported after 1500 samples, the second after 1500 + 700 = 2200.
        EXPECT_EQ(r.gaps[0], std::make_pair(before.size(), std::int64_t{123456}));
        EXPECT_EQ(r.gaps[1], std::make_pair(before.size() + after.size(), std::int64_t{GAP_MARK_SAMPLES}));
    }

    std::int16_t mark[GAP_MARK_SAMPLES];
    // A mark as for a 5000-sample gap; each likeness below is this mark with one sample changed.
    MakeGapMark(5000, mark);
    std::mt19937 random(11);
    std::vector<std::int16_t> unmarked(20000);
    for (auto& v : unmarked)
        v = random() % 2 ? 1 : -1;
    // Indexes 0 and GAP_MARK_PATTERN_SAMPLES - 1 lie in the pattern and get their sign flipped;
    // GAP_MARK_PATTERN_SAMPLES and the last index lie after it and become 0; each likeness goes in
    // at sample 7000, pushing the earlier ones further on.
    for (int wrong : {0, GAP_MARK_PATTERN_SAMPLES - 1, GAP_MARK_PATTERN_SAMPLES, GAP_MARK_SAMPLES - 1}) {
        std::vector<std::int16_t> likeness(mark, mark + GAP_MARK_SAMPLES);
        likeness[static_cast<std::size_t>(wrong)] = wrong < GAP_MARK_PATTERN_SAMPLES ? -likeness[wrong] : 0;
        unmarked.insert(unmarked.begin() + 7000, likeness.begin(), likeness.end());
    }
    // A whole mark but for its last sample, at the very end of the samples.
    unmarked.insert(unmarked.end(), mark, mark + GAP_MARK_SAMPLES - 1);
    for (const std::size_t piece : {std::size_t{1024}, std::size_t{3}}) {
        SCOPED_TRACE(piece);
        const ScanResult r = Scan(unmarked, piece);
        // None of the broken or cut-off marks counts as a gap, and every sample comes out in
        // order, unchanged.
        EXPECT_TRUE(r.gaps.empty());
        EXPECT_EQ(r.samples, unmarked);
    }
}

TEST(CaptureRecording, ABroadcastChunkAloneGivesTheStartToTheSample)
{
    // Another program's file: only a broadcast-extension chunk, 9600 samples
    // after 02:45:00 (one second), at 9600 Hz.
    TempFolder folder;
    const fs::path path = folder.path / "bext.wav";
    SF_INFO info{};
    info.samplerate = 9600;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    SF_BROADCAST_INFO bext{};
    std::memcpy(bext.origination_date, "2026-12-13", 10);
    std::memcpy(bext.origination_time, "02:45:00", 8);
    // The time reference counts samples since midnight: 9945 s × 9600 + 4800 = 95476800, the 4800
    // being half a second at 9600 Hz.
    bext.time_reference_low = (2 * 3600 + 45 * 60 + 1) * 9600 + 4800;  // 02:45:01.5
    // The broadcast chunk is set before any sample is written.
    ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    const short zeros[100] = {};
    sf_write_short(file, zeros, 100);
    sf_close(file);
    WavInput input;
    std::string error;
    ASSERT_TRUE(OpenWavInput(input, path, 9600, error));
    EXPECT_TRUE(input.startKnown);
    // The start is the origination date plus the time reference over the rate, not the origination
    // time of 02:45:00 alone.
    EXPECT_EQ(input.startUtcMs, ParseUtcIso("2026-12-13T02:45:01.500Z"));
    CloseWavInput(input);
}

TEST(CaptureRecording, AnUnwritableFolderGivesAClearError)
{
    CaptureRecording recording;
    // The folder does not exist, so the open fails and the error names the path.
    EXPECT_FALSE(OpenCaptureRecording(recording, "/nonexistent-folder/rx.wav", 9600, START_UTC_MS));
    EXPECT_NE(recording.error.find("cannot write the recording '/nonexistent-folder/rx.wav'"), std::string::npos)
        << recording.error;
}

TEST(CaptureRecording, AFullDiskStopsTheRecordingAndKeepsWhatWasWritten)
{
    // A 64 kB disk, so the writes run out of space well within the test.
    SmallTmpfs disk(64 * 1024);
    // Mounting needs rights the test may not have; then the case is skipped, not failed.
    if (!disk.mounted)
        GTEST_SKIP() << "no right to mount a small tmpfs here";
    const fs::path path = disk.path / "rx.wav";
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, path, 9600, START_UTC_MS));
    const std::vector<std::int16_t> samples = Samples(64 * 1024, 5);  // 128 kB: twice the disk
    const std::vector<unsigned char> bytes = Bytes(samples);
    std::size_t at = 0;
    // Writes up to the first refused buffer; `at` is then the byte count of the buffers taken
    // before it.
    while (at < bytes.size() && WriteCaptureRecording(recording, bytes.data() + at, 2048))
        at += 2048;
    ASSERT_TRUE(recording.failed);
    EXPECT_NE(recording.error.find("cannot write the recording"), std::string::npos) << recording.error;
    // Once failed, the recording refuses any further write.
    EXPECT_FALSE(WriteCaptureRecording(recording, bytes.data(), 2048));
    CloseCaptureRecording(recording);
    // The file opens, and what it holds is the start of what was recorded.
    std::vector<std::int16_t> read;
    std::string error;
    ASSERT_TRUE(ReadWavFile(path, 9600, read, error)) << error;
    // More than 10000 samples (20000 bytes) must have reached the disk.
    ASSERT_GT(read.size(), 10000u);
    ASSERT_LE(read.size(), at / 2 + 1024);  // up to part of the buffer that failed
    // What was kept is exactly the start of what was recorded, sample for sample.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), samples.begin()));
}

// Started on a disk already full: the failure is told and no file is left.
TEST(CaptureRecording, ARecordingThatFailsBeforeItsFirstSampleLeavesNoFile)
{
    SmallTmpfs disk(64 * 1024);
    if (!disk.mounted)
        GTEST_SKIP() << "no right to mount a small tmpfs here";
    // 128 kB of filler on a 64 kB disk leaves it full before the recording starts.
    std::ofstream(disk.path / "filler", std::ios::binary) << std::string(128 * 1024, 'x');
    const fs::path path = disk.path / "rx.wav";
    CaptureRecording recording;
    const std::vector<unsigned char> bytes = Bytes(Samples(1024, 5));
    // The open itself may already fail; when it succeeds, up to four buffers are tried, stopping
    // at the first refused one, and either way the recording must end up failed.
    if (OpenCaptureRecording(recording, path, 9600, START_UTC_MS)) {
        for (int buffer = 0; buffer < 4 && WriteCaptureRecording(recording, bytes.data(), 2048); ++buffer) {
        }
    }
    EXPECT_TRUE(recording.failed);
    EXPECT_NE(recording.error.find("cannot write the recording"), std::string::npos) << recording.error;
    CloseCaptureRecording(recording);
    // With no sample written, the file is removed again by the close.
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
