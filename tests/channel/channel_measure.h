#pragma once

// Measurements the channel tests make on its output, written plainly and
// independently of the channel's own code: tone demodulation, the Doppler
// spread from a Gaussian fit to the autocorrelation, level crossings, a
// Rayleigh Kolmogorov-Smirnov distance, band power by FFT.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "channel/channel_command_line.h"
#include "channel/channel_file.h"
#include "channel/watterson_channel.h"
#include "test_fft.h"

namespace channel_measure {

using Cx = std::complex<double>;

inline std::vector<double> Tone(double frequency, double sampleRate, double seconds, double amplitude = 0.25)
{
    std::vector<double> x(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = amplitude * std::cos(2.0 * M_PI * frequency * static_cast<double>(n) / sampleRate);
    return x;
}

// The channel's output for `input` with `args` as on the command line.
inline std::vector<double> Simulate(const std::vector<std::string>& args, const std::vector<double>& input,
                                    int sampleRate, std::uint64_t seed = 1)
{
    std::vector<std::string> full = {"in.wav", "out.wav"};
    full.insert(full.end(), args.begin(), args.end());
    ChannelOptions options;
    std::string error;
    std::vector<double> output;
    FileRunResult result;
    if (!ParseChannelCommandLine(full, options, error) ||
        !SimulateChannel(options, seed, input, sampleRate, output, result, error))
        throw std::runtime_error(error);
    return output;
}

// Complex gain of a tone of `amplitude` at `frequency` in `y`, one value per
// `average` samples: 2/A times the mean of y e^{-j w n} over the group (the
// group must hold whole cycles of twice the frequency, so the image cancels).
inline std::vector<Cx> ToneGain(const std::vector<double>& y, double frequency, double sampleRate, double amplitude,
                                std::size_t average)
{
    std::vector<Cx> gains;
    for (std::size_t start = 0; start + average <= y.size(); start += average) {
        Cx sum = 0.0;
        for (std::size_t n = start; n < start + average; ++n)
            sum += y[n] * std::polar(1.0, -2.0 * M_PI * frequency * static_cast<double>(n) / sampleRate);
        gains.push_back(sum * (2.0 / (amplitude * static_cast<double>(average))));
    }
    return gains;
}

// The complex gain of a tone through `channel` over `seconds`, streamed (no
// long buffers): one value per `average` samples, as ToneGain gives it.
inline std::vector<Cx> StreamedToneGain(const ChannelParameters& parameters, double seconds, double frequency,
                                        std::size_t average)
{
    WattersonChannel channel;
    InitWattersonChannel(channel, parameters);
    constexpr double AMPLITUDE = 0.25;
    constexpr std::size_t BLOCK = 4096;
    const double rate = parameters.sampleRate;
    const std::size_t total = static_cast<std::size_t>(seconds * rate);
    std::vector<double> x(BLOCK);
    std::vector<double> y(BLOCK);
    std::vector<Cx> gains;
    gains.reserve(total / average + 1);
    Cx sum = 0.0;
    std::size_t inGroup = 0;
    const Cx step = std::polar(1.0, -2.0 * M_PI * frequency / rate);
    Cx rotor = 1.0;
    for (std::size_t done = 0; done < total; done += BLOCK) {
        const std::size_t n = std::min(BLOCK, total - done);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = AMPLITUDE * std::cos(2.0 * M_PI * frequency * static_cast<double>(done + i) / rate);
        ProcessWattersonChannel(channel, x.data(), y.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            if ((done + i) % 1024 == 0)  // keep the demodulating rotor exact
                rotor = std::polar(1.0, -2.0 * M_PI * std::fmod(frequency * static_cast<double>(done + i) / rate, 1.0));
            sum += y[i] * rotor;
            rotor *= step;
            if (++inGroup == average) {
                gains.push_back(sum * (2.0 / (AMPLITUDE * static_cast<double>(average))));
                sum = 0.0;
                inGroup = 0;
            }
        }
    }
    return gains;
}

inline double MeanPower(const std::vector<Cx>& g)
{
    double sum = 0.0;
    for (const Cx& v : g)
        sum += std::norm(v);
    return sum / static_cast<double>(g.size());
}

// Doppler spread (2 sigma) of a process sampled at `rate`: a least-squares fit
// of ln rho(tau) = -2 pi^2 sigma^2 tau^2 over the lags where rho lies in
// 0.3 .. 0.97, rho the normalised autocorrelation (real part).
inline double FittedSpread(const std::vector<Cx>& g, double rate)
{
    const double r0 = MeanPower(g);
    double num = 0.0;
    double den = 0.0;
    for (std::size_t lag = 1; lag < g.size() / 4; ++lag) {
        Cx sum = 0.0;
        for (std::size_t n = lag; n < g.size(); ++n)
            sum += g[n] * std::conj(g[n - lag]);
        const double rho = sum.real() / static_cast<double>(g.size() - lag) / r0;
        if (rho > 0.97)
            continue;
        if (rho < 0.3)
            break;
        const double tau2 = std::pow(static_cast<double>(lag) / rate, 2);
        num += -std::log(rho) * tau2;
        den += 2.0 * M_PI * M_PI * tau2 * tau2;
    }
    return 2.0 * std::sqrt(num / den);
}

// Upward crossings of |g| = level per second.
inline double CrossingRate(const std::vector<Cx>& g, double rate, double level)
{
    std::size_t crossings = 0;
    for (std::size_t n = 1; n < g.size(); ++n)
        if (std::abs(g[n - 1]) < level && std::abs(g[n]) >= level)
            ++crossings;
    return static_cast<double>(crossings) / (static_cast<double>(g.size()) / rate);
}

// Kolmogorov-Smirnov distance of envelope samples from the Rayleigh law of
// unit mean power, F(r) = 1 - exp(-r^2).
inline double RayleighDistance(std::vector<double> r)
{
    std::sort(r.begin(), r.end());
    const double n = static_cast<double>(r.size());
    double d = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const double f = 1.0 - std::exp(-r[i] * r[i]);
        d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    return d;
}

// Mean power of `x` between `low` and `high` Hz (one-sided), from averaged
// periodograms of 1024-sample blocks (rectangular window; white noise has no
// leakage to worry about).
inline double BandPower(const std::vector<double>& x, double sampleRate, double low, double high)
{
    constexpr std::size_t N = 1024;
    double inBand = 0.0;
    std::size_t blocks = 0;
    std::vector<Cx> a(N);
    for (std::size_t start = 0; start + N <= x.size(); start += N, ++blocks) {
        for (std::size_t n = 0; n < N; ++n)
            a[n] = x[start + n];
        TestFft(a);
        for (std::size_t k = 1; k < N / 2; ++k) {
            const double f = static_cast<double>(k) * sampleRate / N;
            if (f >= low && f < high)
                inBand += 2.0 * std::norm(a[k]) / (N * N);
        }
    }
    return inBand / static_cast<double>(blocks);
}

// Frequency [Hz] of the tone gain's phase slope (least squares over time).
inline double PhaseSlopeHz(const std::vector<Cx>& g, double gainRate)
{
    std::vector<double> phase(g.size());
    double unwrap = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (i > 0)
            unwrap += std::arg(g[i] * std::conj(g[i - 1]));
        phase[i] = unwrap;
    }
    const double n = static_cast<double>(g.size());
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const double t = static_cast<double>(i) / gainRate;
        st += t;
        sp += phase[i];
        stt += t * t;
        stp += t * phase[i];
    }
    return (n * stp - st * sp) / (n * stt - st * st) / (2.0 * M_PI);
}

}  // namespace channel_measure
