// The measurement stage against channels made here: the beacon's samples
// with a second path, a carrier offset, noise and a clock offset (see
// test_channel.h), through the capture path and the block pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

#include "sounder/receiver/report_row.h"
#include "sounder/receiver/clock_resampler.h"
#include "sounder/measure/channel_measurement.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/receiver/receive_pipeline.h"
#include "run_command.h"
#include "test_channel.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"

namespace {

// The mixer's shift before block `block` (from 1) [Hz].
using ShiftSchedule = double (*)(int block);

// `restartAfter`: the block (from 1) after which the radio changes frequency.
std::vector<BlockMeasurement> Measure(const std::vector<std::int16_t>& samples, double clockOffsetPpm = 0.0,
                                      ShiftSchedule shift = nullptr, std::size_t restartAfter = 0)
{
    Settings settings;
    settings.sampleRate = test_channel::SAMPLE_RATE;
    settings.carrierFrequency = test_channel::CARRIER;
    settings.kalmanLength = 3;
    settings.sampleRateOffset = static_cast<long double>(clockOffsetPpm) / 1000000.0L;
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    ClockResampler resampler;
    InitClockResampler(resampler, settings.sampleRateOffset);
    std::vector<BlockMeasurement> blocks;
    OperatorSwitches switches;
    for (std::size_t start = 0; start < samples.size(); start += CAPTURE_BUFFER_SAMPLES) {
        std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
        const std::size_t recorded = PackCaptureBuffer(samples.data() + start, samples.size() - start, bytes);
        HandleFilledBuffer(resampler, *dsp, switches, bytes, sizeof bytes, recorded, [&](int) {
            blocks.push_back(dsp->measurement);
            if (blocks.size() == restartAfter)
                RestartChannelMeasurement(*dsp->measurementState);
            if (shift)
                ShiftMixingFrequency(*dsp, shift(static_cast<int>(blocks.size()) + 1));
        });
    }
    return blocks;
}

test_channel::ChannelSetup Channel(double seconds, double snrDb)
{
    test_channel::ChannelSetup channel;
    channel.seconds = seconds;
    channel.snrDb = snrDb;
    channel.echoAmplitude = std::sqrt(0.5);  // −3 dB
    std::printf("channel seed %u\n", channel.seed);
    return channel;
}

void ClearToNoValues(BlockMeasurement& b)
{
    b.timingMs = b.snrDb = b.carrierOffsetHz = b.dopplerSpreadHz = std::nan("");
    b.delaySpreadMs = b.delayWindowMs = b.clockOffsetPpm = std::nan("");
    for (int k = 0; k < MAX_PATHS; ++k)
        b.pathDelayMs[k] = b.pathPowerDb[k] = std::nan("");
}

// The paths of the test channel are placed (the evidence of where their
// preambles lie gathered) within this many blocks of the start: about a second.
constexpr std::size_t FIRST_TRACKING_BLOCK = 12;

const BlockMeasurement& Last(const std::vector<BlockMeasurement>& blocks) { return blocks.back(); }

// Median of one field over the detected blocks from `first` on.
template <typename Field> double Median(const std::vector<BlockMeasurement>& blocks, Field field, std::size_t first = 0)
{
    std::vector<double> v;
    for (std::size_t i = first; i < blocks.size(); ++i)
        if (blocks[i].detected && std::isfinite(static_cast<double>(field(blocks[i]))))
            v.push_back(static_cast<double>(field(blocks[i])));
    if (v.empty())
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

TEST(ChannelMeasurement, ResolvesTwoPathsAtEachSpacing)
{
    for (double delayMs : {0.5, 1.0, 2.0, 6.0}) {
        SCOPED_TRACE(delayMs);
        test_channel::ChannelSetup channel = Channel(5.0, 20.0);
        channel.echoDelaySeconds = delayMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        EXPECT_EQ(Median(blocks, [](const BlockMeasurement& b) { return b.pathCount; }), 2);
        // Measured 1 µs or less at 20 dB; the target is 30 µs.
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[1]; }), delayMs, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathPowerDb[1]; }), -3.01, 0.3);
        EXPECT_EQ(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[0]; }), 0.0);
        EXPECT_EQ(Median(blocks, [](const BlockMeasurement& b) { return b.pathPowerDb[0]; }), 0.0);
        // Powers 2/3 and 1/3: RMS spread √2/3 of the delay; 90 % needs both paths.
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.delaySpreadMs; }),
                    delayMs * std::sqrt(2.0) / 3, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.delayWindowMs; }), delayMs, 0.01);
    }
}

