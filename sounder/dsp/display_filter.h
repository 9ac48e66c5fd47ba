#pragma once

#include "common/complex.h"
#include "sounder/dsp/dsp_constants.h"

// The block through the equaliser's feed-forward weights, for the
// constellation display: out[k] = Σ_{i<taps} signal[k + i] × w[i] (no
// conjugation) for k = 0 .. 1023, the taps added in order of i. The feedback
// weights take no part.
inline constexpr int DISPLAY_FILTER_OUTPUTS = 2 * HALF_FRAME_SAMPLES;

// `taps` (1..MAX_KALMAN_LENGTH) weights; signal holds DISPLAY_FILTER_OUTPUTS + taps − 1 samples.
void FilterDisplaySignal(const Complex* signal, const Complex* weights, int taps, Complex* out);
// The same filter as a plain loop per output; FilterDisplaySignal's results are
// these bit for bit. For reading and for tests.
void FilterDisplaySignalPlain(const Complex* signal, const Complex* weights, int taps, Complex* out);
