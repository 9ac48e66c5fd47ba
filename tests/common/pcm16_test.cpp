/*
 * Checks 16-bit sample packing: two bytes per sample, low byte first, in two's complement. Every
 * int16 value must survive a round trip, and Pcm16At reads a sample by index, counting bytes
 * beyond the given length as zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/pcm16.h"

namespace {

TEST(Pcm16, BytesAreLowFirstTwosComplement)
{
    struct Case {
        std::int16_t sample;
        unsigned char low, high;
    };
    const Case cases[] = {{0, 0x00, 0x00},      {1, 0x01, 0x00},     {-1, 0xFF, 0xFF},     {256, 0x00, 0x01},
                          {0x1234, 0x34, 0x12}, {32767, 0xFF, 0x7F}, {-32768, 0x00, 0x80}, {-2, 0xFE, 0xFF}};
    for (const Case& c : cases) {
        // The bytes are prefilled with 0xAA so that a byte the packer leaves unwritten fails the
        // check.
        unsigned char bytes[2] = {0xAA, 0xAA};
        PackPcm16(c.sample, bytes);
        EXPECT_EQ(bytes[0], c.low) << c.sample;
        EXPECT_EQ(bytes[1], c.high) << c.sample;
        EXPECT_EQ(UnpackPcm16(bytes), c.sample);
    }
}

TEST(Pcm16, EverySampleSurvivesARoundTrip)
{
    std::vector<std::int16_t> samples;
    // The counter is an int, so stepping past 32767 ends the loop instead of wrapping.
    for (int v = std::numeric_limits<std::int16_t>::min(); v <= std::numeric_limits<std::int16_t>::max(); ++v)
        samples.push_back(static_cast<std::int16_t>(v));
    std::vector<unsigned char> bytes(2 * samples.size());
    PackPcm16(samples.data(), samples.size(), bytes.data());
    std::vector<std::int16_t> back(samples.size());
    UnpackPcm16(bytes.data(), back.data(), back.size());
    EXPECT_EQ(back, samples);
    for (std::size_t i = 0; i < samples.size(); i += 997)
        EXPECT_EQ(Pcm16At(bytes.data(), bytes.size(), i), samples[i]) << i;
}

TEST(Pcm16, BytesPastTheEndReadAsZero)
{
    const unsigned char bytes[] = {0x34, 0x12, 0xFE, 0xFF, 0x7B};
    EXPECT_EQ(Pcm16At(bytes, 5, 0), 0x1234);
    EXPECT_EQ(Pcm16At(bytes, 5, 1), -2);
    // Only byte 4 (0x7B) lies inside the five bytes, so the high byte reads as 0. With a length of
    // 3, sample 1 keeps just 0xFE, giving 254.
    EXPECT_EQ(Pcm16At(bytes, 5, 2), 0x7B);  // the low byte of a sample cut short
    EXPECT_EQ(Pcm16At(bytes, 5, 3), 0);
    EXPECT_EQ(Pcm16At(bytes, 3, 1), 0xFE);
}

}  // namespace
