#include "common/stanag4285_frame.h"

// The standard's data rates: 75 to 600 bit/s BPSK with a rate-1/2 code
// repeated down to the rate, 1200 QPSK and 2400 8-PSK coded, and three
// uncoded rates, one per constellation (128 data symbols in 106.7 ms carry
// 1200 symbols/s).
const Stanag4285Mode STANAG4285_MODES[9] = {
    {"75", 75, 1, true},       {"150", 150, 1, true},     {"300", 300, 1, true},
    {"600", 600, 1, true},     {"1200", 1200, 2, true},   {"2400", 2400, 3, true},
    {"1200u", 1200, 1, false}, {"2400u", 2400, 2, false}, {"3600u", 3600, 3, false},
};

FrameSection SectionAt(int position)
{
    if (position < PREAMBLE_LENGTH)
        return FrameSection::Preamble;
    const int inSection = (position - PREAMBLE_LENGTH) % PROBE_SPACING;
    return inSection < DATA_SECTION_LENGTH ? FrameSection::Data : FrameSection::Probe;
}

Complex KnownSymbolAt(const Scrambler& scrambler, int position)
{
    switch (SectionAt(position)) {
    case FrameSection::Preamble: return {PREAMBLE[position], 0.0};
    case FrameSection::Probe: return scrambler.points[position - PREAMBLE_LENGTH];
    case FrameSection::Data: break;
    }
    return {0.0, 0.0};
}

const Stanag4285Mode* FindStanag4285Mode(const std::string& name)
{
    for (const Stanag4285Mode& mode : STANAG4285_MODES)
        if (name == mode.name)
            return &mode;
    return nullptr;
}

std::string Stanag4285ModeNames()
{
    std::string names;
    for (const Stanag4285Mode& mode : STANAG4285_MODES)
        names += (names.empty() ? "" : ", ") + std::string(mode.name);
    return names;
}

int DataPhase(unsigned bits, int bitsPerSymbol)
{
    // Gray code g = b ^ (b >> 1) read backwards: phase k carries the bits whose
    // Gray code is k, so phases 45° (or 90°, 180°) apart differ in one bit.
    unsigned k = bits;
    for (unsigned shift = 1; shift < 3; ++shift)
        k ^= bits >> shift;
    k &= (1u << bitsPerSymbol) - 1u;
    return static_cast<int>(k) << (3 - bitsPerSymbol);
}

void InitStanag4285Source(Stanag4285Source& source, const Stanag4285Mode& mode, std::uint64_t seed,
                          std::vector<unsigned char> data)
{
    BuildScrambler(source.scrambler);
    source.bitsPerSymbol = mode.bitsPerSymbol;
    source.position = 0;
    source.data = std::move(data);
    source.nextBit = 0;
    source.random.seed(seed);
}

namespace {

unsigned NextBit(Stanag4285Source& source)
{
    if (source.data.empty())
        return static_cast<unsigned>(source.random() >> 63);
    const std::size_t byte = source.nextBit / 8;
    const unsigned bit = (source.data[byte] >> (7 - source.nextBit % 8)) & 1u;
    source.nextBit = (source.nextBit + 1) % (8 * source.data.size());
    return bit;
}

}  // namespace

Complex NextStanag4285Symbol(Stanag4285Source& source)
{
    const int position = source.position;
    source.position = (position + 1) % FRAME_LENGTH;
    if (SectionAt(position) != FrameSection::Data)
        return KnownSymbolAt(source.scrambler, position);
    unsigned bits = 0;
    for (int b = 0; b < source.bitsPerSymbol; ++b)
        bits = (bits << 1) | NextBit(source);
    const int phase = DataPhase(bits, source.bitsPerSymbol);
    return PSK8_POINTS[(phase + source.scrambler.values[position - PREAMBLE_LENGTH]) % 8];
}
