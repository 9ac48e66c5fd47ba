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

#include <sndfile.h>

#include "sounder/campaign/campaign.h"
#include "platform/capture_recording.h"
#include "sounder/receiver/clock_correction.h"
#include "sounder/app/receiver_handlers.h"
#include "run_command.h"
#include "test_channel.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/receiver/report_row.h"
#include "platform/wav_input.h"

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
    // The gap begins with its mark (the chain started afresh after it), then silence.
    std::int16_t mark[GAP_MARK_SAMPLES];
    MakeGapMark(c.gapSamples, mark);
    EXPECT_TRUE(std::equal(mark, mark + GAP_MARK_SAMPLES, samples.begin() + 2048));
    EXPECT_EQ(samples[2048 + GAP_MARK_SAMPLES], 0);
    EXPECT_EQ(samples[2048 + c.gapSamples - 1], 0);
    EXPECT_EQ(samples[2048 + c.gapSamples], 0x1111);
}

// A replay's time line counts the recording's samples: a marked gap the
// replay passed over moves the samples after it on by its length.
TEST(Campaign, AReplaysMarkedGapMovesTheFollowingSamplesOn)
{
    Campaign c;
    InitCampaign(c, 9600);
    SetCampaignReplayStart(c, true, T0);
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, 0, 0);
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, 0, 0);
    CampaignReplayGap(c, 96000);
    CampaignCaptureBuffer(c, BUFFER.data(), 2048, 0, 0);
    // Its first sample: 2048 + 96000 samples after the recording's first, 10.213 s.
    EXPECT_EQ(CampaignBlockUtcMs(c, -1), T0 + 10213);
    EXPECT_EQ(c.gapSamples, 96000);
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
        dsp->result.measurement.snrDb = 12.5;
        dsp->result.bitDecisions[3] = 1;
        CampaignCaptureBuffer(c, BUFFER.data(), 2048, T0, 0);
        CampaignBlock(c, 1, dsp->result, "DE \"A\", B\\1", 100);
        CampaignBlock(c, 2, dsp->result, "PLAIN", 900);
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
    // The message as the full row has it: quoted once, its backslash escaped once.
    EXPECT_NE(rows[1][1].find(",\"DE \"\"A\"\", B\\\\1\","), std::string::npos) << rows[1][1];
    EXPECT_NE(rows[1][1].find(",12.5,"), std::string::npos) << rows[1][1];

    Campaign c;
    std::string error;
    EXPECT_FALSE(ChooseCampaignLogColumns(c, "utc,snr", error));
    EXPECT_EQ(error.rfind("--log-columns: no column 'snr' (the columns: utc,block,", 0), 0u) << error;
    EXPECT_FALSE(ChooseCampaignLogColumns(c, "utc,snr_db,utc", error));
    EXPECT_EQ(error, "--log-columns: 'utc' is named twice");
}

TEST(Campaign, TheReadoutShowsEveryMeasuredColumnWithItsUnit)
{
    Campaign c;
    InitCampaign(c, 9600);
    auto dsp = std::make_unique<ReceiverDsp>();
    BlockMeasurement& m = dsp->result.measurement;
    m.pathCount = MAX_PATHS;
    m.timingMs = m.snrDb = m.carrierOffsetHz = m.dopplerSpreadHz = m.delaySpreadMs = m.delayWindowMs =
        m.clockOffsetPpm = 1.0;
    for (int k = 0; k < MAX_PATHS; ++k)
        m.pathDelayMs[k] = m.pathPowerDb[k] = 1.0;
    const auto lines = CampaignReadout(c, *dsp, 0.0L);
    for (const ReportColumn& column : ReportColumns()) {
        if (!column.readout)
            continue;
        const auto line =
            std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == column.readout; });
        ASSERT_NE(line, lines.end()) << column.name << ": no line '" << column.readout << "'";
        if (*column.unit) {
            EXPECT_NE(line->second.find(std::string(" ") + column.unit), std::string::npos)
                << column.name << ": " << line->second;
        }
    }
}

}  // namespace

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A ramp that names each sample by its index: a gap or an overlap between
// files shows as a jump.
std::vector<unsigned char> RampBuffer(std::int64_t firstIndex)
{
    std::vector<unsigned char> bytes(2048);
    for (int k = 0; k < 1024; ++k) {
        const auto value = static_cast<std::uint16_t>((firstIndex + k) % 30000);
        bytes[2 * k] = value & 0xFF;
        bytes[2 * k + 1] = value >> 8;
    }
    return bytes;
}

