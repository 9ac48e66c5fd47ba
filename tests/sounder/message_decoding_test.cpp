#include <gtest/gtest.h>

#include <memory>

#include "common/frame_format.h"
#include "sounder/dsp/message_decoding.h"

namespace {

// The decisions a clean frame of `message` gives: bits 1 to 175 as sent, the 176th always 1.
std::vector<std::int32_t> CleanDecisions(const std::string& message)
{
    const std::string bits = BuildBitString(BuildMessageBlocks(message));
    std::vector<std::int32_t> d(177, 0);
    for (int b = 1; b <= 176; ++b)
        d[b] = bits[static_cast<std::size_t>(b - 1)] - '0';
    d[176] = 1;
    return d;
}

// Decisions that spell `codes` (22 characters), most significant bit first.
std::vector<std::int32_t> DecisionsOf(const std::vector<int>& codes)
{
    std::vector<std::int32_t> d(177, 0);
    for (std::size_t c = 0; c < codes.size(); ++c)
        for (int k = 0; k < 8; ++k)
            d[8 * c + 1 + k] = (codes[c] >> (7 - k)) & 1;
    return d;
}

}  // namespace

TEST(MessageDecoding, CleanTestFrame)
{
    struct Case {
        int crc;
        std::string box;
    } cases[] = {{1, "TEST" + std::string(14, ' ')}, {-1, "TEST" + std::string(14, ' ') + "8871"}};
    for (const Case& c : cases) {
        MessageDecoder decoder;
        std::string box = "old";
        EXPECT_TRUE(DecodeMessage(decoder, CleanDecisions("TEST").data(), 1, c.crc, box));
        EXPECT_EQ(box, c.box);
    }
}

TEST(MessageDecoding, OneWrongBitFailsTheCheckAndKeepsTheBox)
{
    for (int wrong : {1, 8, 60, 144, 150, 168}) {
        MessageDecoder decoder;
        std::string box = "previous";
        std::vector<std::int32_t> d = CleanDecisions("TEST");
        d[wrong] ^= 1;
        EXPECT_FALSE(DecodeMessage(decoder, d.data(), 1, 1, box)) << wrong;
        EXPECT_EQ(box, "previous");
    }
    // The 176th bit is not checked: it is never on the air.
    MessageDecoder decoder;
    std::string box;
    std::vector<std::int32_t> d = CleanDecisions("TEST");
    d[176] = 0;
    EXPECT_TRUE(DecodeMessage(decoder, d.data(), 1, 1, box));
}

TEST(MessageDecoding, TheSentBitsOfTheFourthCheckDigitAreCompared)
{
    for (int wrong = 169; wrong <= 175; ++wrong) {
        MessageDecoder decoder;
        std::string box = "previous";
        std::vector<std::int32_t> d = CleanDecisions("TEST");
        d[wrong] ^= 1;
        EXPECT_FALSE(DecodeMessage(decoder, d.data(), 1, 1, box)) << wrong;
        EXPECT_EQ(box, "previous");
    }
    // Every pair of wrong bits among the 144 of the characters. With three
    // digits alone 54 pairs of the 10,296 kept the check value whatever the
    // message; with the fourth digit's seven sent bits, only those that turn
    // it into its neighbour in the last bit ('0'/'1', 'D'/'E', ...) pass.
    struct Case {
        const char* message;
        int passed;                       // counted by a plain CRC-16 over every pair
    } cases[] = {{"TEST", 0}, {"A", 8}};  // check digits 8870 and FD4E
    for (const Case& c : cases) {
        int passed = 0, pairs = 0;
        for (int a = 1; a <= 144; ++a)
            for (int b = a + 1; b <= 144; ++b) {
                MessageDecoder decoder;
                std::string box;
                std::vector<std::int32_t> d = CleanDecisions(c.message);
                d[a] ^= 1;
                d[b] ^= 1;
                passed += DecodeMessage(decoder, d.data(), 1, 1, box) ? 1 : 0;
                ++pairs;
            }
        EXPECT_EQ(pairs, 10296);
        EXPECT_EQ(passed, c.passed) << c.message;
    }
}

TEST(MessageDecoding, AveragedBitTurnsAfterTheStatedNumberOfFrames)
{
    // Bit 2 is 0x40 of the first character: "@" when it reads 1, an empty box when 0.
    struct Case {
        int frames;
        int firstOne;  // 1 − 0.9⁶ = 0.469, 1 − 0.9⁷ = 0.522; 1 − 0.99⁶⁸ = 0.495, 1 − 0.99⁶⁹ = 0.50016
    } cases[] = {{1, 1}, {10, 7}, {100, 69}};
    for (const Case& c : cases) {
        MessageDecoder decoder;
        std::string box;
        const std::vector<std::int32_t> zeros = DecisionsOf({0});
        const std::vector<std::int32_t> ones = DecisionsOf({0x40});
        for (int f = 0; f < 300; ++f)
            DecodeMessage(decoder, zeros.data(), c.frames, -1, box);
        EXPECT_EQ(box, "");
        int frame = 0;
        while (box != "@" && frame < 1000) {
            ++frame;
            DecodeMessage(decoder, ones.data(), c.frames, -1, box);
        }
        EXPECT_EQ(frame, c.firstOne) << c.frames;
    }
}

TEST(MessageDecoding, UnprintableCodesEndTheShownText)
{
    struct Case {
        int code;
        std::string box;
    } cases[] = {{128, "AB\x80"
                       "C"},
                 {129, "AB"},
                 {31, "AB"},
                 {32, "AB C"},
                 {255, "AB"}};
    for (const Case& c : cases) {
        std::vector<int> codes(22, 'D');
        codes[0] = 'A', codes[1] = 'B', codes[2] = c.code, codes[3] = 'C', codes[4] = 0;
        MessageDecoder decoder;
        std::string box;
        DecodeMessage(decoder, DecisionsOf(codes).data(), 1, -1, box);
        EXPECT_EQ(box, c.box) << c.code;
    }
}
