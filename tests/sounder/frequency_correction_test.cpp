// The automatic frequency correction: its steps and notes on made-up
// measurements, then the beacon through hf-channel at carrier offsets across
// the measurement's reach, replayed with --afc: the share of error-free
// frames against that at 0 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "sounder/receiver/report_row.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/receiver/frequency_correction.h"
#include "sounder/app/headless_replay.h"
#include "sounder/app/receiver_handlers.h"
#include "run_command.h"
#include "test_channel.h"

namespace {

std::unique_ptr<ReceiverDsp> Receiver()
{
    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.kalmanLength = 20;
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    return dsp;
}

void Measured(ReceiverDsp& dsp, double offsetHz, bool detected = true)
{
    dsp.result.measurement = BlockMeasurement{};
    dsp.result.measurement.detected = detected;
    dsp.result.measurement.carrierOffsetHz = offsetHz;
}

}  // namespace

TEST(FrequencyCorrection, SlewsToTheMeasuredOffsetInBoundedStepsAndHoldsWithoutOne)
{
    auto dsp = Receiver();
    FrequencyCorrection afc;
    InitFrequencyCorrection(afc, true);
    Measured(*dsp, -35.0);
    int moves = 0;
    while (FrequencyCorrectionBlock(afc, *dsp)) {
        ++moves;
        ASSERT_LE(moves, 100);
    }
    EXPECT_EQ(moves, 18);  // 17 steps of 2 Hz and one of 1
    EXPECT_EQ(afc.shiftHz, -35.0);
    EXPECT_EQ(dsp->frontEnd.shiftHz, -35.0);
    EXPECT_EQ(dsp->measurementState->mixerShiftHz, -35.0);
    // No beacon, or no offset yet: the mixer stays.
    Measured(*dsp, 10.0, false);
    EXPECT_FALSE(FrequencyCorrectionBlock(afc, *dsp));
    Measured(*dsp, std::nan(""));
    EXPECT_FALSE(FrequencyCorrectionBlock(afc, *dsp));
    EXPECT_EQ(afc.shiftHz, -35.0);
    // Switched off: back to the carrier at the same pace.
    afc.enabled = false;
    Measured(*dsp, -35.0);
    moves = 0;
    while (FrequencyCorrectionBlock(afc, *dsp))
        ++moves;
    EXPECT_EQ(moves, 18);
    EXPECT_EQ(dsp->frontEnd.shiftHz, 0.0);
}

// A slew gives one note, at its end; a settled shift drifting gives one per NOTE_CHANGE_HZ.
TEST(FrequencyCorrection, NotesSayWhereTheMixerSettled)
{
    FrequencyNotes notes;
    std::vector<std::string> lines;
    std::string line;
    std::vector<double> shifts;
    for (double s = 0.0; s < 30.0; s += MAX_SHIFT_CHANGE_HZ)
        shifts.push_back(s);
    for (int b = 0; b < 20; ++b)
        shifts.push_back(30.0);
    for (int b = 1; b <= 120; ++b)
        shifts.push_back(30.0 + 0.01 * b);  // to 31.2 Hz
    for (const double s : shifts)
        if (FrequencyNoteDue(notes, s, line))
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "automatic frequency correction: the mixer at the carrier +30.00 Hz");
    EXPECT_EQ(lines[1], "automatic frequency correction: the mixer at the carrier +30.50 Hz");
    EXPECT_EQ(lines[2], "automatic frequency correction: the mixer at the carrier +31.00 Hz");
}