struct HourFile {
    std::vector<short> samples;
    std::int64_t startUtcMs = -1;
};

HourFile ReadHourFile(const fs::path& path)
{
    HourFile file;
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (!sound)
        return file;
    file.samples.resize(static_cast<std::size_t>(info.frames));
    sf_read_short(sound, file.samples.data(), info.frames);
    ReadRecordingStartUtc(sound, info.samplerate, file.startUtcMs);
    sf_close(sound);
    return file;
}

}  // namespace

// Capture lost and back (--reconnect): the live receiver starts its chain
// afresh at the first buffer after the gap, and its recording marks the gap;
// a replay of the recording starts its chain afresh there too and gives the
// log's rows, times included. Live here is the window's own path without the
// toolkit: each buffer into the campaign and then the chain, the restart as
// receiver_main makes it. (Before the mark the replay ran straight through
// the gap's silence: rows for the silence, and different rows after it.)
// Gaps of 5 s and of none at all by the clock (a server back at once), with
// a clock correction in use and without.
TEST(Campaign, AReplayOfAMarkedGapGivesTheLiveLogsRows)
{
    struct Case {
        double outageSeconds;
        const char* correction;  // STANAG.SET line 6
    };
    test_channel::ChannelSetup channel;
    channel.seconds = 16.0;
    channel.message = "DE TEST BEACON";
    std::printf("channel seed %u\n", channel.seed);
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    const fs::path dir = fs::temp_directory_path() / ("campaign_gap_" + std::to_string(::getpid()));
    for (const Case c : {Case{5.0, "0"}, Case{0.0, "0"}, Case{5.0, "0.0000025"}}) {
        SCOPED_TRACE(std::to_string(c.outageSeconds) + " s away, correction " + c.correction);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string settingsText = std::string("9600\r\n1800\r\nTEST\r\n20\r\n1\r\n") + c.correction + "\r\n";
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << settingsText;

        auto state = std::make_unique<ReceiverState>();
        state->settings = LoadSettings((dir / "STANAG.SET").string());
        HandleInitDialog(*state, [](ReceiverState&, std::string&) { return true; });
        state->switches.dfeEnabled = 1;
        state->switches.crcEnabled = 1;
        Campaign campaign;
        InitCampaign(campaign, 9600);
        SetCampaignOutputs(campaign, (dir / "rx.wav").string(), (dir / "log.csv").string(), "", state->settings,
                           "test");
        state->afterBlock = {[&](int inputIndex) {
            CampaignBlock(campaign, state->blocks, state->dsp.result, state->messageBoxText, inputIndex);
        }};
        std::int64_t now = T0;
        const std::size_t lostAt = 40 * CAPTURE_BUFFER_SAMPLES + 300;  // a buffer cut short as the server goes
        for (std::size_t at = 0; at < rx.size();) {
            std::size_t count = std::min<std::size_t>(CAPTURE_BUFFER_SAMPLES, rx.size() - at);
            if (at < lostAt && at + count > lostAt)
                count = lostAt - at;
            std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
            const std::size_t recorded = PackCaptureBuffer(rx.data() + at, count, bytes);
            CampaignCaptureBuffer(campaign, bytes, recorded, now, 0);
            OnCaptureBuffer(*state, bytes, sizeof bytes, recorded);
            at += count;
            now += std::llround(1000.0 * static_cast<double>(count) / 9600);
            if (at == lostAt) {  // the beacon goes on while capture is away
                InitReceiveChain(*state);
                ForgetClockEstimates(state->clockCorrection, nullptr);
                CampaignCaptureRestarted(campaign);
                now += std::llround(1000 * c.outageSeconds);
                at += static_cast<std::size_t>(c.outageSeconds * 9600);
            }
        }
        CloseCampaign(campaign);
        ASSERT_TRUE(campaign.notices.empty()) << campaign.notices.front();

        std::vector<std::string> logged;
        for (const std::string& line : Lines(ReadText(dir / "log.csv")))
            if (line[0] != '#' && line.rfind("utc,", 0) != 0)
                logged.push_back(line.substr(0, line.rfind(',')));  // without lost_bytes
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << settingsText;
        const CommandResult replay =
            RunCommand("cd '" + dir.string() +
                       "' && '" SOUNDER_EXE "' --replay rx.wav --headless --dfe on --crc on --report replay.csv");
        ASSERT_EQ(replay.status, 0) << replay.output;
        const std::vector<std::string> replayed = Lines(ReadText(dir / "replay.csv"));
        ASSERT_GT(logged.size(), 100u);
        ASSERT_EQ(replayed.size(), logged.size() + 1);
        for (std::size_t i = 0; i < logged.size(); ++i)
            ASSERT_EQ(replayed[i + 1], logged[i]) << "row " << i + 1;
        // The message was decoded after the gap too, by the chain started afresh.
        EXPECT_NE(logged.back().find("\"DE TEST BEACON    \""), std::string::npos) << logged.back();
    }
    fs::remove_all(dir);
}

