// The STANAG 4285 frame as the generator sends it, against recipes written
// here from the standard's description: the sections, the preamble's shift
// register, the scrambler's register over data and probes, the modes'
// constellations and given data carried bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "common/stanag4285_frame.h"

namespace {

// The phase number 0 to 7 of a PSK point.
int PhaseOf(Complex z)
{
    const double turns = std::atan2(z.im, z.re) / (2 * M_PI);
    return static_cast<int>(std::lround(turns * 8 + 8)) % 8;
}

// The scrambling values from the register as the standard draws it: nine
// stages, all ones at the frame's first data symbol, x^9 + x^4 + 1; each
// symbol takes the three stages nearest the output, then shifts three times.
std::vector<int> ScramblingRecipe(int count)
{
    int stage[9];
    for (int& s : stage)
        s = 1;
    std::vector<int> values;
    for (int n = 0; n < count; ++n) {
        values.push_back(stage[0] + 2 * stage[1] + 4 * stage[2]);
        for (int shift = 0; shift < 3; ++shift) {
            const int feedback = stage[0] ^ stage[4];
            for (int i = 0; i < 8; ++i)
                stage[i] = stage[i + 1];
            stage[8] = feedback;
        }
    }
    return values;
}

std::vector<Complex> Symbols(Stanag4285Source& source, int count)
{
    std::vector<Complex> symbols;
    for (int i = 0; i < count; ++i)
        symbols.push_back(NextStanag4285Symbol(source));
    return symbols;
}

}  // namespace

TEST(Stanag4285Frame, SectionsOfTheFrame)
{
    int preamble = 0, data = 0, probe = 0;
    for (int p = 0; p < FRAME_LENGTH; ++p) {
        const FrameSection section = SectionAt(p);
        preamble += section == FrameSection::Preamble;
        data += section == FrameSection::Data;
        probe += section == FrameSection::Probe;
    }
    EXPECT_EQ(preamble, 80);
    EXPECT_EQ(data, 4 * 32);
    EXPECT_EQ(probe, 3 * 16);
    const int starts[] = {112, 160, 208};
    for (int k = 0; k < PROBE_COUNT; ++k) {
        EXPECT_EQ(ProbeStart(k), starts[k]);
        EXPECT_EQ(SectionAt(starts[k] - 1), FrameSection::Data) << k;
        EXPECT_EQ(SectionAt(starts[k]), FrameSection::Probe) << k;
        EXPECT_EQ(SectionAt(starts[k] + 15), FrameSection::Probe) << k;
        EXPECT_EQ(SectionAt(starts[k] + 16), FrameSection::Data) << k;
    }
    EXPECT_EQ(SectionAt(80), FrameSection::Data);
    EXPECT_EQ(SectionAt(255), FrameSection::Data);
}

TEST(Stanag4285Frame, KnownSymbolsAreThePreambleAndTheScrambledProbes)
{
    Stanag4285Source source;
    InitStanag4285Source(source, *FindStanag4285Mode("2400"), 3, {});
    const std::vector<Complex> symbols = Symbols(source, 3 * FRAME_LENGTH);
    const std::vector<int> scrambling = ScramblingRecipe(SCRAMBLER_LENGTH + 40);
    EXPECT_EQ(scrambling[0], 7);
    // Within one frame the register never comes back: 511 states, 176 × 3 steps.
    EXPECT_NE(std::vector<int>(scrambling.begin(), scrambling.begin() + 40),
              std::vector<int>(scrambling.begin() + SCRAMBLER_LENGTH, scrambling.end()));
    for (int frame = 0; frame < 3; ++frame) {
        // The preamble: x^5 + x^2 + 1 started at 11010, bit 0 → phase 0, bit 1 → phase 4.
        unsigned reg = 0b11010;
        for (int p = 0; p < PREAMBLE_LENGTH; ++p) {
            const Complex s = symbols[static_cast<std::size_t>(frame * FRAME_LENGTH + p)];
            EXPECT_EQ(PhaseOf(s), (reg & 1u) ? 4 : 0) << frame << " " << p;
            reg = (reg >> 1) | (((reg ^ (reg >> 2)) & 1u) << 4);
        }
        // The probes: phase 0 scrambled, i.e. the scrambling value itself, the
        // register started afresh each frame (the sequence's period is 176).
        for (int k = 0; k < PROBE_COUNT; ++k)
            for (int i = 0; i < PROBE_LENGTH; ++i) {
                const int p = ProbeStart(k) + i;
                const Complex s = symbols[static_cast<std::size_t>(frame * FRAME_LENGTH + p)];
                EXPECT_EQ(PhaseOf(s), scrambling[static_cast<std::size_t>(p - PREAMBLE_LENGTH)]) << p;
                EXPECT_EQ(s, KnownSymbolAt(source.scrambler, p));
            }
    }
    EXPECT_EQ(KnownSymbolAt(source.scrambler, 100), (Complex{0.0, 0.0}));
}