TEST(ChannelMeasurement, TimingIsTheFirstPathsArrivalInTheFrame)
{
    test_channel::ChannelSetup channel = Channel(3.0, 20.0);
    const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
    // The beacon's first frame starts at input sample 0 of the recording: its
    // first preamble symbol peaks after the transmit and receive filters, 44.5
    // samples later (4.636 ms; the frame search finds lag 22, 4.58 ms).
    const double timing = Median(blocks, [](const BlockMeasurement& b) { return b.timingMs; });
    EXPECT_NEAR(timing, 4.636, 0.005);
    // Every block once the paths are placed (within a second), and no value before.
    for (std::size_t i = 3; i < blocks.size(); ++i) {
        if (i >= FIRST_TRACKING_BLOCK) {
            EXPECT_EQ(blocks[i].state, MeasurementState::Tracking) << "block " << i;
        }
        if (blocks[i].state == MeasurementState::Tracking) {
            EXPECT_NEAR(blocks[i].timingMs, timing, 0.01) << "block " << i;
        } else {
            EXPECT_TRUE(std::isnan(blocks[i].timingMs)) << "block " << i;
        }
    }
}

TEST(ChannelMeasurement, CarrierOffsetOverItsWindow)
{
    for (double offsetHz : {-20.0, -1.5, 0.0, 1.5, 20.0}) {
        SCOPED_TRACE(offsetHz);
        test_channel::ChannelSetup channel = Channel(12.0, 10.0);
        channel.carrierOffsetHz = offsetHz;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        // Measured within 1 mHz; the target is 50 mHz over 10 s at 10 dB.
        EXPECT_NEAR(Last(blocks).carrierOffsetHz, offsetHz, 0.02);
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }, 20),
                    offsetHz, 0.02);
    }
}

// The automatic frequency correction's mixer shift is added back: the
// offset reported is the received one, the shift held or moving (by the
// steps the correction takes, 2 Hz a block, and by a slow drift).
TEST(ChannelMeasurement, CarrierOffsetIsTheReceivedOneWhateverTheMixersShift)
{
    const ShiftSchedule schedules[] = {
        [](int) { return 26.0; }, [](int block) { return std::min(30.0, 2.0 * std::max(0, block - 15)); },
        [](int block) { return 0.05 * block; },  // 4.9 Hz by the end
    };
    for (const ShiftSchedule shift : schedules) {
        SCOPED_TRACE(shift(100));
        test_channel::ChannelSetup channel = Channel(12.0, 10.0);
        channel.carrierOffsetHz = 30.0;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel), 0.0, shift);
        // Measured within 1 mHz; what the mixer left of it would read 0 to 25 Hz.
        EXPECT_NEAR(Last(blocks).carrierOffsetHz, 30.0, 0.02);
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }, 20),
                    30.0, 0.02);
        // The spread of a fixed path stays near 0 with the shift moving under it.
        EXPECT_LT(Last(blocks).dopplerSpreadHz, 0.1);
    }
}

// The carrier offset over its window against the Cramér–Rao bound for the
// window's 94 preambles of 80 symbols on one fixed path (docs/method.md, "How close
// to the bound"): var ≥ 1/(8π²·(E_p/N₀)·[T_f²K(K²−1)/12 + K·T_p²/12]),
// E_p/N₀ = 100·SNR. Measured 1.65 times the bound at 20 dB over these two
// 60 s recordings (1.3 through hf-channel); the plain mean of the window's
// phase steps was 6.4 times.
TEST(ChannelMeasurement, CarrierOffsetWithinTwoAndAHalfTimesItsBoundAtTwentyDecibels)
{
    constexpr double snrDb = 20.0, K = CARRIER_WINDOW_BLOCKS, frame = 1024.0 / 9600, preamble = 80.0 / 2400;
    const double ep = 100.0 * std::pow(10.0, snrDb / 10);
    const double bound =
        1.0 / std::sqrt(8 * M_PI * M_PI * ep * (frame * frame * K * (K * K - 1) / 12 + K * preamble * preamble / 12));
    double square = 0.0;
    int count = 0;
    for (std::uint32_t seed : {11u, 12u}) {
        test_channel::ChannelSetup channel = Channel(60.0, snrDb);
        channel.echoAmplitude = 0.0;
        channel.carrierOffsetHz = 0.0;
        channel.seed = seed;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        for (std::size_t i = 200; i < blocks.size(); ++i)
            if (std::isfinite(blocks[i].carrierOffsetHz)) {
                square += blocks[i].carrierOffsetHz * blocks[i].carrierOffsetHz;
                ++count;
            }
    }
    ASSERT_GT(count, 600);
    const double rms = std::sqrt(square / count);
    std::printf("carrier offset: RMS %.4f mHz, bound %.4f mHz\n", 1e3 * rms, 1e3 * bound);
    EXPECT_LT(rms, 2.5 * bound);
}

// A recording starts with the beacon's silent buffers, so the frame lies
// anywhere in the block; at tens of hertz the pipeline's frame search (not
// derotated) cannot find it, and the measurements must find it themselves.
TEST(ChannelMeasurement, LargeCarrierOffsetAfterSilentStart)
{
    for (double offsetHz : {-30.0, -20.0, 20.0, 30.0}) {
        SCOPED_TRACE(offsetHz);
        test_channel::ChannelSetup channel = Channel(12.0, 10.0);
        channel.carrierOffsetHz = offsetHz;
        channel.silentStart = true;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        const auto detected =
            std::count_if(blocks.begin() + 20, blocks.end(), [](const BlockMeasurement& b) { return b.detected; });
        // Measured 97 to 98 of 98 blocks (a third before the search was the measurements' own).
        EXPECT_GE(static_cast<double>(detected), 0.95 * static_cast<double>(blocks.size() - 20));
        EXPECT_NEAR(Last(blocks).carrierOffsetHz, offsetHz, 0.02);
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }, 20),
                    offsetHz, 0.02);
    }
}

