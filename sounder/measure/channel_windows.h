#pragma once

// What a block tells of the channel once the beacon is placed: its paths and
// SNR, and the carrier offset and Doppler spread over the windows of recent
// blocks (the frame-to-frame comparison, the paths the spread follows through
// fades, the preamble's periodicity under fast fading).

#include "sounder/measure/block_snr.h"
#include "sounder/measure/channel_state.h"

// Weight of each block's noise floor in its average over blocks (about 8
// blocks). One block's floor, from 15 quiet lags, is ±1 dB: a path threshold
// on it alone lets noise through 50 times as often as on the exact floor.
inline constexpr double FLOOR_SMOOTHING = 0.125;

// A path at `position` baseband samples from the history's start arrives this
// far into the frame [ms, 0..frame].
double ArrivalMs(const ChannelMeasurement& m, double position);
// A block with nothing to report.
void ClearResult(BlockMeasurement& r);
// The block's paths in order of delay, their relative delays and powers, the
// delay spreads and the timing.
void DescribePaths(ChannelMeasurement& m, int anchor);
// The carrier offset's reference [Hz] from the preamble at `anchor`.
double ReferenceOffset(ChannelMeasurement& m, const PeriodSums& period, int anchor, int found, WindowEntry& entry);
// The block's entry in the windows: its frame-to-frame products, and the
// paths the spread follows through fades (with the periodicity sums).
void CompareWithPreviousFrame(ChannelMeasurement& m, int anchor, double referenceHz, WindowEntry& entry);
void FollowSpreadPaths(ChannelMeasurement& m, int anchor, bool detected, const PeriodSums& period, WindowEntry& entry);
// The paths the next frame is compared with.
void RememberPaths(ChannelMeasurement& m, int anchor);
// The carrier offset and the Doppler spread over the windows, into m.result.
void UpdateSpreadAndOffset(ChannelMeasurement& m);