TEST(Stanag4285Frame, EachModeUsesItsConstellation)
{
    const std::vector<int> scrambling = ScramblingRecipe(SCRAMBLER_LENGTH);
    const struct {
        const char* mode;
        std::set<int> phases;  // before scrambling
    } cases[] = {
        {"75", {0, 4}},
        {"600", {0, 4}},
        {"1200u", {0, 4}},
        {"1200", {0, 2, 4, 6}},
        {"2400u", {0, 2, 4, 6}},
        {"2400", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"3600u", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        Stanag4285Source source;
        InitStanag4285Source(source, *FindStanag4285Mode(c.mode), 11, {});
        const std::vector<Complex> symbols = Symbols(source, 8 * FRAME_LENGTH);
        std::set<int> seen;
        for (std::size_t n = 0; n < symbols.size(); ++n) {
            const int p = static_cast<int>(n % FRAME_LENGTH);
            if (SectionAt(p) == FrameSection::Data)
                seen.insert((PhaseOf(symbols[n]) - scrambling[static_cast<std::size_t>(p - PREAMBLE_LENGTH)] + 8) % 8);
        }
        EXPECT_EQ(seen, c.phases) << c.mode;
    }
    EXPECT_EQ(FindStanag4285Mode("4800"), nullptr);
}

TEST(Stanag4285Frame, GivenDataComesBackBitForBitThroughGrayCodedPhases)
{
    const std::vector<unsigned char> data = {0x4B, 0x65, 0xA5, 0xB2, 0x00, 0xFF, 0x13};
    for (const char* mode : {"1200u", "2400u", "3600u"}) {
        Stanag4285Source source;
        const int bitsPerSymbol = FindStanag4285Mode(mode)->bitsPerSymbol;
        InitStanag4285Source(source, *FindStanag4285Mode(mode), 0, data);
        const std::vector<int> scrambling = ScramblingRecipe(SCRAMBLER_LENGTH);
        std::vector<int> bits;
        const std::vector<Complex> symbols = Symbols(source, 2 * FRAME_LENGTH);
        for (std::size_t n = 0; n < symbols.size(); ++n) {
            const int p = static_cast<int>(n % FRAME_LENGTH);
            if (SectionAt(p) != FrameSection::Data)
                continue;
            const int phase = (PhaseOf(symbols[n]) - scrambling[static_cast<std::size_t>(p - PREAMBLE_LENGTH)] + 8) % 8;
            const int k = phase >> (3 - bitsPerSymbol);
            const int gray = k ^ (k >> 1);  // the bits this phase carries
            for (int b = bitsPerSymbol - 1; b >= 0; --b)
                bits.push_back((gray >> b) & 1);
        }
        ASSERT_GE(bits.size(), 8 * data.size() * 2);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            const unsigned char byte = data[(i / 8) % data.size()];
            ASSERT_EQ(bits[i], (byte >> (7 - i % 8)) & 1) << mode << " bit " << i;
        }
    }
    // Neighbouring phases differ in one bit.
    for (int bitsPerSymbol = 1; bitsPerSymbol <= 3; ++bitsPerSymbol)
        for (unsigned a = 0; a < (1u << bitsPerSymbol); ++a)
            for (unsigned b = 0; b < (1u << bitsPerSymbol); ++b) {
                const int step = 8 >> bitsPerSymbol;
                const int distance = (DataPhase(a, bitsPerSymbol) - DataPhase(b, bitsPerSymbol) + 8) % 8;
                if (distance == step || distance == 8 - step) {
                    EXPECT_EQ(__builtin_popcount(a ^ b), 1) << bitsPerSymbol << " " << a << " " << b;
                }
            }
}
