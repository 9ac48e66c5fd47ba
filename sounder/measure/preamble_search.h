#pragma once

#include "sounder/measure/channel_estimate.h"

// Finds the preamble without knowing the carrier offset. Symbols 0..48 of the
// preamble repeat as symbols 31..79, so conj(y[n])·y[n + 62] summed over 98
// baseband samples peaks where the frame starts, with the phase of the
// carrier offset over 12.9 ms whatever the offset (the frame search's
// 80-symbol correlation, not derotated, fades out at tens of hertz). The
// frame repeats every block, so the sums are averaged over blocks: the phase
// is the offset's in every block, and the noise averages away.

inline constexpr int SEARCH_PAIRS = 2 * (PREAMBLE_LENGTH - PREAMBLE_PERIOD);  // 98 baseband samples
// Weight of the newest block in the averaged sums (about 8 blocks, 0.85 s: long
// enough to lift a 0 dB beacon well clear of the data's own sums, short enough
// to follow a path that fades or a clock that drifts a sample in a few seconds).
inline constexpr double SEARCH_SMOOTHING = 0.125;

struct PreambleSearch {
    // Averaged Σ conj(y[n])·y[n + 62] over n = anchor..anchor+97, for every
    // anchor 0..511 [beacon-level units squared]
    Complex profile[HALF_FRAME_SAMPLES] = {};
};

void InitPreambleSearch(PreambleSearch& search);
// Adds the estimator's history (its newest block just appended) to the averages.
void UpdatePreambleSearch(PreambleSearch& search, const ChannelEstimator& estimator);
// The anchor (0..511) where the averaged sums are largest.
int BestAnchor(const PreambleSearch& search);
// The carrier offset [Hz] from the averaged sums at `anchor`, within ±rate/248.
double SearchOffsetHz(const PreambleSearch& search, int anchor, int sampleRate);
// The baseband's carrier moved by `hz` (the receiver's mixer shifted): the
// averaged sums turn with it, so that the older blocks agree with the newer.
void TurnPreambleSearch(PreambleSearch& search, double hz, int sampleRate);
