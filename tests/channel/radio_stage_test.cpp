// The receiving radio after the channel, measured on hf-channel's output:
// the filters' responses and group delays from tones, the noise passing the
// filter, the AGC's level and time constants, hum, DC, clipping, the
// impulses' rate and energy, the interferers' levels and bands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "channel/radio_command_line.h"
#include "channel/radio_filter.h"
#include "channel_measure.h"

using namespace channel_measure;

namespace {

// The sample rate of every run here, as an int where Simulate wants one; ToneThrough's 4800 is
// half a second at this rate.
constexpr double RATE = 9600.0;

// Power ratio to decibels; amplitude ratios are turned into decibels with 20 log10 where they
// occur.
double Db(double ratio) { return 10.0 * std::log10(ratio); }

// The complex gain of a tone at `hz` through the channel with `args`, against
// the channel without them (the channel's own response divides out).
Cx ToneThrough(const std::vector<std::string>& args, double hz)
{
    // One second of tone, so each run is 9600 samples long and the last half second holds exactly
    // one 4800-sample gain.
    const std::vector<double> tone = Tone(hz, RATE, 1.0);
    const std::vector<double> with = Simulate(args, tone, static_cast<int>(RATE));
    const std::vector<double> without = Simulate({}, tone, static_cast<int>(RATE));
    // The last half second: the filter has settled.
    const std::vector<double> a(with.begin() + 4800, with.end()), b(without.begin() + 4800, without.end());
    // Dividing by the same measurement without `args` cancels the plain channel's gain and phase
    // at `hz`, leaving only what the options add; a ratio of magnitude 0.5 reads as -6 dB in the
    // callers.
    return ToneGain(a, hz, RATE, 0.25, 4800)[0] / ToneGain(b, hz, RATE, 0.25, 4800)[0];
}

// Seeded white Gaussian noise of standard deviation sigma; one seed gives one sequence, so two
// calls with the same seed and different sigma are scaled copies of each other.
std::vector<double> Gaussian(std::size_t n, double sigma, std::uint64_t seed)
{
    RandomSource random;
    InitRandomSource(random, seed, 7);
    std::vector<double> x(n);
    for (double& v : x)
        v = sigma * NextGaussian(random);
    return x;
}

// RMS over the span from `from` to `to` seconds, truncated to sample indices; the span must lie
// inside x and not be empty, or the division is by zero.
double Rms(const std::vector<double>& x, double from, double to)
{
    double sum = 0.0;
    const auto a = static_cast<std::size_t>(from * RATE), b = static_cast<std::size_t>(to * RATE);
    for (std::size_t i = a; i < b; ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(b - a));
}

// Sample-wise a minus b, sized by a, so b must be at least as long; the tests use it to keep what
// one option adds to a run that is otherwise the same.
std::vector<double> Difference(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

}  // namespace

TEST(RadioStage, FiltersPassTheirBandStopBeyondAndDelayAsDesigned)
{
    struct Case {
        std::string filter;
        double ripple;  // passband within [-ripple, +0.05] dB
        double stopDb;  // 500 Hz beyond each edge (where the channel passes it) at most this
        bool fir;
    };
    // The IIR cases get a wider ripple and a weaker stop limit than the FIR cases.
    const Case cases[] = {
        {"ssb-2.4k-fir", 0.05, -55.0, true},  {"ssb-2.7k-fir", 0.05, -55.0, true},
        {"ssb-2.4k-iir", 1.05, -25.0, false}, {"ssb-2.7k-iir", 1.05, -25.0, false},
        {"ssb-1.8k-iir", 1.05, -25.0, false}, {"800-2500", 0.05, -55.0, true},
        {"800-2500,iir", 1.05, -25.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        RadioFilterShape shape;
        std::string error;
        ASSERT_TRUE(ParseRadioFilter(c.filter, shape, error)) << error;
        const std::vector<std::string> args = {"--rx-filter", c.filter};
        // Tones 200 Hz inside each edge and at the centre; for edges of 800 and 2500 Hz, 1000,
        // 1650 and 2300 Hz.
        for (double hz : {shape.lowHz + 200.0, (shape.lowHz + shape.highHz) / 2.0, shape.highHz - 200.0}) {
            const double gain = 20.0 * std::log10(std::abs(ToneThrough(args, hz)));
            EXPECT_GE(gain, -c.ripple) << hz << " Hz";
            EXPECT_LE(gain, 0.05) << hz << " Hz";
        }
        for (double hz : {shape.lowHz - 500.0, shape.highHz + 500.0}) {
            // A stop tone outside 300-4300 Hz is skipped; a low edge of 300 Hz puts it at -200 Hz.
            if (hz >= 300.0 && hz <= 4300.0) {
                EXPECT_LE(20.0 * std::log10(std::abs(ToneThrough(args, hz))), c.stopDb) << hz << " Hz";
            }
        }
        // Group delay from the phase step between two tones 20 Hz apart.
        RadioFilter filter;
        ASSERT_TRUE(DesignRadioFilter(filter, shape, RATE, error));
        for (double hz : {1800.0, shape.highHz - 250.0}) {
            // std::arg gives a turn within plus or minus pi, so over a 20 Hz step only delays
            // under 25 ms come out unwrapped.
            const double turn = std::arg(ToneThrough(args, hz + 10.0) / ToneThrough(args, hz - 10.0));
            // A turn of -0.1257 rad gives 0.1257 / (2 pi 20) s, that is 1.0 ms.
            const double delayMs = -turn / (2.0 * M_PI * 20.0) * 1000.0;
            EXPECT_NEAR(delayMs, RadioFilterGroupDelayMs(filter, hz), 0.05) << hz << " Hz";
            if (c.fir) {  // linear phase: half the taps
                // With 193 taps this is 96 samples, 10 ms at 9600 Hz.
                EXPECT_NEAR(delayMs, (static_cast<double>(filter.taps.size()) - 1.0) / 2.0 / RATE * 1000.0, 0.02);
            }
        }
    }
}

// Noise enters before the filter: what lies beyond the passband is gone.
TEST(RadioStage, NoisePassesTheFilterAsOnTheAir)
{
    const std::vector<double> tone = Tone(1000.0, RATE, 10.0);
    const auto open = Simulate({"--snr", "0"}, tone, static_cast<int>(RATE));
    const auto filtered = Simulate({"--snr", "0", "--rx-filter", "ssb-2.4k-fir"}, tone, static_cast<int>(RATE));
    // The band 3300-4700 Hz lies above the SSB filter, so filtering must take most of the noise
    // there.
    EXPECT_LT(Db(BandPower(filtered, RATE, 3300.0, 4700.0) / BandPower(open, RATE, 3300.0, 4700.0)),
              -20.0);  // the periodogram leaks
    // The band 1200-2400 Hz lies inside the passband, so the noise there must pass within 0.3 dB.
    EXPECT_NEAR(Db(BandPower(filtered, RATE, 1200.0, 2400.0) / BandPower(open, RATE, 1200.0, 2400.0)), 0.0, 0.3);
}

TEST(RadioStage, AgcHoldsTheLevelAttacksFastAndDecaysAtItsSpeed)
{
    // 2 s of noise, 1 s 20 dB louder, 4 s as before.
    std::vector<double> x = Gaussian(static_cast<std::size_t>(7 * RATE), 0.01, 3);
    // Samples 19200 to 28799 are scaled by 10, that is 20 dB.
    for (std::size_t i = static_cast<std::size_t>(2 * RATE); i < static_cast<std::size_t>(3 * RATE); ++i)
        x[i] *= 10.0;
    for (const char* speed : {"fast", "slow"}) {
        SCOPED_TRACE(speed);
        const auto y = Simulate({"--agc", speed}, x, static_cast<int>(RATE));
        const double before = Rms(y, 1.5, 2.0);
        // 30 ms after the step up the level is back within 2 dB of before: the attack.
        EXPECT_NEAR(20.0 * std::log10(Rms(y, 2.03, 2.5) / before), 0.0, 2.0);
        // After the drop at 3 s, fast AGC has recovered by 0.8 s later, while slow AGC is still at
        // least 12 dB low 0.2 s after it.
        if (std::string(speed) == "fast")
            EXPECT_NEAR(20.0 * std::log10(Rms(y, 3.8, 4.0) / before), 0.0, 2.0);
        else
            EXPECT_LT(20.0 * std::log10(Rms(y, 3.2, 3.4) / before), -12.0);
    }
    // The level it holds does not depend on the input's.
    const auto quiet = Simulate({"--agc", "fast"}, Gaussian(static_cast<std::size_t>(3 * RATE), 0.001, 4), 9600);
    const auto loud = Simulate({"--agc", "fast"}, Gaussian(static_cast<std::size_t>(3 * RATE), 0.03, 4), 9600);
    // The inputs differ by 20 log10(30), about 29.5 dB; the outputs must agree to 0.5 dB.
    EXPECT_NEAR(20.0 * std::log10(Rms(loud, 1.0, 3.0) / Rms(quiet, 1.0, 3.0)), 0.0, 0.5);
}

TEST(RadioStage, HumHarmonicsAndDcOffsetAtTheSoundCard)
{
    // With silent input, whatever comes out is hum and DC alone.
    const std::vector<double> silence(static_cast<std::size_t>(2 * RATE), 0.0);
    const auto y = Simulate({"--hum", "50,-30,3", "--dc-offset", "0.05"}, silence, static_cast<int>(RATE));
    double mean = 0.0;
    for (double v : y)
        mean += v;
    // Two seconds hold 100 whole cycles of 50 Hz, so the hum averages out and the mean is the
    // offset.
    EXPECT_NEAR(mean / static_cast<double>(y.size()), 0.05, 1e-6);
    // -30 dB as an amplitude, about 0.0316.
    const double a = std::pow(10.0, -30.0 / 20.0);
    for (int k = 1; k <= 4; ++k) {
        // Index 1 takes the second one-second block.
        const double level = std::abs(ToneGain(y, 50.0 * k, RATE, 1.0, static_cast<std::size_t>(RATE))[1]);
        // Harmonics 1 to 3 come at a/k, 0.0105 for the third, and the fourth must be absent, as
        // the hum's third field is 3.
        EXPECT_NEAR(level, k <= 3 ? a / k : 0.0, 0.01 * a) << "harmonic " << k;
    }
}

TEST(RadioStage, ClipsAtTheLevel)
{
    // -20 dB as an amplitude is 0.1, under the tone's amplitude of 0.25.
    const auto y = Simulate({"--clip", "-20"}, Tone(997.13, RATE, 2.0), static_cast<int>(RATE));
    double peak = 0.0, atLevel = 0.0;
    for (double v : y) {
        peak = std::max(peak, std::fabs(v));
        // The bool adds one for each sample held at the clip level.
        atLevel += std::fabs(v) >= 0.1 - 1e-12;
    }
    EXPECT_NEAR(peak, 0.1, 1e-12);
    // A sine of amplitude 0.25 lies beyond 0.1 for 1 - (2/pi) asin(0.4) of the time.
    EXPECT_NEAR(atLevel / static_cast<double>(y.size()), 1.0 - 2.0 / M_PI * std::asin(0.4), 0.01);
}

TEST(RadioStage, ImpulsesArrivePoissonWithTheirEnergy)
{
    const std::vector<double> tone = Tone(1000.0, RATE, 30.0);  // power 1/32
    const auto clean = Simulate({}, tone, static_cast<int>(RATE));
    // At the 20 impulses per second the test expects, 30 s give the 600 below.
    const auto d = Difference(Simulate({"--impulses", "20,10"}, tone, static_cast<int>(RATE)), clean);
    std::vector<double> starts;
    double energy = 0.0, samples = 0.0;
    // A run of nonzero differences is one impulse; two runs that touch count as one.
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d[i] != 0.0) {
            if (i == 0 || d[i - 1] == 0.0)
                starts.push_back(static_cast<double>(i));
            energy += d[i] * d[i];
            ++samples;
        }
    // 600 expected; Poisson: sigma about 24.5.
    EXPECT_NEAR(static_cast<double>(starts.size()), 600.0, 5.0 * 24.5);
    // 1 ms per impulse, 9.6 samples at this rate.
    EXPECT_NEAR(samples / static_cast<double>(starts.size()), 0.001 * RATE, 0.5);
    // Power during impulses is 10 dB above the tone's 1/32.
    EXPECT_NEAR(Db(energy / samples / (1.0 / 32.0)), 10.0, 0.3);
    // Exponential gaps: standard deviation as large as the mean.
    double sum = 0.0, squares = 0.0;
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const double gap = starts[k] - starts[k - 1];
        sum += gap;
        squares += gap * gap;
    }
    const double n = static_cast<double>(starts.size() - 1), mean = sum / n;
    // For exponential gaps the standard deviation over the mean is 1.
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean) / mean, 1.0, 0.15);
}

