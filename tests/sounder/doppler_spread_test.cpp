// The measured Doppler spread against the realised spread of fading taps
// made here: one or two paths, each a complex gain with a Gaussian Doppler
// spectrum (white noise shaped in frequency) or a sum of sinusoids of
// random angles (the classical bath-tub spectrum), applied to the beacon's
// analytic signal. The realised spread is 2σ of the taps' own Doppler power
// spectrum over the measurement's 20 s window, from the taps' derivative:
// σ² = E|g'|² / (4π² E|g|²) − f̄², the paths' spectra summed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "beacon/beacon_recording.h"
#include "sounder/measure/channel_measurement.h"
#include "sounder/receiver/receive_pipeline.h"
#include "test_fft.h"

namespace {

using Cx = std::complex<double>;

constexpr int RATE = 9600;
constexpr double CARRIER = 1800.0;
constexpr int TAP_DECIMATION = 32;  // taps computed at 300 Hz, interpolated between
constexpr double TAP_RATE = static_cast<double>(RATE) / TAP_DECIMATION;

// The analytic signal of `x` (negative frequencies removed), by one FFT of the whole.
std::vector<Cx> Analytic(const std::vector<double>& x)
{
    std::size_t n = 1;
    while (n < x.size())
        n <<= 1;
    std::vector<Cx> a(n);
    for (std::size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    TestFft(a, false);
    for (std::size_t k = 1; k < n / 2; ++k)
        a[k] *= 2.0;
    for (std::size_t k = n / 2 + 1; k < n; ++k)
        a[k] = 0.0;
    TestFft(a, true);
    a.resize(x.size());
    return a;
}

enum class Spectrum { Gaussian, Bathtub };

// `count` taps at TAP_RATE of unit mean power and 2σ = `spreadHz`.
std::vector<Cx> Taps(Spectrum spectrum, double spreadHz, std::size_t count, std::mt19937& random)
{
    std::vector<Cx> g(count);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 2 * M_PI);
    if (spectrum == Spectrum::Gaussian) {
        std::size_t n = 1;
        while (n < count)
            n <<= 1;
        std::vector<Cx> a(n);
        const double sigma = spreadHz / 2;
        for (std::size_t k = 0; k < n; ++k) {
            const double f = (k < n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n)) *
                             TAP_RATE / static_cast<double>(n);
            a[k] = Cx(normal(random), normal(random)) * std::exp(-f * f / (4 * sigma * sigma));
        }
        TestFft(a, true);
        std::copy(a.begin(), a.begin() + static_cast<long>(count), g.begin());
    } else {
        // σ² = fd²/2 for the bath-tub spectrum: 2σ = √2 fd.
        const double fd = spreadHz / std::sqrt(2.0);
        constexpr int SINUSOIDS = 24;
        const double turn = uniform(random);
        for (int s = 0; s < SINUSOIDS; ++s) {
            const double angle = 2 * M_PI * (s + 0.5) / SINUSOIDS + turn / SINUSOIDS;
            const double f = fd * std::cos(angle), phase = uniform(random);
            for (std::size_t i = 0; i < count; ++i)
                g[i] += std::polar(1.0, 2 * M_PI * f * static_cast<double>(i) / TAP_RATE + phase);
        }
    }
    double power = 0.0;
    for (const Cx& v : g)
        power += std::norm(v);
    for (Cx& v : g)
        v /= std::sqrt(power / static_cast<double>(count));
    return g;
}

struct FadingCase {
    Spectrum spectrum;
    int paths;        // 1 or 2, equal mean power, 1 ms apart
    double spreadHz;  // 2σ asked for
    double snrDb;     // in 3 kHz
    std::uint32_t seed;
    double delayMs = 1.0;  // of the second path
    // The beacon's first audio samples left out: where its frames fall in
    // the receiver's blocks, and so where the span's anchor lies.
    int skipped = 6000;
};

struct SpreadResult {
    double realisedHz = 0.0;
    double measuredHz = 0.0;
};

