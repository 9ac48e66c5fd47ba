// The capture's time line: samples counted from the first buffer, bytes lost
// and stretches without capture placed where they belong, the recording's
// silence standing in for a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <filesystem>
#include <vector>

#include "campaign.h"
#include "chart_csv.h"
#include "wav_input.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t T0 = 1797129900000;  // 2026-12-13T02:45:00.000Z, when the first buffer arrives
const std::vector<unsigned char> BUFFER(2048, 0x11);

TEST(Campaign, BlockTimesCountSamplesFromTheFirstBufferNotTheArrivals)
{
    Campaign c;
    InitCampaign(c, 9600);
    // Arrivals jitter by tens of ms; the block times do not.
    const std::int64_t arrivals[] = {T0, T0 + 150, T0 + 190, T0 + 330};
    for (int b = 0; b < 4; ++b) {
        CampaignCaptureBuffer(c, BUFFER.data(), 2048, arrivals[b], 0);
        // Sample 0 lies one buffer (106.667 ms, 107 rounded) before the first
        // arrival; the block completed at the buffer's last sample.
        EXPECT_EQ(CampaignBlockUtcMs(c, 1023), T0 - 107 + std::llround(1000.0 * 1024 * (b + 1) / 9600)) << b;
    }
}

TEST(Campaign, LostBytesAndGapsMoveTheFollowingSamplesOn)
{
    const fs::path wav = fs::temp_directory_path() / ("campaign_test_" + std::to_string(::getpid()) + ".wav");
    Campaign c;
    InitCampaign(c, 9600);
    SetCampaignOutputs(c, wav.string(), "", "", Settings{}, "test");
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0, 0);
    // 960 samples lost before the second buffer: its first sample is sample
    // 1984, 100 ms after the first arrival (sample 1024).
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0 + 207, 1920);
    EXPECT_EQ(CampaignBlockUtcMs(c, -1), T0 + 100);
    // The sound server went away; capture is back 10 s after the second buffer.
    CampaignCaptureRestarted(c);
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0 + 10207 + 107, 1920);
    // Its first sample: (10314 + 107) ms × 9.6 − 1024 = sample 99018, at T0 + 10207 ms.
    EXPECT_EQ(CampaignBlockUtcMs(c, -1), T0 + 10207);
    CloseCampaign(c);
    EXPECT_TRUE(c.notices.empty());
    // The recording: both buffers, the gap's samples as silence, the third buffer.
    std::vector<std::int16_t> samples;
    std::string error;
    ASSERT_TRUE(ReadWavFile(wav.string(), 9600, samples, error)) << error;
    fs::remove(wav);
    ASSERT_EQ(static_cast<std::int64_t>(samples.size()), 3 * 1024 + c.gapSamples);
    EXPECT_EQ(c.gapSamples, 99018 - 3008);
    EXPECT_EQ(samples[2047], 0x1111);
    EXPECT_EQ(samples[2048], 0);
    EXPECT_EQ(samples[2048 + c.gapSamples], 0x1111);
}

TEST(Campaign, AnUnwritableRecordingIsToldOnceAndCaptureGoesOn)
{
    Campaign c;
    InitCampaign(c, 9600);
    SetCampaignOutputs(c, "/nonexistent-folder/rx.wav", "", "", Settings{}, "test");
    for (int b = 0; b < 3; ++b)
        CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0 + 107 * b, 0);
    ASSERT_EQ(c.notices.size(), 1u);
    EXPECT_NE(c.notices[0].find("cannot write the recording '/nonexistent-folder/rx.wav'"), std::string::npos);
    EXPECT_EQ(c.nextSample, 3 * 1024);
}

