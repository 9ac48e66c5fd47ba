#pragma once

// Reproducible random numbers for the channel: the same seed gives the same
// samples bit for bit on every platform (the standard library's
// distributions are not specified bit for bit, so none is used here).
#include <cstdint>

#include "common/complex.h"

struct RandomSource {
    std::uint64_t state[4] = {};  // xoshiro256** state, never all zero
    bool haveSpare = false;       // a second Gaussian from the last polar pair waits
    double spare = 0.0;
};

// Seeds stream `stream` of `seed`: different streams of one seed are independent.
void InitRandomSource(RandomSource& random, std::uint64_t seed, std::uint64_t stream);
std::uint64_t NextRandomBits(RandomSource& random);
// Uniform in [0, 1), 53 bits.
double NextUniform(RandomSource& random);
// Zero mean, unit variance (Marsaglia's polar method).
double NextGaussian(RandomSource& random);
// Circular complex Gaussian of unit mean power: each part has variance 1/2.
Complex NextComplexGaussian(RandomSource& random);
