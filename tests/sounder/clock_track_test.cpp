// The clock fit over its window of arrivals: the sums kept per track in
// registers must give the plain per-point sums (ClockOffsetPpmPlain) bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "sounder/measure/clock_track.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Arrivals drifting at `ppm`, the strongest path hopping between `paths`
// arrivals every few blocks (runs of 1 to `longestRun` blocks), with blocks
// missed now and then; the window wraps several times.
struct Case {
    const char* name;
    int paths;
    int longestRun;
    int blocks;
};

TEST(ClockTrack, FitGivesThePlainSumsBitForBit)
{
    for (const Case& k :
         {Case{"one path", 1, 1, 4000}, Case{"two paths, long runs", 2, 300, 7000},
          Case{"four paths, hopping every block", 4, 1, 7000}, Case{"three paths, short runs", 3, 8, 9000}}) {
        SCOPED_TRACE(k.name);
        auto clock = std::make_unique<ClockTrack>();
        InitClockTrack(*clock, 9600);
        std::mt19937 random(17);
        std::uniform_int_distribution<int> pathOf(0, k.paths - 1), runOf(1, k.longestRun);
        std::uniform_real_distribution<double> snr(1.0, 3000.0), jitter(-0.002, 0.002);
        const double driftMs = 20e-6 * clock->frameMs;  // 20 ppm
        int path = 0, left = 0, compared = 0;
        for (std::int64_t block = 0; block < k.blocks; ++block) {
            if (block % 97 == 50)
                continue;  // no path found in this block
            if (--left <= 0) {
                path = pathOf(random);
                left = runOf(random);
            }
            const double arrival = std::fmod(3.0 + 1.1 * path + driftMs * static_cast<double>(block), clock->frameMs);
            AddClockPoint(*clock, block, arrival + jitter(random), snr(random));
            const double fast = ClockOffsetPpm(*clock, block), plain = ClockOffsetPpmPlain(*clock, block);
            ASSERT_TRUE(SameBits(fast, plain)) << "block " << block << ": " << fast << " against " << plain;
            compared += std::isnan(plain) ? 0 : 1;
        }
        EXPECT_GT(compared, k.blocks / 2);  // most blocks have an estimate to compare
        EXPECT_NEAR(ClockOffsetPpm(*clock, k.blocks - 1), 20.0, 1.0);
    }
}

// A path whose SNR comes out undefined (no gain over no noise) takes a track
// but has no weight: it is left out of the fit, though its track is the newest.
TEST(ClockTrack, AnUnweightedPointOnANewTrackIsLeftOut)
{
    auto with = std::make_unique<ClockTrack>(), without = std::make_unique<ClockTrack>();
    InitClockTrack(*with, 9600);
    InitClockTrack(*without, 9600);
    const double driftMs = -30e-6 * with->frameMs;
    std::int64_t block = 0;
    for (; block < 400; ++block) {
        AddClockPoint(*with, block, 5.0 + driftMs * static_cast<double>(block), 100.0);
        AddClockPoint(*without, block, 5.0 + driftMs * static_cast<double>(block), 100.0);
    }
    AddClockPoint(*with, block, 60.0, std::nan(""));  // far from the track: a new one
    const double fit = ClockOffsetPpm(*with, block);
    EXPECT_TRUE(SameBits(fit, ClockOffsetPpm(*without, block)));
    EXPECT_NEAR(fit, -30.0, 0.01);
}

}  // namespace
