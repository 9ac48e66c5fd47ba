/*
 * Pins the frame format: the preamble against a 5-bit shift register, the scrambler and CRC
 * against known values, and message text against its 22-character blocks and 176-bit strings.
 * CheckStream builds each expected symbol from the preamble, the scrambler and ExpectedBit and
 * compares it with NextSymbol, frame after frame, as the stream cycles through the message's
 * blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/frame_format.h"

TEST(FrameFormat, PreambleIsTheShiftRegisterSequenceRepeatedEvery31)
{
    // 5-bit register, feedback bit 0 XOR bit 2 into bit 4, started at 11010.
    unsigned reg = 0b11010;
    // Traced from 11010: bit 0 is 0, so PREAMBLE[0] is +1; the feedback is 0 XOR 0, giving 01101,
    // so PREAMBLE[1] is −1.
    for (int p = 0; p < PREAMBLE_PERIOD; ++p) {
        const double expected = (reg & 1u) ? -1.0 : 1.0;
        EXPECT_EQ(PREAMBLE[p], expected) << p;
        const unsigned feedback = (reg ^ (reg >> 2)) & 1u;
        reg = (reg >> 1) | (feedback << 4);
    }
    for (int p = 0; p < PREAMBLE_LENGTH; ++p)
        EXPECT_EQ(PREAMBLE[p], PREAMBLE[p % PREAMBLE_PERIOD]) << p;
}

TEST(FrameFormat, ScramblerKnownValues)
{
    Scrambler s;
    BuildScrambler(s);
    const int first[] = {7, 7, 7, 0, 4, 7, 6, 7, 0, 5, 3, 6, 4, 0, 4, 4,
                         2, 6, 5, 5, 0, 7, 1, 7, 3, 6, 6, 0, 5, 2, 2, 4};
    const int last[] = {7, 6, 6, 4, 5, 0, 6, 5, 7, 0, 6, 7, 7, 1, 0, 7};
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(s.values[i], first[i]) << i;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(s.values[160 + i], last[i]) << i;
    EXPECT_EQ(s.finalRegister, 0x07Du);
    EXPECT_EQ(s.points[176], (Complex{0, 0}));
    for (int i = 0; i < SCRAMBLER_LENGTH; ++i)
        EXPECT_EQ(s.points[i], PSK8_POINTS[s.values[i]]);
    EXPECT_EQ(PSK8_POINTS[3], (Complex{-0.707107, 0.707107}));
}

TEST(FrameFormat, CrcKnownAnswers)
{
    EXPECT_EQ(CRC_TABLE[0], 0x0000);
    EXPECT_EQ(CRC_TABLE[1], 0xC0C1);
    EXPECT_EQ(CRC_TABLE[2], 0xC181);
    EXPECT_EQ(CRC_TABLE[3], 0x0140);
    EXPECT_EQ(CRC_TABLE[4], 0xC301);
    const std::string check = "123456789";
    // This is a known answer over the check string "123456789" with the CRC started at 0xFFFF.
    // CrcDigits must keep the leading zero and write uppercase hex.
    EXPECT_EQ(BlockCrc(reinterpret_cast<const unsigned char*>(check.data()), check.size(), 0xFFFF), 0x4B37);
    EXPECT_EQ(CrcDigits(0x0A1F), "0A1F");
}

TEST(FrameFormat, MessageBlocks)
{
    const std::string spaces(18, ' ');
    // A block is 18 message characters padded with spaces plus 4 CRC digits, 22 in all. An empty
    // message still yields one block, so 44 characters means two blocks, and a 19th character
    // starts the second block.
    EXPECT_EQ(BuildMessageBlocks(""), spaces + "1F01");
    EXPECT_EQ(BuildMessageBlocks("TEST"), "TEST" + std::string(14, ' ') + "8870");
    const std::string eighteen = "ABCDEFGHIJKLMNOPQR";
    const std::string two = BuildMessageBlocks(eighteen);
    ASSERT_EQ(two.size(), 44u);
    EXPECT_EQ(two.substr(22), spaces + "1F01");
    const std::string nineteen = BuildMessageBlocks(eighteen + "S");
    ASSERT_EQ(nineteen.size(), 44u);
    EXPECT_EQ(nineteen.substr(22, 18), "S" + std::string(17, ' '));

    // Each of the 22 characters becomes eight bits, most significant first: 'T' is 0x54, 01010100,
    // and 22 × 8 gives 176.
    const std::string bits = BuildBitString(BuildMessageBlocks("TEST"));
    ASSERT_EQ(bits.size(), 176u);
    EXPECT_EQ(bits.substr(0, 8), "01010100");
    EXPECT_EQ(BuildBitString("\xC3"), "11000011");  // bytes of 128 and above as their eight bits
}

namespace {

// The bit the stream should send at data position p of frame f: block f mod k,
// bit number 176 (f mod k) + p, where bit number 0 sends 0.
int ExpectedBit(const std::string& bits, int frame, int position)
{
    const int blocks = static_cast<int>(bits.size()) / 176;
    // With two blocks, frame 3 at data position 5 is block 1, bit number 181, read from bits[180].
    // Frame 0 at position 0 is bit number 0.
    const int number = 176 * (frame % blocks) + position;
    return number == 0 ? 0 : bits[number - 1] - '0';
}

void CheckStream(const std::string& message, int frames)
{
    SymbolStream stream;
    InitSymbolStream(stream, message);
    const std::string bits = stream.bitString;
    // The first symbol after start is frame position 1.
    for (int f = 0; f < frames; ++f) {
        for (int p = (f == 0 ? 1 : 0); p < FRAME_LENGTH; ++p) {
            const Complex symbol = NextSymbol(stream);
            ASSERT_EQ(stream.frameCounter, p);
            if (p < PREAMBLE_LENGTH) {
                ASSERT_EQ(symbol, (Complex{PREAMBLE[p], 0.0}));
                continue;
            }
            const int d = p - PREAMBLE_LENGTH;
            // A bit of 1 adds 4 to the scrambler's value modulo 8, so a value of 7 sending 1
            // selects point 3.
            const int value = (stream.scrambler.values[d] + 4 * ExpectedBit(bits, f, d)) % 8;
            ASSERT_NEAR(symbol.re, PSK8_POINTS[value].re, 1e-15) << "frame " << f << " position " << p;
            ASSERT_NEAR(symbol.im, PSK8_POINTS[value].im, 1e-15) << "frame " << f << " position " << p;
            ASSERT_NEAR(std::hypot(symbol.re, symbol.im), 1.0, 3.1e-7);  // 0.707107 is within 3e-7 of 1/√2
        }
    }
}

}  // namespace

TEST(FrameFormat, SymbolStreamCarriesEachBlockInTurn)
{
    CheckStream("TEST", 3);
    CheckStream("", 2);
    CheckStream("ABCDEFGHIJKLMNOPQR", 5);  // two blocks, data period 352
    CheckStream("A LONGER STATION MESSAGE OF 3 BLOCKS!", 7);
}

TEST(FrameFormat, FirstDataSymbolSendsBitZeroAndDataPeriodWraps)
{
    SymbolStream stream;
    InitSymbolStream(stream, "ABCDEFGHIJKLMNOPQR");
    // Init already took position 0, so these calls finish the preamble. The next symbol is data
    // position 0, which sends bit 0 as 0 and is therefore the bare scrambler point.
    for (int i = 1; i < PREAMBLE_LENGTH; ++i)
        NextSymbol(stream);
    EXPECT_EQ(NextSymbol(stream), stream.scrambler.points[0]);  // bit 0
    // With two blocks the data counter runs over 352 positions, so 1 + 351 symbols bring it back
    // to 0.
    for (int i = 0; i < 351; ++i)
        NextDataSymbol(stream);
    EXPECT_EQ(stream.dataCounter, 0);
}