SpreadResult MeasureSpread(const FadingCase& c, double seconds = 30.0)
{
    std::mt19937 random(c.seed);
    Settings tx;
    tx.sampleRate = RATE;
    tx.carrierFrequency = CARRIER;
    tx.messageText = "TEST";
    const BeaconRecording rec = RenderBeaconRecording(tx, c.skipped + static_cast<std::int64_t>(seconds * RATE));
    std::vector<double> clean(rec.samples.begin() + c.skipped, rec.samples.end());
    const std::vector<Cx> analytic = Analytic(clean);
    const std::size_t n = clean.size();
    const std::size_t tapCount = n / TAP_DECIMATION + 2;
    const int delay = static_cast<int>(std::lround(c.delayMs * RATE / 1000));
    std::vector<std::vector<Cx>> taps;
    for (int p = 0; p < c.paths; ++p) {
        taps.push_back(Taps(c.spectrum, c.spreadHz, tapCount, random));
        for (Cx& v : taps.back())
            v /= std::sqrt(static_cast<double>(c.paths));
    }
    std::vector<double> rx(n);
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        Cx y = 0.0;
        for (int p = 0; p < c.paths; ++p) {
            const std::size_t from = i >= static_cast<std::size_t>(p * delay) ? i - p * delay : n;
            if (from >= n)
                continue;
            const std::size_t k = i / TAP_DECIMATION;
            const double t = static_cast<double>(i % TAP_DECIMATION) / TAP_DECIMATION;
            const Cx g = taps[p][k] * (1 - t) + taps[p][k + 1] * t;
            y += g * analytic[from];
        }
        rx[i] = y.real();
        power += rx[i] * rx[i];
    }
    power /= static_cast<double>(n);
    const double noiseSigma = std::sqrt(power / std::pow(10.0, c.snrDb / 10) * (RATE / 2.0) / 3000.0);
    std::normal_distribution<double> noise(0.0, noiseSigma);

    Settings settings;
    settings.sampleRate = RATE;
    settings.carrierFrequency = CARRIER;
    settings.kalmanLength = 3;
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    OperatorSwitches switches;
    std::int64_t lastBlockEnd = 0;  // of the last block with a spread
    double measured = std::nan("");
    for (std::size_t i = 0; i < n; ++i)
        if (ProcessSample(*dsp, switches, (rx[i] + noise(random)) / 32768.0) &&
            std::isfinite(dsp->result.measurement.dopplerSpreadHz)) {
            lastBlockEnd = static_cast<std::int64_t>(i) + 1;
            measured = dsp->result.measurement.dopplerSpreadHz;
        }

    // The realised spread over the measurement's window, ending with the last block.
    const std::int64_t windowTaps = static_cast<std::int64_t>(DOPPLER_WINDOW_BLOCKS) * 1024 / TAP_DECIMATION;
    const std::int64_t last = lastBlockEnd / TAP_DECIMATION - 2;
    double p0 = 0.0, p2 = 0.0, turn = 0.0;
    for (const std::vector<Cx>& g : taps)
        for (std::int64_t k = last - windowTaps; k < last; ++k) {
            // Five-point derivative [per tap]: within 0.02 % of the exact one at 10 Hz.
            const Cx d = (g[k - 2] - 8.0 * g[k - 1] + 8.0 * g[k + 1] - g[k + 2]) / 12.0;
            p0 += std::norm(g[k]);
            p2 += std::norm(d);
            turn += std::imag(std::conj(g[k]) * d);
        }
    const double mean = turn / p0 * TAP_RATE / (2 * M_PI);
    const double variance = p2 / p0 * TAP_RATE * TAP_RATE / (4 * M_PI * M_PI) - mean * mean;
    return {2 * std::sqrt(variance), measured};
}

// Three fixed seeds each; the mean of the measured over the realised spread
// must lie within ±5 %. Measured (mean of the three, at 10 dB): Gaussian
// 0.97 to 1.01 for one and two paths from 0.5 to 10 Hz; bath-tub 0.99 to
// 1.05, the frame-to-frame correlation's Gaussian reading high by 3 % at
// 2 Hz (and by 7 % at 3 Hz, not in the table: see docs/accuracy.md). Before the
// spread followed the paths through their fades it read 0.86 to 0.96 for
// one path and 0.53 to 0.92 for two.
struct SpreadCase {
    Spectrum spectrum;
    int paths;
    double spreadHz;
    double snrDb;
    int skipped = 6000;  // as FadingCase's
};

void ExpectWithinFivePercent(const SpreadCase& c)
{
    double ratio = 0.0;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const SpreadResult r = MeasureSpread({c.spectrum, c.paths, c.spreadHz, c.snrDb, seed, 1.0, c.skipped});
        std::printf("%s, %d path(s), %.1f Hz, %.0f dB, seed %u: realised %.3f Hz, measured %.3f Hz\n",
                    c.spectrum == Spectrum::Gaussian ? "Gaussian" : "bath-tub", c.paths, c.spreadHz, c.snrDb, seed,
                    r.realisedHz, r.measuredHz);
        ratio += r.measuredHz / r.realisedHz / 3;
    }
    EXPECT_NEAR(ratio, 1.0, 0.05) << c.paths << " path(s), " << c.spreadHz << " Hz, " << c.snrDb << " dB";
}

}  // namespace

