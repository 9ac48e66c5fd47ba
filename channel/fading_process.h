#pragma once

// The tap gain of one fading path: a circular complex Gaussian process of
// unit mean power (Rayleigh envelope, uniform phase) whose power spectrum is
// a Gaussian of standard deviation sigma = spread / 2 (the Doppler spread of
// ITU-R F.1487 is 2 sigma).
//
// White complex Gaussian samples at a low rate (64 to 128 per hertz of
// spread) go through an FIR whose *amplitude* response is the square root of
// that spectrum, exp(-f^2 / (4 sigma^2)) = exp(-f^2 / spread^2): a Gaussian of
// standard deviation sigma * sqrt(2). The filtered samples are interpolated
// to the audio rate by 4-point Lagrange interpolation (the spectrum fills
// under 5 % of the low rate: the interpolation leaves its images 88 dB or more down
// and the spectrum within 0.001 dB).
// A spread of 0 is a fixed path: the gain is 1.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/complex.h"
#include "channel/random_source.h"

struct FadingProcess {
    double spreadHz = 0.0;       // 2 sigma of the Doppler power spectrum [Hz]; 0 = no fading
    int decimation = 1;          // audio samples per low-rate sample
    double lowRate = 0.0;        // rate of the shaped samples [Hz] = audio rate / decimation
    std::vector<double> taps;    // shaping FIR, sum of squares 1 (unit output power)
    std::vector<Complex> white;  // last taps.size() white samples, stored twice
    int whitePosition = 0;       // next write index into the first copy
    Complex points[4];           // shaped samples k-1, k, k+1, k+2 around the current interval
    int phase = 0;               // audio sample within the current interval, 0 .. decimation-1
    RandomSource random;
};

// Oversampling of the low rate over the spread: at least this many samples per hertz.
inline constexpr double FADING_SAMPLES_PER_HZ = 64.0;

// The largest spread [Hz] a fading path can have at `sampleRate`.
double MaxFadingSpread(double sampleRate);
// Sets up a process of `spreadHz` for audio at `sampleRate`, seeded with
// (`seed`, `stream`); it starts in its stationary state.
void InitFadingProcess(FadingProcess& fading, double spreadHz, double sampleRate, std::uint64_t seed,
                       std::uint64_t stream);
// The gains for the next `count` audio samples.
void NextFadingGains(FadingProcess& fading, Complex* gains, std::size_t count);