// The live receiver's way: capture buffers through the handlers, the box
// switched on and off as the measurements window does it.
TEST(FrequencyCorrection, TheLiveReceiverFollowsTheOffsetAndGoesBackWhenSwitchedOff)
{
    auto state = std::make_unique<ReceiverState>();
    state->settings.kalmanLength = 20;
    HandleInitDialog(*state, [](ReceiverState&, std::string&) { return true; });
    SetAutomaticFrequencyCorrection(*state, true);
    test_channel::ChannelSetup channel;
    channel.seconds = 8.0;
    channel.carrierOffsetHz = -27.0;
    const std::vector<std::int16_t> samples = test_channel::Receive(channel);
    std::vector<double> shifts;  // the mixer's shift after each block
    const auto feed = [&](std::size_t from, std::size_t to) {
        for (std::size_t start = from; start < to; start += CAPTURE_BUFFER_SAMPLES) {
            std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
            const std::size_t recorded = PackCaptureBuffer(samples.data() + start, to - start, bytes);
            const std::int64_t before = state->blocks;
            OnCaptureBuffer(*state, bytes, sizeof bytes, recorded);
            if (state->blocks != before)
                shifts.push_back(state->frequencyCorrection.shiftHz);
        }
    };
    const std::size_t half = samples.size() / 2 / CAPTURE_BUFFER_SAMPLES * CAPTURE_BUFFER_SAMPLES;
    feed(0, half);
    EXPECT_NEAR(state->frequencyCorrection.shiftHz, -27.0, 0.05);
    EXPECT_NEAR(state->dsp.frontEnd.shiftHz, state->frequencyCorrection.shiftHz, 1e-12);
    EXPECT_NEAR(state->dsp.result.measurement.carrierOffsetHz, -27.0, 0.05) << "the received offset, not what is left";
    for (std::size_t i = 1; i < shifts.size(); ++i)
        ASSERT_LE(std::fabs(shifts[i] - shifts[i - 1]), MAX_SHIFT_CHANGE_HZ + 1e-12) << "block " << i;
    SetAutomaticFrequencyCorrection(*state, false);
    feed(half, samples.size());
    EXPECT_EQ(state->frequencyCorrection.shiftHz, 0.0);
    EXPECT_NEAR(state->dsp.result.measurement.carrierOffsetHz, -27.0, 0.05);
}

