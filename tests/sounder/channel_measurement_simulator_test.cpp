// The measurements through hf-channel and the headless replay, as a user
// runs them: fixed and fading paths, carrier and clock offsets, a dropout in
// the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "simulator_replay_fixture.h"
#include "test_channel.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"

// Through hf-channel: the beacon's recording, the simulator, the headless
// replay and its summary, as a user runs them (longer sweeps: scripts/measure-accuracy).
class ThroughTheSimulator : public SimulatorReplay {
protected:
    ThroughTheSimulator() : SimulatorReplay("measure_hf", 12) {}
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
    // The reference depends on the channel alone: cases that share one
    // (most leave no offset) make and replay it once.
    std::map<std::string, std::string> references;  // channel -> its report
    for (const Case& c : cases) {
        const bool automatic = std::isnan(c.correctionPpm);
        const std::string correction =
            automatic ? std::string("--auto-clock") : "--clock-offset-ppm " + std::to_string(c.correctionPpm);
        SCOPED_TRACE(std::string(c.paths) + " at " + std::to_string(c.channelPpm) + " ppm, " + correction);
        replay(c, c.channelPpm, "rx.wav", correction, "corrected.csv");
        const double leftPpm = automatic ? 0.0 : c.channelPpm - c.correctionPpm;
        const std::string channel =
            std::string(c.paths) + " " + std::to_string(c.snrDb) + " " + std::to_string(leftPpm);
        if (references.count(channel) == 0) {
            const std::string report = "reference" + std::to_string(references.size()) + ".csv";
            replay(c, leftPpm, "reference.wav", "", report.c_str());
            references[channel] = report;
        }
        const char* reference = references[channel].c_str();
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
        EXPECT_NEAR(snr, median(columns(reference, "snr_db")), 0.2);
        // Measured 0 but at −400 ppm (0.03 Hz, as uncorrected there).
        const std::vector<double> spread = columns("corrected.csv", "doppler_spread_hz");
        EXPECT_LT(median(spread), 0.05);
        EXPECT_LT(*std::max_element(spread.begin(), spread.end()), 0.1);
        // The copy's delay (1.46 ms) is taken off the timing again. (The
        // automatic correction's first 31 s have moved its timing on.)
        if (!automatic) {
            EXPECT_NEAR(median(columns("corrected.csv", "timing_ms")), median(columns(reference, "timing_ms")), 0.02);
        }
        EXPECT_NEAR(columns("corrected.csv", "clock_offset_ppm").back(), leftPpm, 0.3);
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
