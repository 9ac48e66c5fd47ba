#pragma once

// The frame of a STANAG 4285 transmission, as the standard's modems send it:
// 256 symbols at 2400/s, the same 80-symbol preamble as our beacon's frame,
// then 176 scrambled symbols in sections of data and probes:
//   80-111 data, 112-127 probe, 128-159 data, 160-175 probe,
//   176-207 data, 208-223 probe, 224-255 data.
// Every probe symbol is phase 0 before scrambling, so a probe is the
// scrambling sequence itself at its positions: known to any receiver. Known
// symbols therefore come every 48 symbols (20 ms): the preamble, then the
// probes starting at 112, 160 and 208.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/complex.h"
#include "common/frame_format.h"

inline constexpr int DATA_SECTION_LENGTH = 32;
inline constexpr int PROBE_LENGTH = 16;
inline constexpr int PROBE_COUNT = 3;
inline constexpr int PROBE_SPACING = DATA_SECTION_LENGTH + PROBE_LENGTH;   // 48
inline constexpr int FIRST_PROBE = PREAMBLE_LENGTH + DATA_SECTION_LENGTH;  // 112

enum class FrameSection { Preamble, Data, Probe };

// The section the symbol at frame position 0 to 255 belongs to.
FrameSection SectionAt(int position);
// First frame position of probe 0, 1 or 2.
inline constexpr int ProbeStart(int probe) { return FIRST_PROBE + probe * PROBE_SPACING; }
// The transmitted symbol at a known position (preamble or probe); (0, 0) at data.
Complex KnownSymbolAt(const Scrambler& scrambler, int position);

// A data rate of the standard: bits per channel symbol (BPSK 1, QPSK 2,
// 8-PSK 3) and whether the standard codes it. The code and the interleaver
// are not built here: the channel symbols of a coded mode carry random bits,
// as coded and interleaved data look on the air.
struct Stanag4285Mode {
    const char* name;  // the user data rate; "u": uncoded
    int bitsPerSecond;
    int bitsPerSymbol;
    bool coded;
};
extern const Stanag4285Mode STANAG4285_MODES[9];
// nullptr when `name` is none of STANAG4285_MODES.
const Stanag4285Mode* FindStanag4285Mode(const std::string& name);
// "75, 150, ..., 3600u" for messages.
std::string Stanag4285ModeNames();

// Phase number 0 to 7 (× 45°) of `bits` (most significant first) on the
// mode's constellation, Gray-coded: neighbouring phases differ in one bit.
// BPSK uses phases 0 and 4, QPSK 0, 2, 4 and 6.
int DataPhase(unsigned bits, int bitsPerSymbol);

// The endless symbol stream of a transmission, from frame position 0.
struct Stanag4285Source {
    Scrambler scrambler;
    int bitsPerSymbol = 1;
    int position = 0;                 // frame position of the next symbol
    std::vector<unsigned char> data;  // the given bytes, repeated; empty: random bits
    std::size_t nextBit = 0;          // into `data`, most significant bit of each byte first
    std::mt19937_64 random;
};

void InitStanag4285Source(Stanag4285Source& source, const Stanag4285Mode& mode, std::uint64_t seed,
                          std::vector<unsigned char> data);
Complex NextStanag4285Symbol(Stanag4285Source& source);
