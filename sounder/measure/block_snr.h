#pragma once

// A block's SNR in 3 kHz: the paths' fitted power against the fit's
// residual, or where that residual holds signal the paths' model misses (a
// radio's filter), the preamble's repetition: what repeats is signal.

#include "sounder/measure/channel_state.h"

// This block's noise from the preamble's repetition beside the fit's, and
// whether the fit leaves signal in its residual (above MODEL_MISSES, back
// below MODEL_HOLDS, the averages' ratio).
void CompareNoiseEstimates(ChannelMeasurement& m, const PeriodSums& period);
inline constexpr double MODEL_MISSES = 1.26;  // 1 dB
inline constexpr double MODEL_HOLDS = 1.12;   // 0.5 dB
inline constexpr double NOISE_STEP = 2.0;     // a block above twice the average enters at twice it
// The block's SNR [dB in 3 kHz]; NaN when no signal is left once the noise is removed.
double SnrDb(const ChannelMeasurement& m);
