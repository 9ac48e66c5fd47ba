// The clock estimate from the sums kept as points come and go, against the
// same estimate summed afresh over the window's points, block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "clock_track.h"
#include "dsp_constants.h"

namespace {

struct Case {
    const char* name;
    int blocks;
    double detected;       // probability that a block has a beacon
    int paths;             // paths the strongest one is drawn from (a new track each)
    double newTrackEvery;  // mean blocks between tracks never seen before (0: none)
    double zeroWeight;     // probability of a point without weight
    int restartAt;         // block at which the points are forgotten (0: never)
};

// Arrivals drifting at 120 ppm with 5 µs of noise, each path at its own
// delay, wrapping at the frame's end.
void RunCase(const Case& c)
{
    SCOPED_TRACE(c.name);
    auto clock = std::make_unique<ClockTrack>();
    InitClockTrack(*clock, 9600);
    std::mt19937 random(12);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.005);
    const double frameMs = FRAME_SAMPLES * 1000.0 / 9600;
    double newPathDelayMs = 0.0;
    int compared = 0, detections = 0;
    for (int block = 1; block <= c.blocks; ++block) {
        if (block == c.restartAt)
            ClearClockPoints(*clock);
        if (uniform(random) >= c.detected)
            continue;
        double delayMs = 0.7 * static_cast<int>(uniform(random) * c.paths);
        if (c.newTrackEvery > 0 && uniform(random) < 1.0 / c.newTrackEvery)
            delayMs = newPathDelayMs = std::fmod(newPathDelayMs + 0.45, 5.0);
        const double arrival = std::fmod(30.0 + delayMs + block * frameMs * 120e-6 + noise(random), frameMs);
        const double snr = uniform(random) < c.zeroWeight ? 0.0 : 5.0 + 2000.0 * uniform(random);
        AddClockPoint(*clock, block, arrival, snr);
        ++detections;
        const double kept = ClockOffsetPpm(*clock, block);
        const double afresh = ClockOffsetPpmFromPoints(*clock, block);
        ASSERT_EQ(std::isnan(kept), std::isnan(afresh)) << "block " << block;
        if (!std::isnan(afresh)) {
            // Apart from rounding: a point missed or summed twice moves the
            // slope by far more than this.
            ASSERT_NEAR(kept, afresh, 1e-9 + 1e-6 * std::fabs(afresh)) << "block " << block;
            ++compared;
        }
    }
    EXPECT_GT(compared, detections / 2) << "the estimate must exist in most blocks to be compared";
}

TEST(ClockTrack, KeptSumsGiveTheEstimateOfTheWindowsPoints)
{
    const Case cases[] = {
        {"one path, every block, past two windows", 6500, 1.0, 1, 0, 0.0, 0},
        {"three paths, a beacon in 70 % of the blocks", 6500, 0.7, 3, 0, 0.0, 0},
        {"points without weight, a restart", 6500, 0.9, 2, 0, 0.05, 3000},
        {"a new track every 3 blocks: more tracks than the sums keep", 4000, 1.0, 2, 3.0, 0.0, 0},
        {"a beacon every 40th block, so the reference ages", 60000, 0.025, 1, 0, 0.0, 0},
    };
    for (const Case& c : cases)
        RunCase(c);
}

}  // namespace
