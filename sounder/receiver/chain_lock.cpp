/*
 * Checks, block by block, whether the chain's frame agrees with the path delays the measurement
 * placed, and words any change for the operator. FrameFromPaths turns the chain's frame position
 * and the measurement's timing into one offset in ms. WatchChainLock counts tracking blocks in a
 * row off the paths, and ChainLockText reports the resulting state of `lost`.
 */
#include "sounder/receiver/chain_lock.h"

#include <cmath>
#include <cstdio>

namespace {

// The chain's frame from the earliest measured path [ms], within ±frame/2.
double FrameFromPaths(const BlockResult& result, std::int32_t sampleRate)
{
    // Baseband runs at half the audio rate: at 9600 Hz one baseband sample is about 0.208 ms.
    const double msPerBasebandSample = 2000.0 / sampleRate;
    const double frameMs = HALF_FRAME_SAMPLES * msPerBasebandSample;
    const double offset = result.framePos * msPerBasebandSample - result.measurement.timingMs;
    // Wraps into ±frame/2: an offset of 1.3 frames gives floor(1.8) = 1, leaving 0.3 frame.
    return offset - frameMs * std::floor(offset / frameMs + 0.5);
}

}  // namespace

bool WatchChainLock(ChainLock& lock, const BlockResult& result, std::int32_t sampleRate)
{
    const BlockMeasurement& m = result.measurement;
    if (m.state != MeasurementState::Tracking || !std::isfinite(m.timingMs) || m.pathCount < 1)
        return false;  // nothing to hold the chain against
    const double offset = FrameFromPaths(result, sampleRate);
    const double latest = m.pathDelayMs[m.pathCount - 1];
    // On the paths means from the slack before the earliest path to the slack after the latest
    // path's delay.
    const bool onPaths = offset >= -CHAIN_LOCK_SLACK_MS && offset <= latest + CHAIN_LOCK_SLACK_MS;
    const bool wasLost = lock.lost;
    if (onPaths) {
        lock.offBlocks = 0;
        lock.lost = false;
    } else {
        lock.offsetMs = offset;
        // `offsetMs` keeps the newest off block's value for the text; the tenth off block in a row
        // sets `lost`.
        lock.lost = ++lock.offBlocks >= CHAIN_LOST_BLOCKS;
    }
    // Only a change of state returns true, so each loss or recovery is reported once.
    return lock.lost != wasLost;
}

std::string ChainLockText(const ChainLock& lock, bool afc, double carrierOffsetHz)
{
    if (!lock.lost)
        return "The receive chain is on the beacon again.";
    char text[320];
    std::snprintf(text, sizeof text,
                  "The receive chain has lost the beacon: its frame stands %.1f ms %s the measured paths, so its "
                  "displays, Doppler and message do not follow it (the measurements are the measurement's own)%s.",
                  std::fabs(lock.offsetMs), lock.offsetMs < 0 ? "before" : "after",
                  !afc && std::fabs(carrierOffsetHz) > FRAME_SEARCH_REACH_HZ
                      ? "; the carrier is beyond the frame search's reach: try --afc"
                      : "");
    return text;
}
