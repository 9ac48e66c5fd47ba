#include "sounder/receiver/clock_correction.h"

#include <algorithm>
#include <cmath>

#include "common/settings_file.h"

namespace {

void ForgetRecent(ClockCorrection& c)
{
    c.blocksSinceRestart = 0;
    c.recentCount = 0;
    c.recentNext = 0;
    c.leftPpm = std::nan("");
}

// The spread (largest less smallest) of the estimates in the ring.
double RecentSpread(const ClockCorrection& c)
{
    const auto [low, high] = std::minmax_element(c.recentPpm, c.recentPpm + c.recentCount);
    return *high - *low;
}

bool Settled(const ClockCorrection& c)
{
    if (c.recentCount < SETTLE_BLOCKS)
        return false;
    const double allowed = std::max(SETTLED_SPREAD_PPM, SETTLED_SPREAD_FRACTION * std::fabs(c.leftPpm));
    return RecentSpread(c) <= allowed;
}

double RecentMean(const ClockCorrection& c)
{
    double sum = 0.0;
    for (int i = 0; i < c.recentCount; ++i)
        sum += c.recentPpm[i];
    return sum / c.recentCount;
}

// Worth a step: more left than the smallest step and than the estimates' own
// scatter; a fine step only from a line long enough to be sure of it.
bool WorthAStep(const ClockCorrection& c, double leftPpm)
{
    const double size = std::fabs(leftPpm);
    if (size < FINE_STEP_PPM && c.blocksSinceRestart < FINE_STEP_WAIT_BLOCKS)
        return false;
    return size >= std::max(SMALLEST_STEP_PPM, RecentSpread(c));
}

ClockCorrectionChange MoveOnRamp(ClockCorrection& c, long double& sampleRateOffset, ChannelMeasurement& measurement)
{
    const double nowPpm = static_cast<double>(sampleRateOffset * 1e6L);
    const double change = std::clamp(c.targetPpm - nowPpm, -MAX_CHANGE_PER_BLOCK_PPM, MAX_CHANGE_PER_BLOCK_PPM);
    const bool last = change == c.targetPpm - nowPpm;
    sampleRateOffset =
        last ? static_cast<long double>(c.targetPpm) / 1e6L : static_cast<long double>(nowPpm + change) / 1e6L;
    if (!last)
        return ClockCorrectionChange::Moved;
    c.ramping = false;
    ++c.steps;
    ForgetRecent(c);
    RestartClockEstimate(measurement);
    return ClockCorrectionChange::Finished;
}

}  // namespace

void InitClockCorrection(ClockCorrection& correction, bool enabled)
{
    correction = ClockCorrection{};
    correction.enabled = enabled;
    ForgetRecent(correction);
}

void SetClockCorrectionEnabled(ClockCorrection& correction, bool enabled, ChannelMeasurement& measurement)
{
    if (correction.enabled == enabled)
        return;
    correction.enabled = enabled;
    if (correction.ramping) {
        correction.ramping = false;
        RestartClockEstimate(measurement);
    }
    ForgetRecent(correction);
}

void ForgetClockEstimates(ClockCorrection& correction, ChannelMeasurement* measurement)
{
    correction.ramping = false;
    ForgetRecent(correction);
    if (measurement)
        RestartClockEstimate(*measurement);
}

ClockCorrectionChange ClockCorrectionBlock(ClockCorrection& c, const BlockMeasurement& block,
                                           long double& sampleRateOffset, ChannelMeasurement& measurement)
{
    if (!c.enabled)
        return ClockCorrectionChange::None;
    if (c.ramping)
        return MoveOnRamp(c, sampleRateOffset, measurement);
    ++c.blocksSinceRestart;
    // A block without an estimate (no beacon, or too little timing since the
    // last step) neither counts nor breaks the run of estimates.
    if (!std::isfinite(block.clockOffsetPpm))
        return ClockCorrectionChange::None;
    c.leftPpm = block.clockOffsetPpm;
    c.recentPpm[c.recentNext] = block.clockOffsetPpm;
    c.recentNext = (c.recentNext + 1) % SETTLE_BLOCKS;
    c.recentCount = std::min(c.recentCount + 1, SETTLE_BLOCKS);
    if (!Settled(c))
        return ClockCorrectionChange::None;
    // The mean over the settled run: the newest estimate's wobble averaged out.
    const double left = RecentMean(c);
    const double limit = static_cast<double>(MAX_SAMPLE_RATE_OFFSET * 1e6L);
    const double nowPpm = static_cast<double>(sampleRateOffset * 1e6L);
    const double target = std::clamp(nowPpm + CORRECTION_GAIN * left, -limit, limit);
    if (!WorthAStep(c, left) || target == nowPpm)
        return ClockCorrectionChange::None;
    c.targetPpm = target;
    c.ramping = true;
    return MoveOnRamp(c, sampleRateOffset, measurement);
}
