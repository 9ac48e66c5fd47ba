/*
 * Adds white Gaussian noise from its own seeded random stream, scaled to the SNR asked for in 3
 * kHz.
 */
#include "channel/channel_noise.h"

#include <cmath>

namespace {

// Random stream of the noise; the fading paths use streams 1 to 4.
constexpr std::uint64_t NOISE_STREAM = 100;

}  // namespace

double NoiseSigmaForSnr(double signalPower, double snrDb, double sampleRate)
{
    const double noiseIn3kHz = signalPower / std::pow(10.0, snrDb / 10.0);
    // The 3 kHz noise power is scaled to the full band. For example, power 0.01 at 10 dB gives
    // 0.001, times 1.6 at 9600 Hz, so sigma is 0.04.
    return std::sqrt(noiseIn3kHz * (sampleRate / 2.0) / SNR_BANDWIDTH_HZ);
}

void InitChannelNoise(ChannelNoise& noise, std::uint64_t seed)
{
    noise.sigma = 0.0;
    InitRandomSource(noise.random, seed, NOISE_STREAM);
}

void AddChannelNoise(ChannelNoise& noise, double* samples, std::size_t count)
{
    // A sigma of zero, as left by InitChannelNoise, adds nothing.
    if (noise.sigma <= 0.0)
        return;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] += noise.sigma * NextGaussian(noise.random);
}
