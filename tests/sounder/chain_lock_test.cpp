// The chain's frame against the paths the measurement places: on them, off
// them for a block or two (a fade), off them for good (lost), back.
#include <gtest/gtest.h>

#include <memory>

#include "sounder/receiver/chain_lock.h"

namespace {

// A block whose measurement tracks paths at `timingMs` and 2 ms later, and
// whose chain frame stands at `frameMs` (both in the frame, at 9600 Hz).
void SetBlock(ReceiverDsp& dsp, double frameMs, double timingMs = 10.0, bool tracking = true)
{
    dsp.sampleRate = 9600;
    dsp.result.framePos = static_cast<int>(frameMs * 4.8 + 0.5);  // 4.8 baseband samples a ms
    dsp.result.measurement.state = tracking ? MeasurementState::Tracking : MeasurementState::Acquiring;
    dsp.result.measurement.timingMs = timingMs;
    dsp.result.measurement.pathCount = 2;
    dsp.result.measurement.pathDelayMs[0] = 0.0;
    dsp.result.measurement.pathDelayMs[1] = 2.0;
}

}  // namespace

TEST(ChainLock, LostOnlyAfterItsBlocksOffThePathsAndBackAtOnce)
{
    auto dsp = std::make_unique<ReceiverDsp>();
    ChainLock lock;
    const struct {
        double frameMs;
        bool onPaths;
    } frames[] = {
        {10.0, true},
        {11.9, true},
        {12.8, true},  // the earliest, the later path, within the slack
        {13.5, false},
        {8.5, false},                    // beyond either end
        {10.0 - 12.9 + 106.667, false},  // one preamble period before the frame, wrapped
        {9.2, true},                     // a sample early: within the slack
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frameMs);
        ChainLock one;
        SetBlock(*dsp, f.frameMs);
        for (int b = 0; b < CHAIN_LOST_BLOCKS; ++b)
            WatchChainLock(one, dsp->result, dsp->sampleRate);
        EXPECT_EQ(one.lost, !f.onPaths);
    }

    // A fade: off for fewer blocks than it takes, then on: never lost.
    for (int b = 0; b + 1 < CHAIN_LOST_BLOCKS; ++b) {
        SetBlock(*dsp, 10.0 - 12.9 + 106.667);
        EXPECT_FALSE(WatchChainLock(lock, dsp->result, dsp->sampleRate));
    }
    SetBlock(*dsp, 10.0);
    EXPECT_FALSE(WatchChainLock(lock, dsp->result, dsp->sampleRate));
    // Off for good: said once, with where the frame stands; blocks without a
    // tracking measurement neither count nor clear it.
    for (int b = 1; b <= CHAIN_LOST_BLOCKS + 5; ++b) {
        SetBlock(*dsp, 10.0 - 12.9 + 106.667, 10.0, b != 3);
        EXPECT_EQ(WatchChainLock(lock, dsp->result, dsp->sampleRate), b == CHAIN_LOST_BLOCKS + 1) << b;
    }
    EXPECT_TRUE(lock.lost);
    EXPECT_NEAR(lock.offsetMs, -12.9, 0.25);
    const std::string text = ChainLockText(lock, false, 0.3);
    EXPECT_NE(text.find("has lost the beacon: its frame stands 12.9 ms before the measured paths"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("--afc"), std::string::npos) << "the carrier is within reach";
    EXPECT_NE(ChainLockText(lock, false, 25.0).find("try --afc"), std::string::npos);
    EXPECT_EQ(ChainLockText(lock, true, 25.0).find("--afc"), std::string::npos) << "already on";
    SetBlock(*dsp, 10.0);
    EXPECT_TRUE(WatchChainLock(lock, dsp->result, dsp->sampleRate));
    EXPECT_FALSE(lock.lost);
    EXPECT_EQ(ChainLockText(lock, false, 0.0), "The receive chain is on the beacon again.");
}
