#pragma once

#include <cstddef>
#include <cstdint>

// The measurement stage's own copy of the clock correction.
//
// The chain's resampler (ClockResampler) interpolates linearly between two
// input samples with a phase that turns slowly. That two-tap filter (1 − p, p)
// changes its response as p turns: from p = 0 to p = 0.5 its gain falls by
// 1.6 dB at the 1800 Hz carrier and by 5.1 dB at 3 kHz, and away from 0, 0.5
// and 1 its phase is not that of a delay. The decoder does not mind, but the measurement reads
// that turning as fading: a corrected recording's SNR came out up to 10 dB
// low and a fixed channel got a Doppler spread. The chain keeps its resampler;
// the measurement gets the same instants, each interpolated with a windowed
// sinc of 2 × MEASUREMENT_HALF_TAPS taps, whose response is flat to
// −60 dB over the beacon's band at every phase.
//
// Why this and not the alternatives: measuring before the resampler would give
// the measurement blocks that slide against the chain's (a sample dropped or
// repeated every 1/offset samples) and a clock offset of its own to report;
// modelling the two-tap filter in the estimators would put the resampler's
// phase into every estimator. The copy keeps the blocks aligned with the
// chain's and the estimators as they are; its price is a delay of
// MEASUREMENT_DELAY_SAMPLES (the sinc needs that many samples after each
// instant), which the receiver takes off the timing again.
//
// An instant whose phase is exactly 0 is an input sample: it is taken as it
// is, so a copy without a correction is the chain's own stream, delayed.

inline constexpr int MEASUREMENT_HALF_TAPS = 12;
// Output samples the copy runs behind the chain: the newest sinc tap of the
// instant that many outputs back lies at or before the chain's newest input
// sample for any offset within ±1 %. Even, so that the decimation by two
// in the front end keeps its phase.
inline constexpr int MEASUREMENT_DELAY_SAMPLES = MEASUREMENT_HALF_TAPS + 2;
static_assert(MEASUREMENT_DELAY_SAMPLES % 2 == 0);

inline constexpr int MEASUREMENT_HISTORY = 2048;  // input samples kept: a buffer and the taps' reach, a power of 2

struct MeasurementResampler {
    double history[MEASUREMENT_HISTORY] = {};  // input samples scaled to ±1, sample n at n % MEASUREMENT_HISTORY
    std::int64_t received = 0;                 // input samples appended so far
    std::int64_t currentIndex = -1;            // input index of the chain's `current` sample in its last output
    double lastPhase = 0.0;                    // that output's phase, 0..1
    std::int64_t outputs = 0;                  // outputs of the chain so far
    // The instants of the last MEASUREMENT_DELAY_SAMPLES outputs, output k at k % that:
    // input index of the chain's `current` sample and the phase.
    std::int64_t instantIndex[MEASUREMENT_DELAY_SAMPLES] = {};
    double instantPhase[MEASUREMENT_DELAY_SAMPLES] = {};
    bool corrected = false;  // some output's phase was not 0: the chain's stream is interpolated
};

void InitMeasurementResampler(MeasurementResampler& resampler);
// Before the chain's resampler takes the buffer: its `recordedBytes` (whole
// little-endian 16-bit samples, zeros beyond `bufferBytes`), as the chain reads them.
void AppendCaptureSamples(MeasurementResampler& resampler, const std::uint8_t* buffer, std::size_t bufferBytes,
                          std::size_t recordedBytes);
// For each output of the chain's resampler, with the phase it used (read from
// ClockResampler::resamplePhase inside its sink): the measurement's sample
// MEASUREMENT_DELAY_SAMPLES outputs back (0 before the first of them).
double NextMeasurementSample(MeasurementResampler& resampler, double phase);
// The windowed-sinc value at `index` − 1 + `fraction` (0 ≤ fraction ≤ 1) from the history.
double InterpolateAt(const MeasurementResampler& resampler, std::int64_t index, double fraction);