// The hour's boundary with a fake clock: capture starts 2 s before 11:00 UTC;
// 4.3 s of it go into 10.flac up to the last sample before 11:00:00.000 and
// into 11.flac from the first at or after it, each file with
// its start, nothing lost or doubled. A gap across the next boundary is
// silence at its place, split the same way. Both formats.
TEST(Campaign, HourlyRecordingsMeetAtTheHourWithNoGapAndNoOverlap)
{
    constexpr std::int64_t ELEVEN = 1797159600000;  // 2026-12-13T11:00:00.000Z
    const RecordingFormat formats[] = {RecordingFormat::Flac, RecordingFormat::Wav};
    for (RecordingFormat format : formats) {
        const char* extension = format == RecordingFormat::Flac ? "flac" : "wav";
        SCOPED_TRACE(extension);
        const fs::path dir = fs::temp_directory_path() / ("hourly_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        Campaign c;
        InitCampaign(c, 9600);
        SetCampaignRecordFolder(c, dir.string(), format);
        constexpr int BUFFERS = 40;  // 4.27 s
        std::int64_t index = 0;
        for (int b = 0; b < BUFFERS; ++b, index += 1024) {
            const std::int64_t arrival = ELEVEN - 2000 + std::llround(1000.0 * 1024 * (b + 1) / 9600);
            CampaignCaptureBuffer(c, RampBuffer(index).data(), 2048, arrival, 0);
        }
        CloseCampaign(c);

        const HourFile ten = ReadHourFile(dir / "2026-12-13" / ("10." + std::string(extension)));
        const HourFile eleven = ReadHourFile(dir / "2026-12-13" / ("11." + std::string(extension)));
        ASSERT_FALSE(ten.samples.empty());
        ASSERT_FALSE(eleven.samples.empty());
        EXPECT_EQ(ten.samples.size() + eleven.samples.size(), std::size_t{BUFFERS} * 1024) << "every sample once";
        for (std::size_t k = 0; k < ten.samples.size(); ++k)
            ASSERT_EQ(ten.samples[k], static_cast<short>(k % 30000)) << k;
        for (std::size_t k = 0; k < eleven.samples.size(); ++k)
            ASSERT_EQ(eleven.samples[k], static_cast<short>((ten.samples.size() + k) % 30000)) << k;
        // The first buffer, 107 ms long, arrives at 10:59:58.107: sample 0 at 10:59:58.000,
        // and 2 s at 9600 Hz to 11:00:00.000, where sample 19200 starts 11.flac.
        EXPECT_EQ(ten.samples.size(), 19200u);
        EXPECT_EQ(ten.startUtcMs, ELEVEN - 2000);
        EXPECT_EQ(eleven.startUtcMs, ELEVEN);
        fs::remove_all(dir);
    }
}

TEST(Campaign, HourlyRecordingsHoldAGapAcrossTheHourAsAMarkedSilence)
{
    constexpr std::int64_t ELEVEN = 1797159600000;  // 2026-12-13T11:00:00.000Z
    const fs::path dir = fs::temp_directory_path() / ("hourly_gap_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    Campaign c;
    InitCampaign(c, 9600);
    SetCampaignRecordFolder(c, dir.string(), RecordingFormat::Flac);
    CampaignCaptureBuffer(c, RampBuffer(0).data(), 2048, ELEVEN - 1000, 0);  // sample 0 at 10:59:58.893 (107 ms before)
    CampaignCaptureRestarted(c);  // the server was away; capture back 3 s later
    CampaignCaptureBuffer(c, RampBuffer(1024).data(), 2048, ELEVEN + 2000, 0);
    CloseCampaign(c);
    const HourFile ten = ReadHourFile(dir / "2026-12-13" / "10.flac");
    const HourFile eleven = ReadHourFile(dir / "2026-12-13" / "11.flac");
    // 10:59:58.893 to 11:00 is 1.107 s: 10627.2 samples; sample 10628 (1107.083 ms)
    // is the first at or after 11:00 and starts 11.flac.
    ASSERT_EQ(ten.samples.size(), 10628u);
    // The second buffer ends at 11:00:02.000, 29.8 thousand samples after sample 0.
    const std::size_t total = ten.samples.size() + eleven.samples.size();
    EXPECT_EQ(total, static_cast<std::size_t>(std::llround(3.107 * 9600)));
    // The gap begins with its mark, for a replay to start afresh there, then silence.
    std::int16_t mark[GAP_MARK_SAMPLES];
    MakeGapMark(static_cast<std::int64_t>(total) - 2048, mark);
    for (std::size_t k = 0; k < GAP_MARK_SAMPLES; ++k)
        ASSERT_EQ(ten.samples[1024 + k], mark[k]) << "the gap's mark, sample " << k;
    for (std::size_t k = 1024 + GAP_MARK_SAMPLES; k < ten.samples.size(); ++k)
        ASSERT_EQ(ten.samples[k], 0) << "silence in the gap, sample " << k;
    EXPECT_EQ(eleven.samples.back(), static_cast<short>(2047)) << "the second buffer ends the file";
    EXPECT_EQ(eleven.startUtcMs, ELEVEN);
    fs::remove_all(dir);
}

// An hour whose file cannot be made (here its day's folder is taken by a file)
// is said once and skipped; the next hour is recorded from its first sample.
TEST(Campaign, AnHourThatCannotBeRecordedIsSkippedAndTheNextRecorded)
{
    constexpr std::int64_t MIDNIGHT = 1797206400000;  // 2026-12-14T00:00:00.000Z
    const fs::path dir = fs::temp_directory_path() / ("hourly_fail_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "2026-12-13") << "not a folder";
    Campaign c;
    InitCampaign(c, 9600);
    SetCampaignRecordFolder(c, dir.string(), RecordingFormat::Flac);
    std::int64_t index = 0;
    for (int b = 0; b < 40; ++b, index += 1024) {  // from 23:59:58.000 to 00:00:02.267
        const std::int64_t arrival = MIDNIGHT - 2000 + std::llround(1000.0 * 1024 * (b + 1) / 9600);
        CampaignCaptureBuffer(c, RampBuffer(index).data(), 2048, arrival, 0);
    }
    CloseCampaign(c);
    ASSERT_EQ(c.notices.size(), 2u);
    EXPECT_NE(c.notices[0].find("cannot write the recording"), std::string::npos) << c.notices[0];
    EXPECT_NE(c.notices[0].find("until the next hour"), std::string::npos) << c.notices[0];
    EXPECT_EQ(c.notices[1], "recording again from 2026-12-14T00:00:00.000Z");
    const HourFile next = ReadHourFile(dir / "2026-12-14" / "00.flac");
    ASSERT_EQ(next.samples.size(), 40u * 1024 - 19200) << "from midnight's first sample to the end";
    EXPECT_EQ(next.samples.front(), static_cast<short>(19200 % 30000));
    EXPECT_EQ(next.startUtcMs, MIDNIGHT);
    fs::remove_all(dir);
}
