#pragma once

// White Gaussian noise at a stated SNR: the signal's power divided by the
// noise power in a 3 kHz bandwidth. The noise is white over the whole band
// from 0 to half the sample rate, so its total power is rate/2 / 3000 times
// its power in 3 kHz (1.6 times, 2 dB more, at 9600 Hz).
#include <cstddef>
#include <cstdint>

#include "channel/random_source.h"

inline constexpr double SNR_BANDWIDTH_HZ = 3000.0;

struct ChannelNoise {
    double sigma = 0.0;  // standard deviation of each noise sample (full scale 1)
    RandomSource random;
};

// The noise standard deviation that gives `snrDb` in 3 kHz against a signal of
// mean power `signalPower` sampled at `sampleRate` [Hz].
double NoiseSigmaForSnr(double signalPower, double snrDb, double sampleRate);
// Seeds the noise from (`seed`, its own stream), silent until a sigma is set.
void InitChannelNoise(ChannelNoise& noise, std::uint64_t seed);
void AddChannelNoise(ChannelNoise& noise, double* samples, std::size_t count);
