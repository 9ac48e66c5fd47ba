// Channel recordings: what is written is read back, a file cut short or from
// another version is refused with one clear line, and a writer that dies
// leaves its flushed chunks readable.

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "channel_record/channel_record_file.h"

namespace {

// The test's files in a folder of its own, removed at the end.
struct TempFolder {
    // The process id in the name keeps runs apart.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("channel-record-test-" + std::to_string(::getpid()));
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
// A global, so the folder goes when the test program ends; the fork test's child leaves with
// _exit, which runs no static destructors, so it cannot remove the file the parent still reads.
TempFolder folder;

std::filesystem::path TempPath(const std::string& name)
{
    // Made on each call; it is no error if the folder exists.
    std::filesystem::create_directories(folder.path);
    return folder.path / name;
}

ChannelRecordSettings Settings()
{
    ChannelRecordSettings s;
    s.sampleRateHz = 9600.0;
    s.carrierHz = 1800.0;
    s.tapSpacingS = 1.0 / 4800.0;
    s.framePeriodS = 1024.0 / 9600.0;
    s.tapCount = 62;
    s.pulseCentre = 30;
    for (int k = 0; k < s.tapCount; ++k)
        s.systemPulse.push_back(std::exp(-0.1 * (k - 30) * (k - 30)));
    s.producer = "channel_record_tests";
    return s;
}

// Frame i of a seeded sequence; every field differs from frame to frame.
ChannelFrame Frame(int i, int taps)
{
    // Seeded by the frame number, so Frame(i) can be rebuilt to check what is read back.
    std::mt19937_64 random(1000 + i);
    std::normal_distribution<double> normal;
    ChannelFrame f;
    // Frames step by the frame period, 1024/9600 s, about 0.107 s.
    f.utcSeconds = 1.8e9 + i * 1024.0 / 9600.0;
    f.firstTapMs = 3.0 + 0.01 * (i % 17);
    f.referenceHz = normal(random);
    f.noisePower = 1e-6 * (i % 5);  // every fifth frame without one: its taps keep every bit
    // Every seventh frame has a NaN SNR, which must come back as NaN.
    f.snrDb = i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 20 + normal(random);
    f.carrierOffsetHz = normal(random);
    f.dopplerSpreadHz = std::fabs(normal(random));
    // The state cycles through four values.
    f.state = static_cast<ChannelFrameState>(i % 4);
    for (int k = 0; k < taps; ++k)
        f.taps.push_back({1e-3 * normal(random), 1e-3 * normal(random)});
    return f;
}

void WriteFrames(const std::filesystem::path& path, int count)
{
    ChannelRecordWriter writer;
    std::string error;
    ASSERT_TRUE(OpenChannelRecordWriter(writer, path, Settings(), error)) << error;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(AppendChannelFrame(writer, Frame(i, 62), error)) << error;
    ASSERT_TRUE(CloseChannelRecordWriter(writer, error)) << error;
}

// The fields written at single precision are compared after the same rounding.
float Single(double v) { return static_cast<float>(v); }

// The largest power of two at most a 64th of the noise's standard deviation.
double Quantum(double noisePower)
{
    // With no noise the quantum is 0 and taps must come back exactly as floats.
    if (noisePower <= 0.0)
        return 0.0;
    double q = 1.0;
    // For noise power 1e-6, sqrt / 64 is 1.5625e-5, and halving stops at 2^-16, 1.526e-5.
    while (q > std::sqrt(noisePower) / 64)
        q /= 2;
    return q;
}

void ExpectTap(double got, double want, double quantum)
{
    if (quantum == 0.0) {
        EXPECT_EQ(got, Single(want));
        return;
    }
    // Rounding to the nearest quantum errs by at most half of one, with a little room for float
    // error.
    EXPECT_LE(std::fabs(got - want), quantum / 2 * (1 + 1e-6));
    // A rounded tap is a whole multiple of the quantum.
    EXPECT_EQ(std::fmod(got, quantum), 0.0) << got << " " << quantum;
}

// The frame as read against frame i as written: doubles exact, the rest to single precision.
void ExpectFrame(const ChannelFrame& got, int i)
{
    const ChannelFrame want = Frame(i, 62);
    EXPECT_EQ(got.utcSeconds, want.utcSeconds) << i;
    EXPECT_EQ(got.firstTapMs, want.firstTapMs) << i;
    EXPECT_EQ(got.referenceHz, want.referenceHz) << i;
    EXPECT_EQ(got.noisePower, Single(want.noisePower)) << i;
    if (std::isnan(want.snrDb))
        EXPECT_TRUE(std::isnan(got.snrDb)) << i;
    else
        EXPECT_EQ(got.snrDb, Single(want.snrDb)) << i;
    EXPECT_EQ(got.carrierOffsetHz, Single(want.carrierOffsetHz)) << i;
    EXPECT_EQ(got.dopplerSpreadHz, Single(want.dopplerSpreadHz)) << i;
    EXPECT_EQ(got.state, want.state) << i;
    ASSERT_EQ(got.taps.size(), 62u);
    // The quantum comes from the noise power as written, not as read back.
    const double quantum = Quantum(want.noisePower);
    for (int k = 0; k < 62; ++k) {
        SCOPED_TRACE(std::to_string(i) + " " + std::to_string(k));
        ExpectTap(got.taps[k].re, want.taps[k].re, quantum);
        ExpectTap(got.taps[k].im, want.taps[k].im, quantum);
    }
}

TEST(ChannelRecord, WhatIsWrittenIsReadBack)
{
    // Two whole chunks and part of a third.
    const int count = 2 * CHANNEL_RECORD_CHUNK + 300;
    const auto path = TempPath("round-trip.h5");
    WriteFrames(path, count);
    ChannelRecordReader reader;
    std::string error;
    ASSERT_TRUE(OpenChannelRecordReader(reader, path, error)) << error;
    const ChannelRecordSettings want = Settings();
    EXPECT_EQ(reader.frames, count);
    EXPECT_EQ(reader.settings.sampleRateHz, want.sampleRateHz);
    EXPECT_EQ(reader.settings.carrierHz, want.carrierHz);
    EXPECT_EQ(reader.settings.tapSpacingS, want.tapSpacingS);
    EXPECT_EQ(reader.settings.framePeriodS, want.framePeriodS);
    EXPECT_EQ(reader.settings.tapCount, want.tapCount);
    EXPECT_EQ(reader.settings.pulseCentre, want.pulseCentre);
    EXPECT_EQ(reader.settings.systemPulse, want.systemPulse);
    EXPECT_EQ(reader.settings.producer, want.producer);
    // The times of all frames are there as soon as the reader is open.
    ASSERT_EQ(reader.utcSeconds.size(), static_cast<size_t>(count));
    EXPECT_EQ(reader.utcSeconds[count - 1], Frame(count - 1, 62).utcSeconds);
    std::vector<ChannelFrame> frames;
    // A run across a chunk's edge, and the very last frames.
    ASSERT_TRUE(ReadChannelFrames(reader, CHANNEL_RECORD_CHUNK - 5, 10, frames, error)) << error;
    // Rounded taps: the error is over 40 dB under the noise, not nothing.
    EXPECT_NE(frames[2].taps[0].re, Single(Frame(CHANNEL_RECORD_CHUNK - 3, 62).taps[0].re));
    ASSERT_EQ(frames.size(), 10u);
    for (int i = 0; i < 10; ++i)
        ExpectFrame(frames[i], CHANNEL_RECORD_CHUNK - 5 + i);
    ASSERT_TRUE(ReadChannelFrames(reader, count - 3, 3, frames, error)) << error;
    ExpectFrame(frames[2], count - 1);
    // Asking for one frame past the end fails, and the error gives the frame count.
    EXPECT_FALSE(ReadChannelFrames(reader, count - 3, 4, frames, error));
    EXPECT_NE(error.find("beyond the " + std::to_string(count) + " frames"), std::string::npos) << error;
    CloseChannelRecordReader(reader);
}

// Rewrites the root's format_version attribute.
void SetVersion(const std::filesystem::path& path, std::int32_t version)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t attribute = H5Aopen(file, "format_version", H5P_DEFAULT);
    ASSERT_GE(attribute, 0);
    // Overwrites the attribute with a 32-bit integer in place.
    H5Awrite(attribute, H5T_NATIVE_INT32, &version);
    H5Aclose(attribute);
    H5Fclose(file);
}

void ExpectRefused(const std::filesystem::path& path, const std::string& words)
{
    ChannelRecordReader reader;
    std::string error;
    EXPECT_FALSE(OpenChannelRecordReader(reader, path, error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find(words), std::string::npos) << error;
    // The message must be a single line, with no newline.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(ChannelRecord, AnotherVersionIsRefusedByName)
{
    const auto path = TempPath("version.h5");
    WriteFrames(path, 10);
    SetVersion(path, CHANNEL_RECORD_VERSION + 1);
    // The words expect 2 here, which pins CHANNEL_RECORD_VERSION to 1.
    ExpectRefused(path, "format version 2; this program reads version 1");
}

TEST(ChannelRecord, OtherFilesAreRefused)
{
    const auto plain = TempPath("plain.h5");
    // A valid HDF5 file with nothing in it.
    const hid_t file = H5Fcreate(plain.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    H5Fclose(file);
    ExpectRefused(plain, "not a channel recording (no format attribute");
    const auto text = TempPath("text.h5");
    std::ofstream(text) << "time,snr\n";
    ExpectRefused(text, "not a channel recording (not an HDF5 file");
    // TempPath makes only the folder, so this file never exists.
    ExpectRefused(TempPath("missing.h5"), "no such file");
}

TEST(ChannelRecord, AFileCutShortIsRefused)
{
    const auto path = TempPath("cut.h5");
    WriteFrames(path, CHANNEL_RECORD_CHUNK + 10);
    const auto size = std::filesystem::file_size(path);
    // Keeps 90 %, 50 % and 1 % of the file.
    for (const double keep : {0.9, 0.5, 0.01}) {
        const auto cut = TempPath("cut-short.h5");
        std::filesystem::copy_file(path, cut, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(cut, static_cast<std::uintmax_t>(size * keep));
        ChannelRecordReader reader;
        std::string error;
        bool read = OpenChannelRecordReader(reader, cut, error);
        std::vector<ChannelFrame> frames;
        // A short file may fail at opening or only when all its frames are read; either way the
        // error must say "cut short".
        if (read)
            read = ReadChannelFrames(reader, 0, reader.frames, frames, error);
        CloseChannelRecordReader(reader);
        EXPECT_FALSE(read) << keep;
        EXPECT_NE(error.find(cut.string()), std::string::npos) << error;
        EXPECT_NE(error.find("cut short"), std::string::npos) << keep << ": " << error;
    }
}

TEST(ChannelRecord, AWriterThatDiesLeavesItsFlushedChunks)
{
    const auto path = TempPath("died.h5");
    // The child writes and never closes, as a killed run would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ChannelRecordWriter writer;
        std::string error;
        if (!OpenChannelRecordWriter(writer, path, Settings(), error))
            ::_exit(3);
        for (int i = 0; i < 2 * CHANNEL_RECORD_CHUNK + 100; ++i)
            if (!AppendChannelFrame(writer, Frame(i, 62), error))
                ::_exit(4);
        ::_exit(0);  // no close: as a run killed outright
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means every append in the child succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ChannelRecordReader reader;
    std::string error;
    ASSERT_TRUE(OpenChannelRecordReader(reader, path, error)) << error;
    // Only the two full chunks survive; the last 100 frames were never flushed.
    EXPECT_EQ(reader.frames, 2 * CHANNEL_RECORD_CHUNK);
    std::vector<ChannelFrame> frames;
    ASSERT_TRUE(ReadChannelFrames(reader, reader.frames - 1, 1, frames, error)) << error;
    ExpectFrame(frames[0], 2 * CHANNEL_RECORD_CHUNK - 1);
    CloseChannelRecordReader(reader);
}

TEST(ChannelRecord, AnUnwritablePlaceIsOneLine)
{
    ChannelRecordWriter writer;
    std::string error;
    // The folder is at the root and absent, so the file cannot be created.
    const std::string path = "/nonexistent-folder/x.h5";
    EXPECT_FALSE(OpenChannelRecordWriter(writer, path, Settings(), error));
    EXPECT_NE(error.find("cannot write " + path), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
