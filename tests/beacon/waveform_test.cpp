/*
 * Checks the beacon's transmit waveform against the filter taps and against a second, plainer
 * computation. The first two tests look at the base taps, the polyphase table that InitWaveform
 * builds from them, and the carrier that ModulateSymbol puts out. The recording tests render a
 * whole signal from Settings, check that it starts with 6000 zero samples, and compare what
 * follows with PlainBeacon. PlainBeacon works sample by sample from the same symbols, which a
 * fresh SymbolStream gives for the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "beacon/beacon_recording.h"
#include "common/frame_format.h"
#include "common/waveform.h"
#include "common/pi.h"

TEST(Waveform, TapsSumAndPulsePeak)
{
    double sum = 0;
    for (double c : BASE_TAPS)
        sum += c;
    EXPECT_NEAR(sum, 0.967057211404136, 1e-14);
    // The taps are symmetric: entry j equals entry 42 - j, so there are 43 taps.
    for (int j = 0; j < BASE_TAP_COUNT; ++j)
        EXPECT_EQ(BASE_TAPS[j], BASE_TAPS[42 - j]);

    Waveform w;
    InitWaveform(w, 9600, 1800);
    // Each polyphase entry averages up to four neighbouring base taps, which holds a symbol for
    // four samples. Entry 0 averages taps 0 to 3, while entry 3 holds tap 0 alone.
    EXPECT_EQ(w.polyphaseTaps[0], (BASE_TAPS[0] + BASE_TAPS[1] + BASE_TAPS[2] + BASE_TAPS[3]) / 4);
    EXPECT_EQ(w.polyphaseTaps[3], BASE_TAPS[0] / 4);
    EXPECT_EQ(w.polyphaseTaps[40], (BASE_TAPS[40] + BASE_TAPS[41] + BASE_TAPS[42]) / 4);
    EXPECT_NEAR(w.polyphaseTaps[20], 0.2587798545355, 1e-13);
    EXPECT_EQ(w.polyphaseTaps[20], w.polyphaseTaps[21]);
    EXPECT_EQ(*std::max_element(w.polyphaseTaps, w.polyphaseTaps + POLYPHASE_LENGTH), w.polyphaseTaps[20]);
    double worst = 0;
    // The table is read as four phases of 11 taps, k + 4i. The largest sum of absolute taps in any
    // phase bounds the output for a unit symbol.
    for (int k = 0; k < 4; ++k) {
        double phaseSum = 0;
        for (int i = 0; i <= 10; ++i)
            phaseSum += std::fabs(w.polyphaseTaps[k + 4 * i]);
        worst = std::max(worst, phaseSum);
    }
    EXPECT_NEAR(worst, 0.4662, 5e-5);
}

TEST(Waveform, FirstCallIsSilentAndSteadyCarrierLevel)
{
    Waveform w;
    InitWaveform(w, 9600, 1800);
    std::int16_t out[4];
    // The first symbol waits one call before it counts, so the first four samples are zero.
    ModulateSymbol(w, out, {1, 0});
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(4, 0));
    // The phase advances 3π/8 a sample and comes back to 0 every 16 samples.
    for (int i = 1; i < 4; ++i)
        ModulateSymbol(w, out, {1, 0});
    // At 1800 Hz and 9600 Hz the phase steps 2π·1800/9600 = 3π/8 a sample. After four calls, 16
    // samples, it has moved 6π, which is 0 modulo 2π.
    EXPECT_NEAR(std::remainder(w.carrierPhase, 2 * PI), 0.0, 1e-12);

    int lowest = 1 << 20, highest = 0;
    for (int call = 0; call < 200; ++call) {
        ModulateSymbol(w, out, {1, 0});
        // The first 20 calls, 80 samples, are skipped so that the 46-sample pulse is fully under
        // way and the level is steady.
        if (call < 20)
            continue;
        for (int k = 0; k < 4; ++k) {
            // The carrier peaks where the phase is 0 or π: samples 0 and 8 of
            // each 16-sample cycle fall on output phase 0.
            lowest = std::min(lowest, std::abs(out[k]));
            highest = std::max(highest, std::abs(out[k]));
        }
    }
    EXPECT_LE(highest, 3954);
    EXPECT_GE(highest, 3868);
}

namespace {

// A plainer second computation of the transmitted signal: the symbols held for
// four samples, filtered by the base taps, delayed by the one call a symbol
// waits before it counts, mixed onto the carrier.
std::vector<double> PlainBeacon(const std::vector<Complex>& symbols, double carrier, double rate, int count)
{
    std::vector<double> held_box(46);
    for (int n = 0; n < 46; ++n) {
        double s = 0;
        for (int u = 0; u < 4; ++u)
            if (n - u >= 0 && n - u < BASE_TAP_COUNT)
                s += BASE_TAPS[n - u];
        // The four-sample hold convolved with the 43 taps gives 43 + 3 = 46 entries.
        held_box[n] = s / 4;
    }
    std::vector<double> out(count);
    double phase = 0;
    const double pi = 4 * std::atan(1.0);
    for (int n = 0; n < count; ++n) {
        Complex b{};
        for (std::size_t m = 0; m < symbols.size(); ++m) {
            const int offset = n - 4 * static_cast<int>(m);  // sample within the pulse of symbol m
            // Symbol m counts only from sample 4m + 4, one call late, and reads the held pulse
            // from index 2. For example, sample n = 4 with m = 0 uses held_box[2].
            if (offset < 4 || offset - 2 >= 46)
                continue;
            b.re += symbols[m].re * held_box[offset - 2];
            b.im += symbols[m].im * held_box[offset - 2];
        }
        // Sends the real part of the complex baseband times e^{iφ}, scaled by 16000.
        out[n] = 16000 * (b.re * std::cos(phase) - b.im * std::sin(phase));
        phase += 2 * pi * carrier / rate;
        if (phase >= 2 * pi)
            phase -= 2 * pi;
    }
    return out;
}

}  // namespace

TEST(Waveform, RecordingMatchesPlainComputation)
{
    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.messageText = "TEST";
    const int silent = 6000;
    const int count = silent + 4 * 700;  // past the preamble into the data
    BeaconRecording rec = RenderBeaconRecording(settings, count);
    ASSERT_EQ(rec.samples.size(), static_cast<std::size_t>(count));
    // The text is padded with spaces to 18 characters and followed by four more characters.
    EXPECT_EQ(rec.blockString, "TEST" + std::string(14, ' ') + "8870");
    for (int n = 0; n < silent; ++n)
        ASSERT_EQ(rec.samples[n], 0);

    SymbolStream stream;
    InitSymbolStream(stream, "TEST");
    std::vector<Complex> symbols;
    for (int i = 0; i < 700; ++i)
        symbols.push_back(NextSymbol(stream));
    const std::vector<double> plain = PlainBeacon(symbols, 1800, 9600, 4 * 700);
    int compared = 0, nonzero = 0;
    for (int n = 0; n < 4 * 700; ++n) {
        const double x = plain[n];
        // When the exact value sits within 1e-6 of a .5 tie, the two computations could round it
        // either way, so the sample is skipped.
        if (std::fabs(std::fabs(x - std::floor(x)) - 0.5) < 1e-6)
            continue;  // too close to a rounding tie to decide independently
        ASSERT_EQ(rec.samples[silent + n], static_cast<int>(std::nearbyint(x))) << "sample " << n;
        ++compared;
        nonzero += rec.samples[silent + n] != 0;
    }
    // Nearly all of the 2800 samples must be decided and compared, and most must be nonzero.
    EXPECT_GT(compared, 2700);
    EXPECT_GT(nonzero, 2000);
}

TEST(Waveform, OtherCarrierAndRate)
{
    Settings settings;
    settings.sampleRate = 8000;
    settings.carrierFrequency = 1500;
    settings.messageText = "";
    BeaconRecording rec = RenderBeaconRecording(settings, SamplesInSeconds(1.0, 8000));
    ASSERT_EQ(rec.samples.size(), 8000u);
    EXPECT_EQ(rec.blockString, std::string(18, ' ') + "1F01");
    SymbolStream stream;
    InitSymbolStream(stream, "");
    std::vector<Complex> symbols;
    for (int i = 0; i < 500; ++i)
        symbols.push_back(NextSymbol(stream));
    const std::vector<double> plain = PlainBeacon(symbols, 1500, 8000, 2000);
    for (int n = 0; n < 2000; ++n)
        ASSERT_NEAR(rec.samples[6000 + n], plain[n], 0.5 + 1e-6) << n;
}