TEST(ChannelMeasurement, FindsTheBeaconAtZeroDecibels)
{
    test_channel::ChannelSetup channel = Channel(8.0, 0.0);
    channel.echoAmplitude = 0.0;
    const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
    const auto detected =
        std::count_if(blocks.begin() + 3, blocks.end(), [](const BlockMeasurement& b) { return b.detected; });
    // Measured every block; a one-period estimate by the circulant's inverse found 40 to 60 %.
    EXPECT_GE(static_cast<double>(detected), 0.95 * static_cast<double>(blocks.size() - 3));
}

TEST(ChannelMeasurement, SignalToNoiseInThreeKilohertz)
{
    // The echo 0.5 ms after the direct path overlaps its pulse: the received
    // power is not the sum of the paths' powers.
    struct Case {
        double snrDb, echoMs;
    };
    for (const Case c : {Case{10, 2}, Case{20, 2}, Case{10, 0.5}, Case{20, 0.5}}) {
        SCOPED_TRACE(c.snrDb);
        SCOPED_TRACE(c.echoMs);
        test_channel::ChannelSetup channel = Channel(5.0, c.snrDb);
        channel.echoDelaySeconds = c.echoMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        // One block's noise estimate scatters by about 0.8 dB; the median of 45
        // by about 0.15 dB. Measured within 0.2 dB.
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.snrDb; }), c.snrDb, 0.5);
    }
    // Without noise the estimate stops at the model's own accuracy: finite.
    const std::vector<BlockMeasurement> clean = Measure(test_channel::Receive(Channel(3.0, -300.0)));
    for (std::size_t i = FIRST_TRACKING_BLOCK; i < clean.size(); ++i) {
        EXPECT_TRUE(std::isfinite(clean[i].snrDb));
        EXPECT_GT(clean[i].snrDb, 30.0);
        EXPECT_LE(clean[i].snrDb, SNR_CEILING_DB);
    }
}

TEST(ChannelMeasurement, DopplerSpreadOfAFixedChannelIsNearZero)
{
    // The gains' noise must be removed to within a few per cent of itself:
    // 0.1 Hz over one frame is a correlation of 0.9994.
    struct Case {
        double snrDb, echoMs;
    };
    for (const Case c : {Case{10, 2}, Case{20, 2}, Case{10, 0.5}}) {
        SCOPED_TRACE(c.snrDb);
        SCOPED_TRACE(c.echoMs);
        test_channel::ChannelSetup channel = Channel(10.0, c.snrDb);
        channel.echoDelaySeconds = c.echoMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        EXPECT_LE(Median(
                      blocks, [](const BlockMeasurement& b) { return b.dopplerSpreadHz; }, 20),
                  0.1);
        EXPECT_LE(Last(blocks).dopplerSpreadHz, 0.1);
    }
}

TEST(ChannelMeasurement, ClockOffsetWithAndWithoutTheCorrection)
{
    struct Case {
        double channelPpm, correctionPpm;
    };
    for (const Case c : {Case{120, 0}, Case{-400, 0}, Case{-400, -400}}) {
        SCOPED_TRACE(c.channelPpm);
        SCOPED_TRACE(c.correctionPpm);
        test_channel::ChannelSetup channel = Channel(30.0, 10.0);
        channel.clockOffsetPpm = c.channelPpm;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel), c.correctionPpm);
        EXPECT_NEAR(Last(blocks).clockOffsetPpm, c.channelPpm - c.correctionPpm, 1.0);
        // Nothing before CLOCK_MIN_SECONDS of data.
        EXPECT_TRUE(std::isnan(blocks[static_cast<std::size_t>(CLOCK_MIN_SECONDS * 9600 / 1024) - 2].clockOffsetPpm));
    }
}

TEST(ChannelMeasurement, NoBeaconGivesNoPathsAndEmptyFields)
{
    // White noise, and digital silence (a recording's lead-in through a
    // noiseless channel; a dropout to the measurements, with no path count).
    for (double sigma : {300.0, 0.0}) {
        SCOPED_TRACE(sigma);
        std::mt19937 random(77);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<std::int16_t> samples(9600 * 8);
        for (auto& v : samples)
            v = static_cast<std::int16_t>(std::lrint(sigma * noise(random)));
        const std::vector<BlockMeasurement> blocks = Measure(samples);
        for (const BlockMeasurement& b : blocks) {
            EXPECT_FALSE(b.detected);
            EXPECT_EQ(b.pathCount, 0);
            EXPECT_EQ(FormatMeasurementColumns(b), sigma > 0 ? ",,,,,,,,0,,,,,,,,,acquiring" : ",,,,,,,,,,,,,,,,,gap");
        }
    }
}