TEST(RadioStage, CarrierAndSecondPskAtTheirLevelsAndBands)
{
    const std::vector<double> tone = Tone(600.0, RATE, 10.0);  // power 1/32
    const auto clean = Simulate({}, tone, static_cast<int>(RATE));
    const auto carrier = Difference(Simulate({"--carrier", "1900,10"}, tone, static_cast<int>(RATE)), clean);
    // 10 dB above 1/32 is a power of 10/32, an amplitude of sqrt(0.625), about 0.79.
    const double amplitude = std::sqrt(2.0 * 10.0 / 32.0);
    EXPECT_NEAR(std::abs(ToneGain(carrier, 1900.0, RATE, 1.0, carrier.size())[0]), amplitude, 0.001 * amplitude);
    const auto psk = Difference(Simulate({"--psk", "2200,-3,1200"}, tone, static_cast<int>(RATE)), clean);
    const double total = BandPower(psk, RATE, 0.0, RATE / 2.0);
    // Total PSK power 3 dB under the tone's.
    EXPECT_NEAR(Db(total / (1.0 / 32.0)), -3.0, 0.2);
    // At least 97 % lies within 810 Hz of 2200 Hz, and under 1 % below 1000 Hz.
    EXPECT_GT(BandPower(psk, RATE, 2200.0 - 810.0, 2200.0 + 810.0) / total, 0.97);
    EXPECT_LT(BandPower(psk, RATE, 0.0, 1000.0) / total, 0.01);
}

