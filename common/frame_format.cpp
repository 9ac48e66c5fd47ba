/*
 * Builds the transmitted symbol stream: a fixed preamble, then message bits sent as signs (±1)
 * multiplying an 8-PSK scrambling sequence. The message is cut into 18-character blocks, each
 * followed by its CRC-16 as four hex digits, and the bytes of the result become a '0'/'1' string.
 * InitSymbolStream must run before NextSymbol. After that, each NextSymbol call advances the frame
 * counter and, past the preamble, the data counter, which carries on across frames.
 */
#include "common/frame_format.h"

#include <cstdio>

const double PREAMBLE[PREAMBLE_LENGTH] = {
    +1, -1, +1, -1, -1, +1, +1, -1, -1, -1, -1, -1, +1, +1, +1, -1, -1, +1, -1, -1, -1, +1, -1, +1, -1, +1, +1,
    +1, +1, -1, +1, +1, -1, +1, -1, -1, +1, +1, -1, -1, -1, -1, -1, +1, +1, +1, -1, -1, +1, -1, -1, -1, +1, -1,
    +1, -1, +1, +1, +1, +1, -1, +1, +1, -1, +1, -1, -1, +1, +1, -1, -1, -1, -1, -1, +1, +1, +1, -1, -1, +1,
};

const Complex PSK8_POINTS[8] = {
    {1.0, 0.0},  {0.707107, 0.707107},   {0.0, 1.0},  {-0.707107, 0.707107},
    {-1.0, 0.0}, {-0.707107, -0.707107}, {0.0, -1.0}, {0.707107, -0.707107},
};

const Complex BPSK_POINTS[2] = {{1.0, 0.0}, {-1.0, 0.0}};

namespace {

// Table entry for one byte value: eight shift steps of the reflected CRC, XORing in 0xA001
// whenever the bit shifted out is 1.
constexpr std::uint16_t CrcEntry(unsigned index)
{
    std::uint16_t crc = static_cast<std::uint16_t>(index);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(crc >> 1);
    return crc;
}

// One step of the 9-bit scrambler register: feedback bit 0 XOR bit 4 into bit 8.
unsigned StepScrambler(unsigned reg)
{
    unsigned feedback = (reg ^ (reg >> 4)) & 1u;
    reg >>= 1;
    if (feedback)
        reg |= 0x100u;
    return reg;
}

}  // namespace

// Filled at compile time by CrcEntry; ROW expands to the eight consecutive entries starting at n,
// and 32 rows give the 256.
const std::uint16_t CRC_TABLE[256] = {
#define ROW(n)                                                                                                         \
    CrcEntry(n), CrcEntry(n + 1), CrcEntry(n + 2), CrcEntry(n + 3), CrcEntry(n + 4), CrcEntry(n + 5), CrcEntry(n + 6), \
        CrcEntry(n + 7)
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),  ROW(64),  ROW(72),  ROW(80),
    ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168),
    ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

void BuildScrambler(Scrambler& scrambler)
{
    // The register starts with all nine bits set. Each symbol takes the low three bits as its
    // 8-PSK index, then the register advances three steps, so the next value is drawn from bits
    // the previous one did not use.
    unsigned reg = 0x1FF;
    for (int i = 0; i < SCRAMBLER_LENGTH; ++i) {
        scrambler.values[i] = static_cast<int>(reg & 7u);
        scrambler.points[i] = PSK8_POINTS[scrambler.values[i]];
        for (int step = 0; step < 3; ++step)
            reg = StepScrambler(reg);
    }
    scrambler.values[SCRAMBLER_LENGTH] = 0;
    scrambler.points[SCRAMBLER_LENGTH] = {0.0, 0.0};
    scrambler.finalRegister = reg;
}

std::uint16_t BlockCrc(const unsigned char* bytes, std::size_t length, std::uint16_t initial)
{
    std::uint16_t crc = initial;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ CRC_TABLE[(crc ^ bytes[i]) & 0xFFu]);
    return crc;
}

std::string CrcDigits(std::uint16_t crc)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(crc));
    return digits;
}

std::string BuildMessageBlocks(const std::string& messageText)
{
    std::string padded = messageText;
    // At least one space is always added: a 5-character text gets 13 and an 18-character text a
    // whole extra block of 18, giving 36 characters.
    padded.append(BLOCK_CHARS - padded.size() % BLOCK_CHARS, ' ');
    std::string blocks;
    for (std::size_t start = 0; start < padded.size(); start += BLOCK_CHARS) {
        std::string block = padded.substr(start, BLOCK_CHARS);
        // Each block's CRC starts afresh from 0xFFFF, so every block can be checked on its own.
        auto crc = BlockCrc(reinterpret_cast<const unsigned char*>(block.data()), block.size(), 0xFFFF);
        blocks += block + CrcDigits(crc);
    }
    return blocks;
}

std::string BuildBitString(const std::string& blockString)
{
    std::string bits;
    bits.reserve(blockString.size() * 8);
    // Example: 'A' (0x41) becomes "01000001".
    for (unsigned char c : blockString)
        for (int bit = 7; bit >= 0; --bit)
            bits += ((c >> bit) & 1u) ? '1' : '0';
    return bits;
}

std::string InitSymbolStream(SymbolStream& stream, const std::string& messageText)
{
    BuildScrambler(stream.scrambler);
    std::string blocks = BuildMessageBlocks(messageText);
    stream.bitString = BuildBitString(blocks);
    stream.frameCounter = 0;
    stream.dataCounter = 0;
    return blocks;
}

Complex NextDataSymbol(SymbolStream& stream)
{
    const int length = static_cast<int>(stream.bitString.size());
    // Each block is 22 bytes, so a non-empty bit string is a multiple of 176 bits; the period then
    // equals its length and the scrambler index j restarts with each period.
    const int dataPeriod = length < SCRAMBLER_LENGTH ? SCRAMBLER_LENGTH : length;
    // Bit numbers run from 1; number 0 does not exist and sends 0.
    const int bitNumber = stream.dataCounter % dataPeriod;
    int bit = 0;
    // Traced with 176 bits: counter 0 sends bit value 0, counter 1 sends bitString[0] and counter
    // 175 sends bitString[174].
    if (bitNumber >= 1 && bitNumber <= length)
        bit = stream.bitString[static_cast<std::size_t>(bitNumber - 1)] == '1' ? 1 : 0;
    const int j = stream.dataCounter % SCRAMBLER_LENGTH;
    // Bit 1 negates the scrambler point; bit 0 sends it unchanged.
    Complex symbol = Mul(BPSK_POINTS[bit], stream.scrambler.points[j]);
    if (++stream.dataCounter > dataPeriod - 1)
        stream.dataCounter = 0;
    return symbol;
}

Complex NextSymbol(SymbolStream& stream)
{
    // The counter is advanced before use, so the first call after InitSymbolStream produces
    // position 1, not 0. Positions 0 to 79 are preamble and 80 to 255 carry the 176 data symbols.
    if (++stream.frameCounter > FRAME_LENGTH - 1)
        stream.frameCounter = 0;
    if (stream.frameCounter < PREAMBLE_LENGTH)
        return {PREAMBLE[stream.frameCounter], 0.0};
    return NextDataSymbol(stream);
}
