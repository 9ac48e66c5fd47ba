#pragma once

// Whether the receive chain is on the beacon the measurement sees: the
// chain's frame (its frame search's peak) against the paths the measurement
// stage places. The measurement reads each block's newest samples with its
// own preamble search and keeps tracking where the chain may not (a carrier
// beyond the frame search's reach, a wrong lock): then the measurements
// stand, but the chain's displays, Doppler and message do not, and the
// windows and the log say so.

#include <cstdint>
#include <string>

#include "sounder/receiver/receive_pipeline.h"

// The chain's frame may stand this far before the earliest path or after the
// latest one [ms] (a sample or two of either estimate).
inline constexpr double CHAIN_LOCK_SLACK_MS = 1.0;
// Blocks in a row off the paths before the chain counts as lost (1.1 s): a
// fade may move its peak for a block or two.
inline constexpr int CHAIN_LOST_BLOCKS = 10;

// The plain chain's frame search correlates without derotating: beyond this
// carrier offset [Hz] it finds the beacon seldom or never.
inline constexpr double FRAME_SEARCH_REACH_HZ = 10.0;

struct ChainLock {
    int offBlocks = 0;      // tracking blocks in a row with the chain's frame off the paths
    bool lost = false;      // the chain has lost the beacon the measurement tracks
    double offsetMs = 0.0;  // the last such block's frame from the earliest path [ms], within ±frame/2
};

// After each block. True when `lost` changed.
bool WatchChainLock(ChainLock& lock, const BlockResult& result, std::int32_t sampleRate);
// "The receive chain has lost the beacon: its frame stands 12.9 ms before
// the measured paths ..." (lost; with the carrier `carrierOffsetHz` beyond the
// frame search's reach and no `afc`, "try --afc"), or "The receive chain is
// on the beacon again."
std::string ChainLockText(const ChainLock& lock, bool afc, double carrierOffsetHz);
