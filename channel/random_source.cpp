/*
 * Provides an xoshiro256** generator seeded through SplitMix: InitRandomSource expands seed and
 * stream into four state words, NextRandomBits advances them, and NextUniform and NextGaussian
 * build on its output. NextGaussian makes values in pairs and keeps the second in the source, so
 * the values drawn depend on the exact order of calls on one source.
 */
#include "channel/random_source.h"

#include <cmath>

namespace {

std::uint64_t SplitMix(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Called only with k of 7 and 45.
std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

void InitRandomSource(RandomSource& random, std::uint64_t seed, std::uint64_t stream)
{
    // Seed and stream mixed apart before expansion, so neighbouring seeds or
    // streams share no state words.
    std::uint64_t x = seed;
    std::uint64_t mix = SplitMix(x) ^ (stream * 0xD1B54A32D192ED03ull + 0x8CB92BA72F3D8DD7ull);
    // Four successive SplitMix outputs fill the state.
    for (auto& word : random.state)
        word = SplitMix(mix);
    random.haveSpare = false;
    random.spare = 0.0;
}

std::uint64_t NextRandomBits(RandomSource& random)
{
    std::uint64_t* s = random.state;
    const std::uint64_t result = Rotate(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotate(s[3], 45);
    return result;
}

// The top 53 bits times 2⁻⁵³ give values in [0, 1), each exactly representable as a double.
double NextUniform(RandomSource& random) { return static_cast<double>(NextRandomBits(random) >> 11) * 0x1.0p-53; }

double NextGaussian(RandomSource& random)
{
    if (random.haveSpare) {
        random.haveSpare = false;
        return random.spare;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {
        u = 2.0 * NextUniform(random) - 1.0;
        v = 2.0 * NextUniform(random) - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    random.spare = v * scale;
    random.haveSpare = true;
    return u * scale;
}

Complex NextComplexGaussian(RandomSource& random)
{
    const double re = NextGaussian(random);
    const double im = NextGaussian(random);
    // Scaling each part by 1/√2 makes the mean of |z|² one.
    return {re * M_SQRT1_2, im * M_SQRT1_2};
}
