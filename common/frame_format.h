#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "common/complex.h"

// The on-air frame: 256 symbols, an 80-symbol preamble of period 31, then 176
// data symbols, one message bit each, sign-modulated onto an 8-PSK scrambler.
inline constexpr int FRAME_LENGTH = 256;
inline constexpr int PREAMBLE_LENGTH = 80;
inline constexpr int PREAMBLE_PERIOD = 31;
inline constexpr int SCRAMBLER_LENGTH = 176;
inline constexpr int BLOCK_CHARS = 18;
inline constexpr int CRC_DIGITS = 4;
inline constexpr int BLOCK_BITS = 8 * (BLOCK_CHARS + CRC_DIGITS);  // 176

// +1 / -1, position 0 first; 31-periodic.
extern const double PREAMBLE[PREAMBLE_LENGTH];
// Point s at s × 45°; the diagonal component is 0.707107 exactly.
extern const Complex PSK8_POINTS[8];
// Bit 0 → (1, 0), bit 1 → (-1, 0).
extern const Complex BPSK_POINTS[2];

// The scrambling sequence. Entry SCRAMBLER_LENGTH (176) of both tables is
// zero: the receiver's 176th decision falls on the next frame's first
// preamble symbol and must slice against (0, 0).
struct Scrambler {
    int values[SCRAMBLER_LENGTH + 1] = {};      // 0 to 7
    Complex points[SCRAMBLER_LENGTH + 1] = {};  // PSK8_POINTS[values[i]]
    unsigned finalRegister = 0;                 // 9-bit register after the 176th value
};

void BuildScrambler(Scrambler& scrambler);

// CRC-16, reflected polynomial 0xA001, table driven, no final inversion
// (with initial 0xFFFF: CRC-16/MODBUS, "123456789" → 0x4B37).
std::uint16_t BlockCrc(const unsigned char* bytes, std::size_t length, std::uint16_t initial);
extern const std::uint16_t CRC_TABLE[256];

// Message padded with 1 to 18 spaces to whole blocks of 18, each block
// followed by its CRC as four upper-case hex digits.
std::string BuildMessageBlocks(const std::string& messageText);
// Four upper-case hexadecimal digits, leading zeros kept.
std::string CrcDigits(std::uint16_t crc);
// '0'/'1' per bit, most significant bit of each byte first.
std::string BuildBitString(const std::string& blockString);

// The endless symbol stream. Counters start at zero with the program and are
// never reset, not even when the transmitter is switched off and on.
struct SymbolStream {
    Scrambler scrambler;
    std::string bitString;
    int frameCounter = 0;  // frame position of the symbol last produced, 0 to 255
    int dataCounter = 0;   // next data symbol within the data period
};

// Builds the scrambler, the message blocks and the bit string; returns the
// block string the beacon shows at start-up.
std::string InitSymbolStream(SymbolStream& stream, const std::string& messageText);
Complex NextSymbol(SymbolStream& stream);
Complex NextDataSymbol(SymbolStream& stream);