TEST(ChannelMeasurement, ReportColumnsInTheirOrder)
{
    BlockMeasurement b;
    b.state = MeasurementState::Tracking;
    b.detected = true;
    b.timingMs = 4.5;
    b.snrDb = 12.25;
    b.carrierOffsetHz = -1.5;
    b.dopplerSpreadHz = 0.5;
    b.delaySpreadMs = 0.25;
    b.delayWindowMs = 1;
    b.clockOffsetPpm = std::nan("");
    b.pathCount = 2;
    b.pathDelayMs[0] = 0;
    b.pathPowerDb[0] = 0;
    b.pathDelayMs[1] = 1;
    b.pathPowerDb[1] = -3;
    for (int k = 2; k < MAX_PATHS; ++k)
        b.pathDelayMs[k] = b.pathPowerDb[k] = std::nan("");
    EXPECT_EQ(FormatMeasurementColumns(b), ",4.5,12.25,-1.5,0.5,0.25,1,,2,0,0,1,-3,,,,,tracking");
    EXPECT_STREQ(
        MeasurementReportHeader(),
        "timing_ms,snr_db,carrier_offset_hz,doppler_spread_hz,delay_spread_ms,delay_window_ms,clock_offset_ppm,"
        "path_count,path1_delay_ms,path1_power_db,path2_delay_ms,path2_power_db,path3_delay_ms,path3_power_db,"
        "path4_delay_ms,path4_power_db,measurement_state");
    // A beacon found but not placed beyond doubt, or a dropout: no values, not even a path count.
    const std::pair<MeasurementState, const char*> untrusted[] = {{MeasurementState::Acquiring, "acquiring"},
                                                                  {MeasurementState::Gap, "gap"},
                                                                  {MeasurementState::Ambiguous, "ambiguous"}};
    for (const auto& [state, name] : untrusted) {
        BlockMeasurement u;
        u.state = state;
        u.detected = state != MeasurementState::Gap;
        ClearToNoValues(u);
        EXPECT_EQ(FormatMeasurementColumns(u), std::string(",,,,,,,,,,,,,,,,,") + name);
    }
}

// The report's numbers are written as "%.17g" writes them, whatever writes them.
TEST(ChannelMeasurement, ReportNumbersAreWrittenAsPrintfWritesThem)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.5,
                                  0.1,
                                  1e-5,
                                  123456789012345678.0,
                                  1e21,
                                  1e-300,
                                  4.9e-324,
                                  std::numeric_limits<double>::max(),
                                  599.99989583333331,
                                  0.0023249643854796886,
                                  std::numeric_limits<double>::infinity(),
                                  std::nan("")};
    std::mt19937_64 random(3);
    for (int i = 0; i < 2000; ++i) {  // any bit pattern: every exponent, subnormals, both signs
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    for (const double v : values) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "%.17g", v);
        std::string written = "x";
        AppendG17(written, v);
        EXPECT_EQ(written, std::string("x") + expected);
    }
}