namespace {

// The beacon (60 s) through hf-channel and the headless replay, as a user runs them.
class AfcReplay : public ::testing::Test {
protected:
    // The silent start, the beacon found and its offset read (10 frames with
    // paths in both), the slew of up to 18 blocks: 5.3 s.
    static constexpr int ACQUISITION_BLOCKS = 50;
    std::filesystem::path dir;
    std::string referenceBits;  // what the receiver decides on the noiseless beacon

    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("afc_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Kalman length 20 spans the presets' delays.
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nDE TEST\r\n20\r\n";
        ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx.wav --seconds 60").status, 0);
        ASSERT_EQ(Run("'" SOUNDER_EXE "' --replay tx.wav --headless --dfe on --report clean.csv").status, 0);
        std::map<std::string, int> counts;
        for (const std::string& bits : Bits("clean.csv"))
            ++counts[bits];
        for (const auto& [bits, count] : counts)
            if (referenceBits.empty() || count > counts[referenceBits])
                referenceBits = bits;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    CommandResult Run(const std::string& command) { return RunCommand("cd '" + dir.string() + "' && " + command); }

    // The 176 decided bits of each row after the acquisition. A row is found
    // by its bits, the one field of 176 noughts and ones: a garbled message
    // before them may hold commas and line ends ('#' notes hold no such field).
    std::vector<std::string> Bits(const std::string& report)
    {
        std::ifstream in(dir / report, std::ios::binary);
        std::vector<std::string> bits;
        std::string line;
        for (int n = 0; std::getline(in, line);)
            for (const std::string& field : SplitCsvLine(line))
                if (field.size() == FRAME_DATA_SYMBOLS && field.find_first_not_of("01") == std::string::npos &&
                    ++n > ACQUISITION_BLOCKS)
                    bits.push_back(field);
        return bits;
    }
    // The share of frames whose 176 decided bits are the noiseless beacon's.
    double ErrorFree(const std::string& channelOptions, const std::string& sounderOptions)
    {
        EXPECT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav rx.wav --seed 5 " + channelOptions).status, 0);
        const CommandResult r =
            Run("'" SOUNDER_EXE "' --replay rx.wav --headless --dfe on --report rx.csv " + sounderOptions);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::vector<std::string> rows = Bits("rx.csv");
        EXPECT_GT(rows.size(), 400u);
        double good = 0;
        for (const std::string& bits : rows)
            good += bits == referenceBits ? 1 : 0;
        return rows.empty() ? 0.0 : good / static_cast<double>(rows.size());
    }
};

}  // namespace

// Without the correction the chain decodes next to nothing from 20 Hz on
// (its frame search's correlation holds to between 10 and 20 Hz); with it,
// as at 0 Hz. Measured 99.8 to 100 % at every offset on the fixed path at
// 10 dB, 91.4 to 92.0 % on the fading one at 20 dB (92.2 % at 0 Hz), 1.8 %
// at +20 Hz without it.
TEST_F(AfcReplay, EveryOffsetWithinReachDecodesAsTheCarrierDoes)
{
    struct Channel {
        const char* name;
        const char* options;
        std::vector<double> offsets;
    };
    const Channel channels[] = {
        {"fixed path, 10 dB", "--snr 10", {20, -20, 30, -30, 35, -35}},
        {"mid-latitude moderate, 20 dB", "--preset mid-latitude-moderate --snr 20", {20, -35, 35}},
    };
    for (const Channel& c : channels) {
        SCOPED_TRACE(c.name);
        const double atCarrier = ErrorFree(c.options, "--afc");
        std::printf("%s: %.3f at 0 Hz\n", c.name, atCarrier);
        EXPECT_GT(atCarrier, 0.9);
        for (const double offset : c.offsets) {
            SCOPED_TRACE(offset);
            const std::string shifted = std::string(c.options) + " --frequency-offset " + std::to_string(offset);
            const double share = ErrorFree(shifted, "--afc");
            std::printf("%s: %.3f at %+.0f Hz\n", c.name, share, offset);
            EXPECT_NEAR(share, atCarrier, 0.02);
        }
    }
    EXPECT_LT(ErrorFree("--snr 10 --frequency-offset 20", ""), 0.05) << "without --afc";
}

// The correction steers the mixer by each block's measurement before the
// next sample: the same report on any number of threads; the report says
// where the mixer went, and carrier_offset_hz stays the received offset.
TEST_F(AfcReplay, TheReportSaysWhatTheMixerAppliesTheSameOnAnyNumberOfThreads)
{
    ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav rx.wav --seed 5 --snr 10 --frequency-offset 35").status, 0);
    std::string reports[2], summaries[2];
    const char* threads[2] = {"1", "3"};
    for (int i = 0; i < 2; ++i) {
        const CommandResult r =
            Run(std::string("'" SOUNDER_EXE "' --replay rx.wav --headless --dfe on --afc --threads ") + threads[i] +
                " --report afc.csv");
        ASSERT_EQ(r.status, 0) << r.output;
        summaries[i] = r.output;
        std::ifstream in(dir / "afc.csv", std::ios::binary);
        reports[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(summaries[1], summaries[0]);
    EXPECT_TRUE(reports[1] == reports[0]) << "the reports differ";
    EXPECT_NE(summaries[0].find("automatic frequency correction: the mixer at the carrier +35.00 Hz at the end"),
              std::string::npos)
        << summaries[0];
    const std::size_t median = summaries[0].find("median carrier offset: ");
    ASSERT_NE(median, std::string::npos) << summaries[0];
    EXPECT_NEAR(std::atof(summaries[0].c_str() + median + 23), 35.0, 0.01) << summaries[0];
    EXPECT_NE(reports[0].find("\n# automatic frequency correction: the mixer at the carrier +3"), std::string::npos);
    // The last row's carrier offset, its column found by name.
    const std::string last = reports[0].substr(reports[0].rfind('\n', reports[0].size() - 2) + 1);
    const std::vector<std::string> row = SplitCsvLine(last.substr(0, last.size() - 1));
    const std::vector<std::string> names = SplitCsvLine(ReportHeader());
    const auto column =
        static_cast<std::size_t>(std::find(names.begin(), names.end(), "carrier_offset_hz") - names.begin());
    ASSERT_EQ(row.size(), names.size());
    EXPECT_NEAR(std::atof(row[column].c_str()), 35.0, 0.02);
    EXPECT_NEAR(std::atof(row[4].c_str()), 0.0, 1.0) << "doppler_hz: what the mixer left";
}
