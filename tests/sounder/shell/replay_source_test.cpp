// A recording cut into capture buffers as a sound card delivers them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "replay_source.h"
#include "wav_file.h"

namespace {

TEST(ReplaySource, BuffersFallDueEvery1024Samples)
{
    struct Case { double seconds; std::int32_t rate; std::int64_t due; };
    const Case cases[] = {
        {0.0, 9600, 0},  {-1.0, 9600, 0}, {0.1066, 9600, 0}, {1024.0 / 9600.0 + 1e-9, 9600, 1},
        {1.0, 9600, 9},  {60.0, 9600, 562}, {1.0, 48000, 46}, {1.0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuffersDueAfter(c.seconds, c.rate), c.due) << c.seconds << " s at " << c.rate;
    }
}

TEST(ReplaySource, DeliversWholeBuffersThenThePartialLastOne)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "replay_source_test.wav";
    std::vector<std::int16_t> samples(2500);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i * 7 - 9000);
    }
    std::string error;
    ASSERT_TRUE(WriteWavMono16(path.string(), 9600, samples, error)) << error;
    ReplaySource source;
    ASSERT_TRUE(OpenReplaySource(source, path.string(), 9600, error)) << error;
    // 2500 samples give two whole 1024-sample buffers of 2048 bytes, then 452 samples as 904
    // bytes, then an empty read.
    const std::size_t expectedBytes[] = {2048, 2048, 2 * (2500 - 2048), 0};
    std::size_t sample = 0;
    for (std::size_t expected : expectedBytes) {
        const std::size_t recorded = NextReplayBuffer(source);
        ASSERT_EQ(recorded, expected);
        for (std::size_t i = 0; i < CAPTURE_BUFFER_SAMPLES; ++i) {
            // Samples are 16-bit little-endian; past the recorded bytes the buffer must read zero.
            const auto value = static_cast<std::int16_t>(source.buffer[2 * i] | (source.buffer[2 * i + 1] << 8));
            EXPECT_EQ(value, 2 * i < recorded ? samples[sample + i] : 0) << "sample " << sample + i;
        }
        sample += recorded / 2;
    }
    // The empty read at the end is not counted as delivered.
    EXPECT_EQ(source.buffersDelivered, 3);
    CloseReplaySource(source);
    std::filesystem::remove(path);

    ReplaySource missing;
    EXPECT_FALSE(OpenReplaySource(missing, "/nonexistent/x.wav", 9600, error));
    // The error names the file that could not be opened.
    EXPECT_NE(error.find("x.wav"), std::string::npos) << error;
}

}  // namespace
