// The measurements through a receiving radio: the beacon through
// hf-channel's receive filters and AGC, replayed headless. The SNR is the
// beacon as it arrives through the whole chain against the noise, in 3 kHz:
// the filter's response is signal, not noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/wav_input.h"
#include "run_command.h"

namespace {

class ThroughTheRadio : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("measure_radio_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
        ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx.wav --seconds 20").status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    CommandResult Run(const std::string& command) { return RunCommand("cd '" + dir.string() + "' && " + command); }
    static double SummaryValue(const std::string& summary, const std::string& label)
    {
        const std::size_t at = summary.find(label);
        EXPECT_NE(at, std::string::npos) << summary;
        return at == std::string::npos ? std::nan("") : std::atof(summary.c_str() + at + label.size());
    }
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
    std::string Replay(const std::string& channelOptions)
    {
        EXPECT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav rx.wav --seed 7 " + channelOptions).status, 0);
        const CommandResult r = Run("'" SOUNDER_EXE "' --replay rx.wav --headless");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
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