// Through hf-channel: the beacon's recording, the simulator, the headless
// replay and its summary, as a user runs them (longer sweeps: scripts/measure-accuracy).
class ThroughTheSimulator : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("measure_hf_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
        ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx.wav --seconds 12").status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    CommandResult Run(const std::string& command) { return RunCommand("cd '" + dir.string() + "' && " + command); }
    // The summary's number after `label`.
    static double SummaryValue(const std::string& summary, const std::string& label)
    {
        const std::size_t at = summary.find(label);
        EXPECT_NE(at, std::string::npos) << summary;
        return at == std::string::npos ? std::nan("") : std::atof(summary.c_str() + at + label.size());
    }
    std::string Replay(const std::string& channelOptions, const std::string& beacon = "tx.wav")
    {
        EXPECT_EQ(Run("'" HF_CHANNEL_EXE "' " + beacon + " rx.wav --seed 7 " + channelOptions).status, 0);
        const CommandResult r = Run("'" SOUNDER_EXE "' --replay rx.wav --headless");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
};

TEST_F(ThroughTheSimulator, TwoFixedPathsHalfAMillisecondApart)
{
    const std::string summary = Replay("--path 0,0,0 --path 0.5,-3,0 --snr 10");
    EXPECT_NEAR(SummaryValue(summary, "median path count: "), 2.0, 1e-9);
    EXPECT_NEAR(SummaryValue(summary, "median path 2: delay "), 0.5, 0.03);
    EXPECT_NEAR(SummaryValue(summary.substr(summary.find("median path 2: ")), "ms, power "), -3.0, 0.5);
    // Measured 9.9 dB for 10.
    EXPECT_NEAR(SummaryValue(summary, "median SNR: "), 10.0, 0.5);
}

TEST_F(ThroughTheSimulator, FadingWithinThePreambleIsNotNoise)
{
    // 10 Hz spread: the gain turns by a tenth of a radian across the 12.9 ms
    // the channel is estimated over. Its mean over the file is the simulator's SNR.
    const std::string summary = Replay("--path 0,0,10 --snr 20");
    EXPECT_NEAR(SummaryValue(summary, "mean SNR: "), 20.0, 1.0);
}

TEST_F(ThroughTheSimulator, FadingPresetDelayAndSnr)
{
    const std::string summary = Replay("--preset mid-latitude-moderate --snr 20");
    EXPECT_NEAR(SummaryValue(summary, "median path 2: delay "), 1.0, 0.03);
    EXPECT_NEAR(SummaryValue(summary, "median SNR: "), 20.0, 1.0);
    EXPECT_NEAR(SummaryValue(summary, "median carrier offset: "), 0.0, 0.1);
}

TEST_F(ThroughTheSimulator, LargeCarrierOffsetAfterTheRecordingsSilentStart)
{
    const std::string summary = Replay("--frequency-offset -25 --snr 10");
    // Before the measurements searched for the preamble themselves: a third of
    // the blocks, and −20 Hz read as +28.5. The first 7 blocks hold the silent start.
    EXPECT_GE(SummaryValue(summary, "beacon detected in: "), 0.95 * SummaryValue(summary, "blocks processed: ") - 7);
    EXPECT_NEAR(SummaryValue(summary, "median carrier offset: "), -25.0, 0.02);
}

// A fading path has a mean Doppler of its own over any finite time: the
// carrier offset the receiver reads is that, not the 0 the channel was set
// to. The same seed fades a pure tone the same way, and the tone's turning
// from block to block, by plain code here, is what the receiver must read
// (seed 7 at 0.5 Hz spread: −0.14 Hz over the last 10 s of this recording).
TEST_F(ThroughTheSimulator, CarrierOffsetOfAFadingPathIsItsOwnMeanDoppler)
{
    constexpr int rate = 9600, block = 1024, windowBlocks = CARRIER_WINDOW_BLOCKS;
    constexpr double carrierHz = 1800.0;
    std::string error;
    std::vector<std::int16_t> tone;
    ASSERT_TRUE(ReadWavFile((dir / "tx.wav").string(), rate, tone, error)) << error;
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(
            std::lrint(10000.0 * std::cos(2 * M_PI * carrierHz * static_cast<double>(i) / rate)));
    ASSERT_TRUE(WriteWavMono16((dir / "tone.wav").string(), rate, tone, error)) << error;
    const std::string channel = " --seed 7 --path 0,0,0.5";
    ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' tone.wav faded-tone.wav" + channel).status, 0);
    ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav rx.wav" + channel).status, 0);
    ASSERT_EQ(Run("'" SOUNDER_EXE "' --replay rx.wav --headless --report rows.csv").status, 0);

    std::vector<std::int16_t> faded;
    ASSERT_TRUE(ReadWavFile((dir / "faded-tone.wav").string(), rate, faded, error)) << error;
    const std::size_t blocks = faded.size() / block;
    ASSERT_GT(blocks, static_cast<std::size_t>(windowBlocks));
    std::vector<std::complex<double>> gain(blocks);  // the path's gain, block by block
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = b * block; i < (b + 1) * block; ++i)
            gain[b] +=
                static_cast<double>(faded[i]) * std::polar(1.0, -2 * M_PI * carrierHz * static_cast<double>(i) / rate);
    std::complex<double> turned;
    for (std::size_t b = blocks - windowBlocks; b < blocks; ++b)
        turned += gain[b] * std::conj(gain[b - 1]);
    const double truthHz = std::arg(turned) / (2 * M_PI * block / rate);

    std::ifstream rows(dir / "rows.csv");
    std::string header, line, last;
    std::getline(rows, header);
    while (std::getline(rows, line))
        last = line;
    const std::vector<std::string> names = SplitCsvLine(header), fields = SplitCsvLine(last);
    const auto column = std::find(names.begin(), names.end(), "carrier_offset_hz") - names.begin();
    ASSERT_LT(static_cast<std::size_t>(column), fields.size());
    const double measuredHz = std::atof(fields[static_cast<std::size_t>(column)].c_str());
    // Measured 2 mHz apart; the record's own mean Doppler is far from 0.
    EXPECT_GT(std::fabs(truthHz), 0.05);
    EXPECT_NEAR(measuredHz, truthHz, 0.01);
}

TEST_F(ThroughTheSimulator, ClockOffsetWhileTheStrongestPathFades)
{
    // Two paths 1 ms apart fading at 0.5 Hz: which one is strongest (and which
    // one is found first) changes every few seconds. One track with the jumps
    // between paths taken out read −2.2 ppm for 0 and 112 for 120; a track per
    // path reads both within 0.02 ppm.
    ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx60.wav --seconds 60").status, 0);
    for (const double ppm : {0.0, 120.0}) {
        SCOPED_TRACE(ppm);
        const std::string summary =
            Replay("--preset mid-latitude-moderate --snr 10 --clock-offset-ppm " + std::to_string(ppm), "tx60.wav");
        EXPECT_NEAR(SummaryValue(summary, "clock offset left: "), ppm, 1.0);
    }
}