TEST(RadioStage, BadRadioOptionsAreRefusedWithTheirForm)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--rx-filter", "ssb-9k"},
        {"--rx-filter", "2700-300"},
        {"--rx-filter", "300-2700,fir2"},
        {"--agc", "medium"},
        {"--hum", "50"},
        {"--hum", "100,-40"},
        {"--hum", "50,-40,2.5"},
        {"--dc-offset", "0.9"},
        {"--clip", "3"},
        {"--impulses", "0,10"},
        {"--carrier", "1900"},
        {"--psk", "1800,0,9000"},
        {"--rx-filter"},
    };
    for (const auto& args : bad) {
        // The two file names go first, as the command line needs them before options.
        std::vector<std::string> full = {"in.wav", "out.wav"};
        full.insert(full.end(), args.begin(), args.end());
        ChannelOptions options;
        std::string error;
        EXPECT_FALSE(ParseChannelCommandLine(full, options, error)) << args[0];
        // The error must name the option refused.
        EXPECT_NE(error.find(args[0]), std::string::npos) << error;
    }
    // A filter the sample rate cannot hold is refused before anything runs.
    ChannelOptions options;
    std::string error;
    ASSERT_TRUE(ParseChannelCommandLine({"in.wav", "out.wav", "--rx-filter", "ssb-2.7k-fir"}, options, error));
    ChannelParameters parameters;
    // At 4000 Hz the 2.7 kHz FIR filter cannot be held, so building the parameters fails and says
    // why.
    EXPECT_FALSE(MakeChannelParameters(options, 4000.0, 1, parameters, error));
    EXPECT_NE(error.find("sample rate"), std::string::npos) << error;
    // RadioTable lists the named filters.
    EXPECT_NE(RadioTable().find("ssb-2.4k-iir"), std::string::npos);
}
