#pragma once

#include <cstdint>
#include <limits>

#include "sounder/measure/channel_measurement.h"

// The automatic clock correction (--auto-clock): moves the clock-offset
// resampler's correction onto the measurement stage's clock-offset estimate.
// That estimate is the offset still left after the correction in use, so each
// step adds it to the correction: new = old + CORRECTION_GAIN × left. A step is
// taken only once the estimate has settled (SETTLE_BLOCKS estimates in a row
// within the spread below), and it is ramped in at most
// MAX_CHANGE_PER_BLOCK_PPM a block, so the carrier the displays see moves by
// under 2 mHz a block. After the ramp the estimate's straight line starts
// again: the timing before the step ran at another rate.
inline constexpr int SETTLE_BLOCKS = 94;                 // 10 s at 9600 Hz
inline constexpr double SETTLED_SPREAD_PPM = 1.0;        // the estimates' spread that counts as settled, or
inline constexpr double SETTLED_SPREAD_FRACTION = 0.05;  // this much of what is left, when more
inline constexpr double SMALLEST_STEP_PPM = 0.1;         // less left than this (or than the spread) is left alone
inline constexpr double FINE_STEP_PPM = 5.0;             // a step smaller than this waits for a longer line:
inline constexpr int FINE_STEP_WAIT_BLOCKS = 750;        // 80 s from the restart (60 s of estimates: at 10 dB
                                                         // a 20 s line is good to about 1 ppm, 60 s to 0.2 ppm)
inline constexpr double CORRECTION_GAIN = 1.0;           // a settled estimate is taken whole, as an operator would
inline constexpr double MAX_CHANGE_PER_BLOCK_PPM = 1.0;  // 1.8 mHz of an 1800 Hz carrier a block

struct ClockCorrection {
    bool enabled = false;
    bool ramping = false;                  // the correction is on its way to targetPpm
    double targetPpm = 0.0;                // where the ramp ends [ppm, correction]
    double recentPpm[SETTLE_BLOCKS] = {};  // the latest estimates of what is left [ppm], ring
    int recentCount = 0;                   // 0..SETTLE_BLOCKS
    int recentNext = 0;                    // next slot of the ring
    double leftPpm =
        std::numeric_limits<double>::quiet_NaN();  // the latest estimate since the last step [ppm]; NaN: none yet
    std::int64_t steps = 0;                        // corrections ramped in so far
    std::int64_t blocksSinceRestart = 0;           // blocks since the estimate started again (or since the start)
};

// What a block did to the correction.
enum class ClockCorrectionChange {
    None,
    Moved,     // the correction moved on its ramp
    Finished,  // the ramp ended: a step is complete
};

void InitClockCorrection(ClockCorrection& correction, bool enabled);
// Switched on or off (the measurements window's box): a ramp under way stops
// where it is, and the estimate starts again from what is now in use.
void SetClockCorrectionEnabled(ClockCorrection& correction, bool enabled, ChannelMeasurement& measurement);
// The correction was changed by hand or the chain restarted: what was
// learned so far no longer holds (the measurement is restarted by the caller
// or by this when given).
void ForgetClockEstimates(ClockCorrection& correction, ChannelMeasurement* measurement);
// After every block, with the block's measurement: may move `sampleRateOffset`
// (a fraction of the nominal rate, kept within ±MAX_SAMPLE_RATE_OFFSET) and
// restart the measurement's clock estimate.
ClockCorrectionChange ClockCorrectionBlock(ClockCorrection& correction, const BlockMeasurement& block,
                                           long double& sampleRateOffset, ChannelMeasurement& measurement);