// A recording with a sound-card clock offset, corrected: the chain's
// resampler interpolates linearly with a slowly turning phase, and its
// changing response once read as fading (15 dB read 13.6 with a 0.11 Hz spread
// at 120 ppm corrected exactly, 0.36 Hz at −400; 30 dB read 17.4 with a
// correction of 1 ppm on a recording that needed none). The measurement
// takes the same instants from its own interpolator, so a corrected recording
// reads what the same channel reads with the clock the correction leaves and
// no correction at all. Medians over the rows from `fromSeconds` on, once the
// Doppler spread's 20 s window holds only corrected blocks; with --auto-clock
// after its step has been ramped in (at 31 to 45 s).
TEST_F(ThroughTheSimulator, ClockCorrectionLeavesSnrAndSpreadAsTheyAre)
{
    struct Case {
        const char* paths;
        double snrDb, channelPpm;
        double correctionPpm;  // NaN: --auto-clock
        double fromSeconds;
    };
    const double AUTO = std::nan("");
    const Case cases[] = {
        {"--path 0,0,0 --path 1,-3,0", 15, 1, 1, 25},
        {"--path 0,0,0 --path 1,-3,0", 15, 120, 120, 25},
        {"--path 0,0,0 --path 1,-3,0", 15, -400, -400, 25},
        {"--path 0,0,0 --path 1,-3,0", 15, 120, AUTO, 70},
        {"--path 0,0,0", 30, 0, 1, 25},
    };
    ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx90.wav --seconds 90").status, 0);
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v.empty() ? std::nan("") : v[v.size() / 2];
    };
    // Makes `wav` with the channel at `ppm`, replays it with `options` into `report`.
    const auto replay = [&](const Case& c, double ppm, const char* wav, const std::string& options,
                            const char* report) {
        const std::string channel =
            std::string(c.paths) + " --snr " + std::to_string(c.snrDb) + " --clock-offset-ppm " + std::to_string(ppm);
        ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' tx90.wav " + std::string(wav) + " --seed 7 " + channel).status, 0);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
        const CommandResult r =
            Run("'" SOUNDER_EXE "' --replay " + std::string(wav) + " --headless --report " + report + " " + options);
        ASSERT_EQ(r.status, 0) << r.output;
    };
    for (const Case& c : cases) {
        const bool automatic = std::isnan(c.correctionPpm);
        const std::string correction =
            automatic ? std::string("--auto-clock") : "--clock-offset-ppm " + std::to_string(c.correctionPpm);
        SCOPED_TRACE(std::string(c.paths) + " at " + std::to_string(c.channelPpm) + " ppm, " + correction);
        replay(c, c.channelPpm, "rx.wav", correction, "corrected.csv");
        const double leftPpm = automatic ? 0.0 : c.channelPpm - c.correctionPpm;
        replay(c, leftPpm, "reference.wav", "", "reference.csv");
        const auto columns = [&](const char* file, const char* name) {
            std::ifstream rows(dir / file);
            std::string line;
            std::getline(rows, line);
            const std::vector<std::string> names = SplitCsvLine(line);
            const auto time = std::find(names.begin(), names.end(), "time_s") - names.begin();
            const auto column = std::find(names.begin(), names.end(), name) - names.begin();
            std::vector<double> values;
            while (std::getline(rows, line)) {
                const std::vector<std::string> fields = SplitCsvLine(line);
                if (std::atof(fields.at(static_cast<std::size_t>(time)).c_str()) >= c.fromSeconds &&
                    !fields.at(static_cast<std::size_t>(column)).empty())
                    values.push_back(std::atof(fields[static_cast<std::size_t>(column)].c_str()));
            }
            return values;
        };
        const double snr = median(columns("corrected.csv", "snr_db"));
        // Measured 15.1 to 15.2 dB for 15 with the correction exact; 29.3 for
        // 30 wrong by 1 ppm, as without a correction at −1 ppm (the timing's drift).
        if (leftPpm == 0.0) {
            EXPECT_NEAR(snr, c.snrDb, 0.5);
        }
        EXPECT_NEAR(snr, median(columns("reference.csv", "snr_db")), 0.2);
        // Measured 0 but at −400 ppm (0.03 Hz, as uncorrected there).
        const std::vector<double> spread = columns("corrected.csv", "doppler_spread_hz");
        EXPECT_LT(median(spread), 0.05);
        EXPECT_LT(*std::max_element(spread.begin(), spread.end()), 0.1);
        // The copy's delay (1.46 ms) is taken off the timing again. (The
        // automatic correction's first 31 s have moved its timing on.)
        if (!automatic) {
            EXPECT_NEAR(median(columns("corrected.csv", "timing_ms")), median(columns("reference.csv", "timing_ms")),
                        0.02);
        }
        EXPECT_NEAR(columns("corrected.csv", "clock_offset_ppm").back(), leftPpm, 0.3);
    }
}