// The log's header defines each spread as what it is, and a comment line
// (such as a step of the automatic clock correction) lands among the rows
// without touching the status line.
TEST(Campaign, TheLogSaysWhatEachSpreadIsAndTakesCommentLines)
{
    const fs::path log = fs::temp_directory_path() / ("campaign_log_test_" + std::to_string(::getpid()) + ".csv");
    fs::remove(log);
    Campaign c;
    InitCampaign(c, 9600);
    SetCampaignOutputs(c, "", log.string(), "", Settings{}, "test");
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0, 0);
    CampaignLogComment(c, T0, "automatic clock correction: 300.0 ppm");
    EXPECT_EQ(c.status, "");
    CloseCampaign(c);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    fs::remove(log);
    const auto has = [&lines](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has("# doppler_spread_hz: 2 sigma of the Doppler power spectrum"));
    EXPECT_TRUE(has("# delay_spread_ms: RMS delay spread, 1 sigma (not 2)"));
    EXPECT_TRUE(has("# delay_window_ms: the narrowest span of path delays whose paths hold 90 % of the power"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "# 2026-12-13T02:45:00.000Z automatic clock correction: 300.0 ppm");
}

// A campaign's log with chosen columns: the column line and every row hold
// just those, in the order given, each value that of the full log's column
// of that name (the message quoted again, commas and quotes in it kept).
TEST(Campaign, ALogOfChosenColumnsHoldsThoseColumnsByName)
{
    const fs::path dir = fs::temp_directory_path() / ("campaign_columns_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string chosen = "utc,message,snr_db,bits,lost_bytes";
    std::vector<std::string> rows[2];  // full, chosen
    for (int variant = 0; variant < 2; ++variant) {
        const fs::path log = dir / (variant ? "chosen.csv" : "full.csv");
        Campaign c;
        InitCampaign(c, 9600);
        std::string error;
        if (variant) {
            ASSERT_TRUE(ChooseCampaignLogColumns(c, chosen, error)) << error;
        }
        SetCampaignOutputs(c, "", log.string(), "", Settings{}, "test");
        auto dsp = std::make_unique<ReceiverDsp>();
        dsp->measurement.snrDb = 12.5;
        dsp->bitDecisions[3] = 1;
        CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0, 0);
        CampaignBlock(c, 1, *dsp, "DE \"A\", B", 100);
        CampaignBlock(c, 2, *dsp, "PLAIN", 900);
        CloseCampaign(c);
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                rows[variant].push_back(line);
    }
    fs::remove_all(dir);
    ASSERT_EQ(rows[0].size(), 3u);
    ASSERT_EQ(rows[1].size(), 3u);
    EXPECT_EQ(rows[1][0], chosen);
    const std::vector<std::string> fullNames = SplitCsvLine(rows[0][0]);
    const std::vector<std::string> names = SplitCsvLine(chosen);
    for (int r = 1; r < 3; ++r) {
        const std::vector<std::string> full = SplitCsvLine(rows[0][r]), got = SplitCsvLine(rows[1][r]);
        ASSERT_EQ(got.size(), names.size()) << rows[1][r];
        for (std::size_t k = 0; k < names.size(); ++k) {
            const auto at = std::find(fullNames.begin(), fullNames.end(), names[k]) - fullNames.begin();
            EXPECT_EQ(got[k], full[static_cast<std::size_t>(at)]) << names[k];
        }
    }
    EXPECT_NE(rows[1][1].find(",\"DE \"\"A\"\", B\","), std::string::npos) << rows[1][1];
    EXPECT_NE(rows[1][1].find(",12.5,"), std::string::npos) << rows[1][1];

    Campaign c;
    std::string error;
    EXPECT_FALSE(ChooseCampaignLogColumns(c, "utc,snr", error));
    EXPECT_EQ(error.rfind("--log-columns: no column 'snr' (the columns: utc,block,", 0), 0u) << error;
    EXPECT_FALSE(ChooseCampaignLogColumns(c, "utc,snr_db,utc", error));
    EXPECT_EQ(error, "--log-columns: 'utc' is named twice");
}

}  // namespace
