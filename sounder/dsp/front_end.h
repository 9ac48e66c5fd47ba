#pragma once

#include "common/complex.h"
#include "sounder/dsp/dsp_constants.h"

// Mixer, 43-tap low-pass filter, decimation by two and soft normaliser:
// 1024 real samples in, 512 complex baseband samples (two per symbol) out.
inline constexpr int FILTER_TAP_COUNT = 43;

// Symmetric about tap 21; sums to 0.984404 (gain at 0 Hz). Flat to 1000 Hz,
// 3 dB down near an eighth of the sample rate, ≥ 36 dB down from 1500 Hz (at 9600 Hz).
extern const double LOWPASS_TAPS[FILTER_TAP_COUNT];

// Normaliser weight 0.02, the single-precision value widened.
inline constexpr double NORMALISER_WEIGHT = static_cast<double>(0.02f);

struct FrontEnd {
    // The oscillator restarts at phase 0 every block with the same step, so
    // its cos θ and sin θ are the same 1024 values every block: computed once.
    double oscillatorCos[FRAME_SAMPLES] = {};
    double oscillatorSin[FRAME_SAMPLES] = {};
    // 0..42: the previous block's last 43 mixed samples (the filter history that
    // bridges the block boundary); 43..1066: this block's mixed samples.
    Complex mixBuffer[FILTER_TAP_COUNT + FRAME_SAMPLES] = {};
    // The automatic frequency correction moves the mixer off the carrier.
    // Unlike the tables above, the shift's own oscillator runs on across the
    // blocks: restarting it would turn the phase at every block boundary,
    // inside a frame. Without a shift the tables alone mix, as ever.
    bool shifted = false;     // the shift below is applied (it stays so once set, even back at 0 Hz)
    double shiftHz = 0.0;     // the shift [Hz], as asked for
    double shiftStep = 0.0;   // the same [rad per input sample]; positive: the mixer runs above the carrier
    double shiftPhase = 0.0;  // the shift's phase at this block's first sample [rad], folded below 2π
};

// Computes the oscillator's values for `phaseStep` [rad per sample]: θ from 0,
// advanced by the step and folded below 2π after each sample.
void InitFrontEnd(FrontEnd& frontEnd, double phaseStep);
// Filter output whose first tap sits at mixBuffer[position], taps summed 0 to 42 in order.
Complex LowpassAt(const FrontEnd& frontEnd, int position);
// Gain 1 / sqrt(0.98 + 0.02 |y|²): ≈ 1 for small samples, magnitude limited softly towards √50 ≈ 7.07.
Complex SoftNormalise(Complex y);
// Mixes `block` (1024 samples) down with the oscillator of InitFrontEnd; shifts `signal` (1536 entries) down by 512
// and appends the 512 new baseband samples at 1024..1535.
void BasebandFrontEnd(FrontEnd& frontEnd, const double* block, Complex* signal);
// Mixes from the next block on at the carrier + `shiftHz` (at `sampleRate`),
// the shift's phase going on from where it stands.
void ShiftMixer(FrontEnd& frontEnd, double shiftHz, int sampleRate);
