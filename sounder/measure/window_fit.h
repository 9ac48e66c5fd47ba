#pragma once

#include "common/complex.h"
#include "common/frame_format.h"
#include "sounder/measure/path_fit.h"
#include "sounder/measure/reference_pulse.h"

// The paths' gains refitted to the preamble window's own 62 baseband samples,
// with the delays the path fit found. In the window, unlike in the channel
// estimate, the noise is the front end's alone: the estimate's inversion of
// the period amplifies the period's poorly seen constant 32-fold, so half the
// estimate's noise sits in two of its 62 dimensions and its residual is a
// poor, skewed measure of the noise. Here the noise's correlation is known
// (the front end's low-pass), so the fit's own covariance gives each gain's
// noise and the residual's expected power, the delays' share included (a
// gain moves with its delay's error, most between paths closer than a pulse).
//
// Each path is its waveform through one preamble period (the window's cyclic
// convolution of the channel with the period) times a gain plus a drift
// across the window, so fading within the window's 12.9 ms shows as drift,
// not as noise.

inline constexpr int WINDOW_SAMPLES = CHANNEL_LAGS;        // baseband samples of the estimate window
inline constexpr int CIRCULANT_ROW = PREAMBLE_PERIOD + 1;  // a circulant row, padded to whole vectors

struct WindowFitter {
    // Correlation of the front end's noise between window samples i apart,
    // i = 0..61, per unit baseband noise power (1 at 0); 0 beyond `correlationSpan`.
    double noiseCorrelation[WINDOW_SAMPLES] = {};
    int correlationSpan = 0;
    // Window symbol j (preamble symbol 24 + j) from the channel at delay d − 15
    // symbols: the preamble symbol sent d − 15 symbols before it; stored [d][j]
    // so that one delay's contributions to all window symbols lie side by side,
    // each row padded with a zero to a whole number of vectors.
    double circulant[PREAMBLE_PERIOD][CIRCULANT_ROW] = {};
    double timeFromCentre[WINDOW_SAMPLES] = {};  // window sample's time from the centre [half windows, −1..1]
    double meanSquareTime = 0.0;                 // mean of timeFromCentre² over the window
};

struct WindowFit {
    int count = 0;                  // paths, as in the path fit
    double delay[MAX_PATHS] = {};   // the path fit's delays after one step in the window [baseband samples]
    Complex gain[MAX_PATHS] = {};   // at the window's centre [beacon-level units]
    Complex drift[MAX_PATHS] = {};  // gain change from the window's centre to its end [beacon-level units]
    // Noise power of each gain and drift per unit baseband noise power.
    double gainNoise[MAX_PATHS] = {};
    double driftNoise[MAX_PATHS] = {};
    double residualPower = 0.0;   // Σ |window − model|² [baseband units²]
    double residualNoise = 0.0;   // expected residual per unit baseband noise power, < 62
    double noisePower = 0.0;      // baseband noise power of one sample: residual / its expectation
    double meanSquareTime = 0.0;  // mean of (time from centre / half the window)² over the window
};

void InitWindowFitter(WindowFitter& fitter);
// `estimate`: the channel estimate the path fit saw (62 lags from FIRST_LAG);
// the window is rebuilt from it exactly.
void FitWindow(const WindowFitter& fitter, const ReferencePulse& pulse, const Complex* estimate, const PathFit& paths,
               WindowFit& fit);
// One path's waveform in the window for a unit gain at `delay` [baseband
// samples]: window sample i is baseband sample 48 + i from the anchor, and
// the waveform repeats every 62 samples through the preamble.
void PathWaveform(const WindowFitter& fitter, const ReferencePulse& pulse, double delay, double* waveform);
// The received signal's power over the window, its noise removed, per unit
// transmitted power: the paths' powers and the cross terms of overlapping pulses.
double WindowSignalPower(const WindowFit& fit, const ReferencePulse& pulse);