// A dropout (a lost capture buffer: silence inserted, or samples missing)
// moves the frame. Before the measurements checked where the paths' preambles
// lie, a 0.1 s gap left the anchor one preamble period off for good: SNR read
// 3 dB for 30 and the carrier one frame rate away. Now the rows across the
// gap are empty and the measurements are right again within two seconds,
// the Doppler spread too.
TEST(ChannelMeasurement, RecoversAfterADropout)
{
    struct Case {
        double seconds;  // of silence inserted (> 0) or samples missing (< 0) at 4 s
    };
    for (const Case c : {Case{0.1}, Case{0.2}, Case{-0.05}}) {
        SCOPED_TRACE(c.seconds);
        test_channel::ChannelSetup channel = Channel(10.0, 30.0);
        std::vector<std::int16_t> samples = test_channel::Receive(channel);
        const std::size_t at = 4 * 9600, count = static_cast<std::size_t>(std::fabs(c.seconds) * 9600);
        if (c.seconds > 0)
            samples.insert(samples.begin() + static_cast<long>(at), count, 0);
        else
            samples.erase(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + count));
        const std::vector<BlockMeasurement> blocks = Measure(samples);
        const std::size_t gapBlock = at / 1024;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const BlockMeasurement& b = blocks[i];
            if (b.state != MeasurementState::Tracking) {
                EXPECT_TRUE(std::isnan(b.snrDb) && std::isnan(b.carrierOffsetHz)) << "block " << i;
                EXPECT_TRUE(i < FIRST_TRACKING_BLOCK || i < gapBlock + 20) << "block " << i;
                continue;
            }
            EXPECT_NEAR(b.snrDb, 30.0, 3.0) << "block " << i;
            if (std::isfinite(b.carrierOffsetHz)) {
                EXPECT_NEAR(b.carrierOffsetHz, channel.carrierOffsetHz, 0.05) << "block " << i;
            }
            EXPECT_EQ(b.pathCount, 2) << "block " << i;
            // A fixed channel: samples missing once paired the paths' last
            // gains with the data where they had been (0.16 Hz for 20 s).
            if (std::isfinite(b.dopplerSpreadHz)) {
                EXPECT_LT(b.dopplerSpreadHz, 0.05) << "block " << i;
            }
        }
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.snrDb; }, gapBlock + 20),
                    30.0, 1.0);
    }
}

// The estimate is cyclic over one preamble period (12.9 ms): an echo 7 ms
// after the direct path looked like one 5.9 ms before it (read 5.905 ms and
// 0 dB), 10 ms like 2.9 ms. The preamble's ends place it; an echo further
// than the span can hold is flagged, not folded.
TEST(ChannelMeasurement, LongEchoesAreNotFolded)
{
    for (const double echoMs : {7.0, 8.0, 10.0}) {
        SCOPED_TRACE(echoMs);
        test_channel::ChannelSetup channel = Channel(6.0, 20.0);
        channel.echoDelaySeconds = echoMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[1]; }), echoMs, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathPowerDb[1]; }), -3.01, 0.3);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.snrDb; }), 20.0, 0.5);
        const auto tracking = std::count_if(blocks.begin(), blocks.end(), [](const BlockMeasurement& b) {
            return b.state == MeasurementState::Tracking;
        });
        EXPECT_GE(tracking, static_cast<long>(blocks.size() - 2 * FIRST_TRACKING_BLOCK));
    }
    test_channel::ChannelSetup channel = Channel(6.0, 20.0);
    channel.echoDelaySeconds = 0.012;
    for (const BlockMeasurement& b : Measure(test_channel::Receive(channel)))
        EXPECT_NE(b.state, MeasurementState::Tracking);
}

// Two fixed paths, the earlier 6 dB weaker, the carrier tens of hertz off,
// the recording starting with the beacon already on. Before the paths'
// placement was checked, half the blocks or more read the carrier up to
// 1.4 Hz off (median −18.6 for −20 Hz, 2 ms), with the path count or the SNR
// wrong with it in most of them; with a silent start, the stronger path
// first, or a few hertz, they measured right.
TEST(ChannelMeasurement, EarlierWeakerPathWithTheCarrierFarOff)
{
    struct Case {
        double carrierHz, laterMs;
    };
    for (const Case c : {Case{-20, 2}, Case{-20, 3}, Case{-30, 4}, Case{-35, 2}}) {
        SCOPED_TRACE(c.carrierHz);
        SCOPED_TRACE(c.laterMs);
        test_channel::ChannelSetup channel = Channel(12.0, 14.0);
        channel.carrierOffsetHz = c.carrierHz;
        channel.echoDelaySeconds = c.laterMs / 1000;
        channel.echoAmplitude = 2.0;  // the later path 6 dB stronger
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        std::size_t tracking = 0, wrong = 0;
        for (const BlockMeasurement& b : blocks) {
            if (b.state != MeasurementState::Tracking)
                continue;
            ++tracking;
            const bool carrierWrong =
                std::isfinite(b.carrierOffsetHz) && std::fabs(b.carrierOffsetHz - c.carrierHz) > 0.05;
            wrong += b.pathCount != 2 || !(b.snrDb > 10.0) || carrierWrong ? 1 : 0;
        }
        EXPECT_GE(tracking, blocks.size() - 2 * FIRST_TRACKING_BLOCK);
        // One block's SNR scatters by about 0.8 dB: 4 dB low is 5 of those.
        EXPECT_LE(wrong, 1u);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }), c.carrierHz, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[1]; }), c.laterMs, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.snrDb; }), 14.0, 0.5);
    }
}

