#include "channel/watterson_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/pi.h"

namespace {

// The interpolator reads this many samples ahead of its centre.
constexpr int LOOK_AHEAD = FRACTIONAL_DELAY_TAPS / 2 - 1;
// Kaiser window of the interpolator: about 60 dB side lobes; with 32 taps the
// response is flat to 1e-4 up to 0.42 of the sample rate.
constexpr double INTERPOLATOR_BETA = 6.0;

void ProcessBlock(WattersonChannel& channel, const double* in, double* out, std::size_t count)
{
    Complex* block = channel.history.data() + channel.historyLength;
    ProcessAnalyticSignal(channel.analytic, in, block, count);
    std::fill(channel.sum.begin(), channel.sum.begin() + static_cast<std::ptrdiff_t>(count), Complex{});
    for (ChannelPath& path : channel.paths) {
        NextFadingGains(path.fading, channel.gains.data(), count);
        // The oscillator restarts from its exact phase every block, so the
        // rounding of the recursion never builds up.
        const double phase = 2.0 * PI * path.phaseCycles;
        Complex rotor{std::cos(phase), std::sin(phase)};
        const Complex step{std::cos(2.0 * PI * path.shiftCycles), std::sin(2.0 * PI * path.shiftCycles)};
        for (std::size_t i = 0; i < count; ++i) {
            // Newest sample the interpolator reads for output i (LOOK_AHEAD past its centre).
            const Complex* x = block + static_cast<std::ptrdiff_t>(i) - path.wholeDelay;
            Complex delayed;
            for (int j = 0; j < FRACTIONAL_DELAY_TAPS; ++j) {
                delayed.re += path.taps[j] * x[-j].re;
                delayed.im += path.taps[j] * x[-j].im;
            }
            const Complex g = Mul(channel.gains[i], rotor);
            const Complex y = Mul(delayed, g);
            channel.sum[i].re += path.amplitude * y.re;
            channel.sum[i].im += path.amplitude * y.im;
            rotor = Mul(rotor, step);
        }
        path.phaseCycles += path.shiftCycles * static_cast<double>(count);
        path.phaseCycles -= std::floor(path.phaseCycles);
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = channel.sum[i].re;
    // Keep the newest historyLength samples for the next block.
    std::memmove(channel.history.data(), channel.history.data() + count,
                 static_cast<std::size_t>(channel.historyLength) * sizeof(Complex));
}

}  // namespace

void FractionalDelayTaps(double fraction, double* taps)
{
    if (fraction == 0.0) {
        // A whole-sample delay passes the samples unchanged (the computed sinc
        // would leave rounding residue of 1e-16 at the other taps).
        std::fill(taps, taps + FRACTIONAL_DELAY_TAPS, 0.0);
        taps[LOOK_AHEAD] = 1.0;
        return;
    }
    const double half = FRACTIONAL_DELAY_TAPS / 2.0;
    const double norm = BesselI0(INTERPOLATOR_BETA);
    for (int j = 0; j < FRACTIONAL_DELAY_TAPS; ++j) {
        // Tap j weighs the sample (j - LOOK_AHEAD) samples before the centre.
        const double d = static_cast<double>(j - LOOK_AHEAD) - fraction;
        const double sinc = d == 0.0 ? 1.0 : std::sin(PI * d) / (PI * d);
        const double r = d / half;
        const double window = std::fabs(r) >= 1.0 ? 0.0 : BesselI0(INTERPOLATOR_BETA * std::sqrt(1.0 - r * r)) / norm;
        taps[j] = sinc * window;
    }
}

void InitWattersonChannel(WattersonChannel& channel, const ChannelParameters& parameters)
{
    channel.sampleRate = parameters.sampleRate;
    channel.frequencyOffsetHz = parameters.frequencyOffsetHz;
    InitAnalyticSignal(channel.analytic, parameters.sampleRate);
    channel.latency = channel.analytic.halfLength + LOOK_AHEAD;
    channel.paths.assign(parameters.paths.size(), ChannelPath{});
    int longest = 0;
    for (std::size_t p = 0; p < parameters.paths.size(); ++p) {
        ChannelPath& path = channel.paths[p];
        path.settings = parameters.paths[p];
        const double delay = path.settings.delayMs * 1e-3 * parameters.sampleRate;
        path.wholeDelay = static_cast<int>(std::floor(delay));
        path.fraction = delay - path.wholeDelay;
        FractionalDelayTaps(path.fraction, path.taps);
        path.amplitude = std::pow(10.0, path.settings.gainDb / 20.0);
        path.shiftCycles = (path.settings.shiftHz + parameters.frequencyOffsetHz) / parameters.sampleRate;
        path.phaseCycles = 0.0;
        InitFadingProcess(path.fading, path.settings.spreadHz, parameters.sampleRate, parameters.seed, p + 1);
        longest = std::max(longest, path.wholeDelay);
    }
    channel.historyLength = longest + FRACTIONAL_DELAY_TAPS;
    channel.history.assign(static_cast<std::size_t>(channel.historyLength) + CHANNEL_BLOCK, Complex{});
    channel.gains.assign(CHANNEL_BLOCK, Complex{});
    channel.sum.assign(CHANNEL_BLOCK, Complex{});
}

void ProcessWattersonChannel(WattersonChannel& channel, const double* in, double* out, std::size_t count)
{
    while (count > 0) {
        const std::size_t n = std::min(count, CHANNEL_BLOCK);
        ProcessBlock(channel, in, out, n);
        in += n;
        out += n;
        count -= n;
    }
}