TEST(DopplerSpread, GaussianSpectraOfOneAndTwoPathsReadTheirRealisedSpread)
{
    for (const SpreadCase& c : {SpreadCase{Spectrum::Gaussian, 1, 0.5, 10}, SpreadCase{Spectrum::Gaussian, 1, 2.0, 10},
                                SpreadCase{Spectrum::Gaussian, 2, 0.5, 10}, SpreadCase{Spectrum::Gaussian, 2, 3.0, 10}})
        ExpectWithinFivePercent(c);
}

TEST(DopplerSpread, BathTubSpectraOfOneAndTwoPathsReadTheirRealisedSpread)
{
    for (const SpreadCase& c : {SpreadCase{Spectrum::Bathtub, 1, 0.5, 10}, SpreadCase{Spectrum::Bathtub, 1, 2.0, 10},
                                SpreadCase{Spectrum::Bathtub, 2, 1.0, 10}})
        ExpectWithinFivePercent(c);
}

// Fast fading (5 and 10 Hz), where the channel decorrelates within a frame.
// With the frames at 6000 samples skipped the span's anchor lies early in the
// receiver's blocks, and the check of where the paths' preambles lie compares
// the next frame's preamble: it must fit the paths' gains there, not carry
// the anchor's over a frame (107 ms), or its evidence is noise, it moves the
// paths by a period and the spread reads up to 1.9 times too high or never
// settles. At 5700 skipped the anchor lies late enough for its own preamble.
TEST(DopplerSpread, FastFadingReadsItsRealisedSpread)
{
    for (const SpreadCase& c :
         {SpreadCase{Spectrum::Gaussian, 1, 10.0, 10}, SpreadCase{Spectrum::Gaussian, 2, 5.0, 20},
          SpreadCase{Spectrum::Gaussian, 2, 10.0, 10}, SpreadCase{Spectrum::Bathtub, 1, 10.0, 10},
          SpreadCase{Spectrum::Bathtub, 2, 5.0, 20}, SpreadCase{Spectrum::Bathtub, 2, 10.0, 10},
          SpreadCase{Spectrum::Gaussian, 1, 10.0, 10, 5700}, SpreadCase{Spectrum::Bathtub, 2, 10.0, 10, 5700}})
        ExpectWithinFivePercent(c);
}

// A survey for the spread table of docs/accuracy.md, run by hand:
// SPREAD_SURVEY="SPECTRUM PATHS SNR SPREAD,SPREAD,..." (SPECTRUM 0 Gaussian, 1 bath-tub);
// SPREAD_SKIPPED=N skips N samples of the beacon instead of 6000.
TEST(DopplerSpread, SurveyAgainstTheRealisedSpread)
{
    const char* env = std::getenv("SPREAD_SURVEY");
    if (!env)
        GTEST_SKIP() << "set SPREAD_SURVEY to run it";
    int spectrum = 0, paths = 1;
    double snr = 10;
    char list[200] = {};
    std::sscanf(env, "%d %d %lf %199s", &spectrum, &paths, &snr, list);
    const int skipped = std::getenv("SPREAD_SKIPPED") ? std::atoi(std::getenv("SPREAD_SKIPPED")) : 6000;
    for (char* t = std::strtok(list, ","); t; t = std::strtok(nullptr, ",")) {
        const double spread = std::atof(t);
        double sumRatio = 0.0;
        const int seeds = 3;
        for (int seed = 1; seed <= seeds; ++seed) {
            const SpreadResult r = MeasureSpread({spectrum ? Spectrum::Bathtub : Spectrum::Gaussian, paths, spread, snr,
                                                  static_cast<std::uint32_t>(seed), 1.0, skipped});
            sumRatio += r.measuredHz / r.realisedHz;
            std::printf("%d paths %d snr %.0f spread %.1f seed %d: realised %.3f measured %.3f ratio %.3f\n", spectrum,
                        paths, snr, spread, seed, r.realisedHz, r.measuredHz, r.measuredHz / r.realisedHz);
        }
        std::printf("==> %d paths %d snr %.0f spread %.1f mean ratio %.3f\n", spectrum, paths, snr, spread,
                    sumRatio / seeds);
    }
}
