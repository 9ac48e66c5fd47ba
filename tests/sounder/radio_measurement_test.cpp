// The measurements through a receiving radio: the beacon through
// hf-channel's receive filters and AGC, replayed headless. The SNR is the
// beacon as it arrives through the whole chain against the noise, in 3 kHz:
// the filter's response is signal, not noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wav_input.h"
#include "simulator_replay_fixture.h"

namespace {

class ThroughTheRadio : public SimulatorReplay {
protected:
    ThroughTheRadio() : SimulatorReplay("measure_radio", 20) {}
    // Mean square of the channel's output without noise, with `radio`.
    double CleanPower(const std::string& radio)
    {
        EXPECT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav clean.wav --seed 7 " + radio).status, 0);
        std::vector<std::int16_t> x;
        std::string error;
        EXPECT_TRUE(ReadWavFile((dir / "clean.wav").string(), 9600, x, error)) << error;
        double sum = 0.0;
        for (std::int16_t v : x)
            sum += static_cast<double>(v) * v;
        return sum / static_cast<double>(x.size());
    }
};

}  // namespace

// The beacon 2.4 kHz wide is as wide as the filters: they take up to 1.5 dB
// of its power, and the SNR is what is left of it against the noise (whose
// density in the passband the filter keeps; an AGC scales both alike). Read
// 8 to 21 dB low when the filter's response counted as noise.
TEST_F(ThroughTheRadio, SnrCountsTheFiltersResponseAsSignal)
{
    struct Case {
        const char* filter;
        const char* more;  // further radio options
        bool linearPhase;  // an FIR filter: no path but the one
    };
    const Case cases[] = {
        {"ssb-2.4k-fir", "", true}, {"ssb-2.4k-iir", "", false},           {"ssb-1.8k-iir", "", false},
        {"500-2700", "", true},     {"ssb-2.7k-iir", "--agc slow", false},
    };
    const double open = CleanPower("");
    for (const Case& c : cases) {
        const std::string filter = std::string("--rx-filter ") + c.filter;
        SCOPED_TRACE(filter + " " + c.more);
        const double loss = 10.0 * std::log10(CleanPower(filter) / open);
        const std::string summary = Replay(filter + " " + c.more + " --snr 20");
        EXPECT_NEAR(SummaryValue(summary, "median SNR: "), 20.0 + loss, 1.0) << "the filter took " << loss << " dB";
        // The linear-phase filter's ringing is no echo (an IIR filter's
        // dispersion still reads as a second path close to the first).
        if (c.linearPhase) {
            EXPECT_NEAR(SummaryValue(summary, "median path count: "), 1.0, 1e-9);
        }
    }
}

// An IIR filter's dispersion is fitted as paths close behind each real one,
// which the paths' model does not hold entirely: the rest of the filter's
// response stays in the fit's residual. Taken off the gains' power as noise,
// it made the frame-to-frame correlation exceed 1 and the spread read 0.00 Hz
// on every row of a fading channel.
TEST_F(ThroughTheRadio, DopplerSpreadHoldsThroughAnIirFilter)
{
    struct Case {
        const char* preset;
        const char* filter;
        double spreadHz;  // the preset's
    };
    const Case cases[] = {
        {"mid-latitude-moderate", "ssb-2.4k-iir", 0.5},
        {"mid-latitude-disturbed", "ssb-2.7k-iir", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.filter);
        const std::string summary =
            Replay(std::string("--preset ") + c.preset + " --rx-filter " + c.filter + " --snr 20");
        // 20 s of two paths fading give the spread to some 20 %.
        EXPECT_NEAR(SummaryValue(summary, "median Doppler spread: "), c.spreadHz, 0.4 * c.spreadHz) << summary;
    }
}