// A dropout in a recording, through hf-channel and the headless replay: the
// summary's medians are over the tracking rows and say so; they read what
// the channel was set to (before, 2.7 dB for 30 after a 0.1 s gap at 40 s).
TEST_F(ThroughTheSimulator, DropoutInTheRecording)
{
    ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav rx.wav --seed 7 --path 0,0,0 --snr 30").status, 0);
    constexpr int rate = 9600;
    std::string error;
    std::vector<std::int16_t> samples;
    ASSERT_TRUE(ReadWavFile((dir / "rx.wav").string(), rate, samples, error)) << error;
    samples.insert(samples.begin() + 4 * rate, rate / 10, 0);
    ASSERT_TRUE(WriteWavMono16((dir / "gapped.wav").string(), rate, samples, error)) << error;
    const CommandResult r = Run("'" SOUNDER_EXE "' --replay gapped.wav --headless --report rows.csv");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NEAR(SummaryValue(r.output, "median SNR: "), 30.0, 1.0);
    const double tracking = SummaryValue(r.output, "measurements tracking in: ");
    EXPECT_LT(tracking, SummaryValue(r.output, "beacon detected in: "));
    EXPECT_GT(tracking, SummaryValue(r.output, "blocks processed: ") - 40);
    EXPECT_NE(r.output.find("the values below are over these"), std::string::npos) << r.output;

    std::ifstream rows(dir / "rows.csv");
    std::string header, line;
    std::getline(rows, header);
    const std::vector<std::string> names = SplitCsvLine(header);
    const auto stateColumn =
        static_cast<std::size_t>(std::find(names.begin(), names.end(), "measurement_state") - names.begin());
    ASSERT_LT(stateColumn, names.size());
    const auto snrColumn = static_cast<std::size_t>(std::find(names.begin(), names.end(), "snr_db") - names.begin());
    std::size_t gapRows = 0, block = 0;
    while (std::getline(rows, line)) {
        const std::vector<std::string> fields = SplitCsvLine(line);
        ASSERT_EQ(fields.size(), names.size()) << line;
        ++block;
        gapRows += fields[stateColumn] == "gap" ? 1 : 0;
        if (fields[stateColumn] == "tracking") {
            EXPECT_GT(std::atof(fields[snrColumn].c_str()), 25.0) << line;
        } else {
            EXPECT_EQ(fields[snrColumn], "") << line;
        }
        if (block > 60) {  // 2 s after the gap
            EXPECT_EQ(fields[stateColumn], "tracking") << line;
        }
    }
    EXPECT_GE(gapRows, 3u);
}

// A new frequency of a schedule: the channel's measurements start afresh
// (nothing of the old band's paths, carrier or spread carries over), the
// clock estimate goes on and keeps its value.
TEST(ChannelMeasurement, ANewFrequencyRestartsTheChannelButNotTheClock)
{
    test_channel::ChannelSetup channel = Channel(36.0, 20.0);
    channel.clockOffsetPpm = 120;
    constexpr std::size_t RESTART = 250;  // 26.7 s: the clock's line is under way
    const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel), 0.0, nullptr, RESTART);
    ASSERT_GT(blocks.size(), RESTART + 60);
    const BlockMeasurement& before = blocks[RESTART - 1];
    EXPECT_EQ(before.state, MeasurementState::Tracking);
    EXPECT_TRUE(std::isfinite(before.carrierOffsetHz));
    ASSERT_TRUE(std::isfinite(before.clockOffsetPpm));
    const BlockMeasurement& after = blocks[RESTART];
    EXPECT_NE(after.state, MeasurementState::Tracking);
    EXPECT_TRUE(std::isnan(after.carrierOffsetHz));
    // Tracking again within two seconds; the carrier's window refills.
    std::size_t again = RESTART;
    while (again < blocks.size() && blocks[again].state != MeasurementState::Tracking)
        ++again;
    EXPECT_LT(again, RESTART + 19);
    EXPECT_TRUE(std::isnan(blocks[again].carrierOffsetHz)) << "the old band's carrier carried over";
    // (The uncorrected 120 ppm reads the 1800 Hz carrier 0.216 Hz low.)
    EXPECT_NEAR(Last(blocks).carrierOffsetHz, channel.carrierOffsetHz - 1800 * 120e-6, 0.05);
    // The clock's estimate was not restarted: its value right after the
    // channel is found again is the one before, not a fresh 20 s wait.
    ASSERT_TRUE(std::isfinite(blocks[again].clockOffsetPpm));
    EXPECT_NEAR(blocks[again].clockOffsetPpm, 120, 1.0);
    EXPECT_NEAR(Last(blocks).clockOffsetPpm, 120, 1.0);
}
