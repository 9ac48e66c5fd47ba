// `sounder --replay FILE --headless --report FILE.csv` as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <sndfile.h>
#include <sys/wait.h>

#include "sounder/receiver/report_row.h"
#include "sounder/receiver/clock_resampler.h"
#include "platform/capture_recording.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/app/command_line.h"
#include "sounder/app/headless_replay.h"
#include "common/settings_file.h"
#include "test_channel.h"
#include "common/utc_time.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"

#include "read_only_folder.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fields of a report row; the message is the one quoted field.
std::vector<std::string> Fields(const std::string& row) { return SplitCsvLine(row); }

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The report a plain feed gives: the whole file read at once, cut into
// 1024-sample buffers and handed straight to HandleFilledBuffer.
std::string PlainFeedReport(const fs::path& wav, const fs::path& settingsFile, const std::string& args)
{
    SounderOptions options;
    std::string error;
    std::vector<std::string> words{"--replay", wav.string(), "--headless"};
    for (std::istringstream in(args); in;) {
        std::string word;
        if (in >> word)
            words.push_back(word);
    }
    EXPECT_TRUE(ParseSounderCommandLine(words, options, error)) << error;
    Settings settings = LoadSettings(settingsFile.string());
    if (options.clockOffsetPpm)
        settings.sampleRateOffset = static_cast<long double>(*options.clockOffsetPpm) / 1000000.0L;
    std::vector<std::int16_t> samples;
    EXPECT_TRUE(ReadWavFile(wav.string(), settings.sampleRate, samples, error)) << error;

    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    ClockResampler resampler;
    InitClockResampler(resampler, settings.sampleRateOffset);
    std::string report = std::string(ReportHeader()) + '\n';
    std::string box;
    std::int64_t blocks = 0;
    for (std::size_t start = 0; start < samples.size(); start += CAPTURE_BUFFER_SAMPLES) {
        std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
        const std::size_t recorded = PackCaptureBuffer(
            &samples[start], std::min<std::size_t>(CAPTURE_BUFFER_SAMPLES, samples.size() - start), bytes);
        HandleFilledBuffer(resampler, *dsp, options.switches, bytes, sizeof bytes, recorded, [&](int inputIndex) {
            if (dsp->messageBoxSet)
                box = dsp->messageBoxText;
            const double time =
                static_cast<double>(start + static_cast<std::size_t>(inputIndex) + 1) / settings.sampleRate;
            report += FormatReportRow(++blocks, time, *dsp, box) + '\n';
        });
    }
    return report;
}

class SounderReplay : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("sounder_replay_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Sounder(const std::string& args)
    {
        return RunCommand("cd '" + dir.string() + "' && env -u XDG_DATA_HOME HOME='" + (dir / "home").string() +
                          "' '" SOUNDER_EXE "' " + args);
    }
    // Headless when asked; otherwise with its window, offscreen.
    CommandResult SounderIn(const std::string& mode, const std::string& args)
    {
        return RunCommand("cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen timeout 60 '" SOUNDER_EXE "' " +
                          args + mode);
    }
    void WriteWav(const std::string& name, const std::vector<std::int16_t>& samples, int rate = 9600)
    {
        std::string error;
        ASSERT_TRUE(WriteWavMono16((dir / name).string(), rate, samples, error)) << error;
    }
    // Every row has the pipeline's seven fields, the sixteen measurement fields
    // and the measurement state; finite numbers.
    void ExpectSaneReport(const fs::path& path, std::size_t minimumRows)
    {
        const std::vector<std::string> lines = Lines(path);
        ASSERT_GE(lines.size(), minimumRows + 1);
        EXPECT_EQ(lines[0], "block,time_s,frame_pos,peak_power,doppler_hz,message,bits,"
                            "timing_ms,snr_db,carrier_offset_hz,doppler_spread_hz,delay_spread_ms,delay_window_ms,"
                            "clock_offset_ppm,path_count,path1_delay_ms,path1_power_db,path2_delay_ms,path2_power_db,"
                            "path3_delay_ms,path3_power_db,path4_delay_ms,path4_power_db,measurement_state,"
                            "dial_frequency_hz");
        for (std::size_t r = 1; r < lines.size(); ++r) {
            const std::vector<std::string> f = Fields(lines[r]);
            ASSERT_EQ(f.size(), 25u) << lines[r];
            EXPECT_TRUE(f[23] == "tracking" || f[23] == "acquiring" || f[23] == "gap" || f[23] == "ambiguous")
                << lines[r];
            EXPECT_EQ(f[24], "") << "a dial frequency without a radio or schedule";
            EXPECT_EQ(std::stoll(f[0]), static_cast<long long>(r));
            for (int k : {1, 3, 4})
                ASSERT_TRUE(std::isfinite(std::stod(f[k]))) << lines[r];
            const int framePos = std::stoi(f[2]);
            EXPECT_TRUE(framePos >= 0 && framePos < 512);
            ASSERT_EQ(f[6].size(), 176u);
            EXPECT_EQ(f[6].find_first_not_of("01"), std::string::npos);
        }
    }
};

}  // namespace

TEST_F(SounderReplay, ReportsEveryBlockAndSummarises)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    test_channel::ChannelSetup channel;
    channel.seconds = 4.0;
    std::printf("channel seed %u\n", channel.seed);
    WriteWav("rx.wav", test_channel::Receive(channel));

    const CommandResult r = Sounder("--replay rx.wav --headless --dfe on --crc on --report rx.csv");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t blocks =
        4 * 9600 / 1024;  // 37 complete blocks in 38400 samples (less one: the stream runs a sample late)
    ExpectSaneReport(dir / "rx.csv", blocks - 1);
    const std::vector<std::string> lines = Lines(dir / "rx.csv");
    EXPECT_EQ(lines.size(), blocks + 1);
    const std::vector<std::string> last = Fields(lines.back());
    EXPECT_EQ(last[5], "TEST" + std::string(14, ' '));
    EXPECT_NEAR(std::stod(last[4]), -1.5, 0.8);
    // The first block ends with the 1023rd input sample; the next ones every 1024.
    EXPECT_EQ(Fields(lines[1])[1], "0.1065625");
    EXPECT_EQ(Fields(lines[2])[1], "0.21322916666666666");
    const std::string framePos = last[2];
    EXPECT_NE(r.output.find("blocks processed: " + std::to_string(blocks)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("last message: \"TEST              \""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("most frequent frame position: " + framePos), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("median Doppler: -1."), std::string::npos) << r.output;
    // The measurements' medians: the channel's second path 2 ms later at −6 dB.
    double delayMs = 0, powerDb = 0, offsetHz = 0;
    const std::size_t path2 = r.output.find("median path 2: ");
    ASSERT_NE(path2, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + path2, "median path 2: delay %lf ms, power %lf dB", &delayMs, &powerDb),
              2);
    EXPECT_NEAR(delayMs, 2.0, 0.01);
    EXPECT_NEAR(powerDb, -6.02, 0.3);
    const std::size_t offset = r.output.find("median carrier offset: ");
    ASSERT_NE(offset, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + offset, "median carrier offset: %lf Hz", &offsetHz), 1);
    EXPECT_NEAR(offsetHz, 1.5, 0.02);
    // Four seconds are too few for a clock estimate.
    EXPECT_NE(r.output.find("clock offset left: none"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "rx.csv.part"));

    // Written back as the receiver does when it closes: values and the notes.
    const std::vector<std::string> settings = Lines(dir / "STANAG.SET");
    ASSERT_EQ(settings.size(), 16u);
    EXPECT_EQ(settings[3], "20\r");
    EXPECT_EQ(settings[9], "NOTES:\r");

    // CRC off shows the unchecked digits; the clock offset is written back.
    const CommandResult off = Sounder("--replay rx.wav --headless --dfe on --report off.csv --clock-offset-ppm 1.2");
    ASSERT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(Fields(Lines(dir / "off.csv").back())[5], "TEST" + std::string(14, ' ') + "8871");
    EXPECT_EQ(Lines(dir / "STANAG.SET")[5], ".0000012\r");
}

// A recording that names its UTC start, replayed with the schedule it was
// made on: each block carries its slot's dial frequency, and the blocks in
// the retuning time after each boundary are left out.
TEST_F(SounderReplay, AScheduleLabelsEachBlockWithItsSlotsFrequency)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    std::ofstream(dir / "bands.txt") << "# two bands\n7100000 4\n14100000 4\n";
    test_channel::ChannelSetup channel;
    channel.seconds = 10.0;
    const std::vector<std::int16_t> samples = test_channel::Receive(channel);
    constexpr std::int64_t START = 1'797'120'000'000 + 3'000;  // 2026-12-13T00:00:03Z: a second before a boundary
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, (dir / "rec.wav").string(), 9600, START)) << recording.error;
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((samples[i] >> 8) & 0xFF);
    }
    ASSERT_TRUE(WriteCaptureRecording(recording, bytes.data(), bytes.size()));
    CloseCaptureRecording(recording);

    const CommandResult r = Sounder("--replay rec.wav --headless --report rx.csv --schedule bands.txt --settle 500");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("following the schedule 'bands.txt':\nsounder: 7100000 Hz for 4 s"), std::string::npos)
        << r.output;
    const std::vector<std::string> lines = Lines(dir / "rx.csv");
    ASSERT_GT(lines.size(), 60u);
    const std::vector<std::string> header = Fields(lines[0]);
    const auto column = [&header](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    ASSERT_LT(column("dial_frequency_hz"), header.size());
    int perSlot[3] = {};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        const double time = std::stod(f[column("time_s")]);
        const double sinceBoundary = std::fmod(time + 3.0, 4.0);  // the slots change at 4 s, 8 s, ... after midnight
        const int slot = static_cast<int>((time + 3.0) / 4.0);
        EXPECT_GE(sinceBoundary, 0.5) << "a block in the retuning time: " << time;
        EXPECT_EQ(f[column("dial_frequency_hz")], slot % 2 == 0 ? "7100000" : "14100000") << time;
        ++perSlot[std::min(slot, 2)];
    }
    EXPECT_GT(perSlot[0], 5);   // 0.9 s of the first slot
    EXPECT_GT(perSlot[1], 25);  // the whole second slot less its settling
    EXPECT_GT(perSlot[2], 25);
    // The summary: all blocks, then one block of lines per frequency, lowest first, with its own counts.
    const std::size_t low = r.output.find("on 7.1 MHz (dial frequency 7100000 Hz):\n  blocks processed: ");
    const std::size_t high = r.output.find("on 14.1 MHz (dial frequency 14100000 Hz):\n  blocks processed: ");
    ASSERT_NE(low, std::string::npos) << r.output;
    ASSERT_NE(high, std::string::npos) << r.output;
    EXPECT_LT(r.output.find("blocks processed: "), low);
    EXPECT_LT(low, high);
    const auto count = [&r](std::size_t at) {
        return std::stoll(r.output.substr(r.output.find("blocks processed: ", at) + 18));
    };
    long long rows7 = 0;  // the report's rows on each frequency
    for (std::size_t i = 1; i < lines.size(); ++i)
        rows7 += Fields(lines[i])[column("dial_frequency_hz")] == "7100000" ? 1 : 0;
    EXPECT_EQ(count(low), rows7);
    EXPECT_EQ(count(high), static_cast<long long>(lines.size()) - 1 - rows7);
    EXPECT_NE(r.output.find("  median SNR: ", high), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("  clock offset left"), std::string::npos) << "the clock is told once, for all bands";
    // One frequency: the summary as it always was, with no block of its own.
    std::ofstream(dir / "one.txt") << "7100000 60\n";
    const CommandResult one = Sounder("--replay rec.wav --headless --schedule one.txt");
    const CommandResult none = Sounder("--replay rec.wav --headless");
    ASSERT_EQ(one.status, 0) << one.output;
    const std::string summary = none.output.substr(none.output.find("blocks processed: "));
    EXPECT_NE(one.output.find(summary), std::string::npos) << one.output;
    EXPECT_EQ(one.output.find("dial frequency"), std::string::npos) << one.output;
    // A recording with no UTC start cannot be placed on the schedule.
    WriteWav("plain.wav", samples);
    const CommandResult plain = Sounder("--replay plain.wav --headless --report p.csv --schedule bands.txt");
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.output.find("--schedule needs a recording that names its UTC start"), std::string::npos)
        << plain.output;
    EXPECT_FALSE(fs::exists(dir / "p.csv"));
}

namespace {

// A recording of `samples` as --record writes it, with its UTC start; a
// marked gap of `gap` samples after the first `gapAt` when `gap` > 0.
void WriteRecording(const fs::path& path, const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to,
                    std::int64_t startUtcMs, RecordingFormat format, std::int64_t gap = 0, std::size_t gapAt = 0,
                    int rate = 9600)
{
    fs::create_directories(path.parent_path());
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, path.string(), rate, startUtcMs, format)) << recording.error;
    const auto write = [&](std::size_t a, std::size_t b) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = a; i < b; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(samples[i] & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((samples[i] >> 8) & 0xFF));
        }
        ASSERT_TRUE(WriteCaptureRecording(recording, bytes.data(), bytes.size()));
    };
    if (gap > 0) {
        write(from, gapAt);
        ASSERT_TRUE(WriteCaptureGap(recording, gap));
        write(gapAt, to);
    } else {
        write(from, to);
    }
    CloseCaptureRecording(recording);
}

// The start of the recording's `sample`th sample, rounded to the millisecond as the hourly files name it.
std::int64_t StartOfSample(std::int64_t startUtcMs, std::size_t sample)
{
    return startUtcMs + std::llround(1000.0 * static_cast<double>(sample) / 9600.0);
}

constexpr std::int64_t SPLIT_START = 1'797'123'599'000 - 2'000;  // 2026-12-13T00:59:57Z, near an hour's end

}  // namespace

// A recording cut into pieces anywhere (the hourly files of a long run)
// replays as the whole: the chain runs on across each cut, so the report
// (rows, UTC times, measurements) and the summary are byte for byte those of
// the uncut file, from files given in order or from their folder.
TEST_F(SounderReplay, ARecordingSplitAnywhereReplaysAsTheWhole)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    test_channel::ChannelSetup channel;  // two paths, +1.5 Hz, 20 dB SNR
    channel.seconds = 5.0;
    channel.message = "DE TEST BEACON";
    std::printf("channel seed %u\n", channel.seed);
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    WriteRecording(dir / "whole.wav", rx, 0, rx.size(), SPLIT_START, RecordingFormat::Wav);
    const std::string settings = FileText(dir / "STANAG.SET");
    const CommandResult whole = Sounder("--replay whole.wav --headless --report whole.csv");
    ASSERT_EQ(whole.status, 0) << whole.output;
    const std::string expected = FileText(dir / "whole.csv");
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 40);
    ASSERT_EQ(expected.substr(0, 4), "utc,");

    struct Case {
        std::vector<std::size_t> cuts;  // samples where a new file begins
        RecordingFormat format;
        bool folder;  // --replay DIR instead of the files
    };
    const Case cases[] = {
        {{12'345}, RecordingFormat::Wav, false},
        {{31'003}, RecordingFormat::Flac, false},
        {{9'601, 27'777, 40'000}, RecordingFormat::Flac, true},
        {{rx.size() / 2 + 1}, RecordingFormat::Wav, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "split" + std::to_string(++n);
        SCOPED_TRACE(name);
        std::string args;
        std::vector<std::size_t> bounds{0};
        bounds.insert(bounds.end(), c.cuts.begin(), c.cuts.end());
        bounds.push_back(rx.size());
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            // Day folders as --record-dir makes them; names that sort against time order in the folder case.
            const std::int64_t start = StartOfSample(SPLIT_START, bounds[k]);
            const fs::path file = dir / name / FormatUtcIso(start).substr(0, 10) /
                                  (std::to_string(9 - k) + (c.format == RecordingFormat::Flac ? ".flac" : ".wav"));
            WriteRecording(file, rx, bounds[k], bounds[k + 1], start, c.format);
            args += ' ' + fs::relative(file, dir).string();
        }
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
        const CommandResult r =
            Sounder("--replay" + (c.folder ? ' ' + name : args) + " --headless --report " + name + ".csv");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(FileText(dir / (name + ".csv")) == expected) << "the reports differ";
        EXPECT_EQ(r.output, whole.output);
    }  // Through the window (its capture start, its drawing): the same picture at the end.
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
    ASSERT_EQ(SounderIn(" --headless --snapshot whole.png", "--replay whole.wav").status, 0);
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
    const CommandResult window = SounderIn(" --headless --snapshot split.png", "--replay split3");
    ASSERT_EQ(window.status, 0) << window.output;
    EXPECT_TRUE(FileText(dir / "split.png") == FileText(dir / "whole.png")) << "the pictures differ";
}

// Where the next file starts later than the last one ended, the replay
// restarts its chain there, exactly as at a gap the live receiver marked in
// one recording: the same report, row for row, UTC times included.
TEST_F(SounderReplay, AGapBetweenFilesIsReplayedAsAMarkedGap)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 5.0;
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    // Both on whole milliseconds (48 samples are 5 ms), as a file's start is named to the millisecond.
    const std::size_t cut = 48 * 520;
    constexpr std::int64_t GAP = 48 * 602;  // 3.01 s
    WriteRecording(dir / "marked.flac", rx, 0, rx.size(), SPLIT_START, RecordingFormat::Flac, GAP, cut);
    WriteRecording(dir / "a.flac", rx, 0, cut, SPLIT_START, RecordingFormat::Flac);
    WriteRecording(dir / "b.flac", rx, cut, rx.size(), StartOfSample(SPLIT_START, cut + GAP), RecordingFormat::Flac);
    const std::string settings = "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << settings;
    const CommandResult marked = Sounder("--replay marked.flac --headless --report marked.csv");
    ASSERT_EQ(marked.status, 0) << marked.output;
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
    const CommandResult files = Sounder("--replay a.flac b.flac --headless --report files.csv");
    ASSERT_EQ(files.status, 0) << files.output;
    const std::string expected = FileText(dir / "marked.csv");
    EXPECT_TRUE(FileText(dir / "files.csv") == expected) << "the reports differ";
    EXPECT_EQ(files.output, marked.output);
    // The chain did restart: rows after the gap are acquiring again, and their times jump by the gap.
    const std::vector<std::string> lines = Lines(dir / "files.csv");
    double lastTime = 0.0;
    bool jumped = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const double time = std::stod(Fields(lines[i])[2]);
        if (time - lastTime > 3.0) {
            jumped = true;
            EXPECT_EQ(Fields(lines[i])[24], "acquiring") << lines[i];
        }
        lastTime = time;
    }
    EXPECT_TRUE(jumped);
}

// Files that cannot make one stream are refused before anything is replayed,
// in one line naming the file, headless and in the window.
TEST_F(SounderReplay, FilesThatCannotJoinAreRefusedNamingTheFile)
{
    std::vector<std::int16_t> tone(9600);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.7 * static_cast<double>(i)));
    const std::int64_t second = 1000;
    WriteRecording(dir / "a.flac", tone, 0, tone.size(), SPLIT_START, RecordingFormat::Flac);
    WriteRecording(dir / "b.flac", tone, 0, tone.size(), SPLIT_START + second, RecordingFormat::Flac);
    WriteRecording(dir / "early.flac", tone, 0, tone.size(), SPLIT_START + second / 2, RecordingFormat::Flac);
    WriteRecording(dir / "fast.wav", tone, 0, tone.size(), SPLIT_START + second, RecordingFormat::Wav, 0, 0, 8000);
    WriteWav("plain.wav", tone);
    std::ofstream(dir / "text.wav") << "this is not audio\n";
    fs::create_directories(dir / "day" / "2026-12-13");
    fs::copy_file(dir / "a.flac", dir / "day" / "2026-12-13" / "00.flac");
    fs::copy_file(dir / "plain.wav", dir / "day" / "2026-12-13" / "01.wav");
    fs::create_directories(dir / "nothing");
    const std::pair<const char*, const char*> cases[] = {
        {"b.flac a.flac", "cannot replay 'a.flac' after 'b.flac': it starts earlier (2026-12-13T00:59:57.000Z)"},
        {"a.flac early.flac", "cannot replay 'early.flac' after 'a.flac': it starts 0.500 s before that one ends"},
        {"a.flac fast.wav", "cannot replay 'fast.wav' after 'a.flac': its rate of 8000 Hz differs from 9600 Hz"},
        {"a.flac plain.wav", "cannot replay 'plain.wav' after 'a.flac': it names no UTC start"},
        {"plain.wav a.flac", "cannot replay 'plain.wav' before 'a.flac': it names no UTC start"},
        {"a.flac text.wav", "cannot read 'text.wav'"},
        {"a.flac missing.flac", "cannot read 'missing.flac': No such file or directory"},
        {"day", "cannot place 'day/2026-12-13/01.wav' in 'day': it names no UTC start"},
        {"nothing", "cannot read 'nothing': it is a folder holding no recordings"},
    };
    const std::string settings = "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << settings;
    for (const auto& [files, says] : cases) {
        for (const char* mode : {" --headless --report out.csv", ""}) {
            SCOPED_TRACE(std::string(files) + mode);
            const CommandResult r = SounderIn(mode, std::string("--replay ") + files);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.output.find("sounder: " + std::string(says)), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(dir / "out.csv"));
            EXPECT_FALSE(fs::exists(dir / "out.csv.part"));
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings) << "nothing was processed";
        }
    }
    // Files in order, one second apart end to start: one stream of two seconds.
    const CommandResult joined = Sounder("--replay a.flac b.flac --headless --report out.csv");
    EXPECT_EQ(joined.status, 0) << joined.output;
    const double end = std::stod(Fields(Lines(dir / "out.csv").back())[2]);
    EXPECT_GT(end, 1.8) << "both files are read";
    EXPECT_LE(end, 2.0);
}

TEST_F(SounderReplay, SettingsAreReadAndWrittenWhereTheOptionsSay)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 1.0;
    WriteWav("rx.wav", test_channel::Receive(channel));
    const fs::path userFolder = dir / "home" / ".local" / "share" / "psk-sounder";
    struct Case {
        const char* args;
        fs::path written;  // the one settings file the run leaves
    } cases[] = {
        {"--settings other.SET", dir / "other.SET"},
        {"--settings sub/other.SET", dir / "sub" / "other.SET"},
        {"--user-data-folder", userFolder / "STANAG.SET"},
        {"--user-data-folder --settings mine.SET", userFolder / "mine.SET"},
    };
    fs::create_directories(dir / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string rx = (dir / "rx.wav").string();
        const CommandResult r =
            Sounder(std::string("--replay '") + rx + "' --headless --clock-offset-ppm 2.5 " + c.args);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<std::string> lines = Lines(c.written);
        ASSERT_EQ(lines.size(), 16u);
        EXPECT_EQ(lines[5], ".0000025\r");
        EXPECT_FALSE(fs::exists(dir / "STANAG.SET")) << "the default file stays untouched";
        fs::remove(c.written);
    }
}

// A settings file the user marked read-only stays as it was; the run says so
// and is no success, with or without the window.
TEST_F(SounderReplay, AReadOnlySettingsFileIsKeptAndSaidSo)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 1.0;
    WriteWav("rx.wav", test_channel::Receive(channel));
    const std::string before = "9600\r\n1800\r\nOLD\r\n20\r\n1\r\n.000001\r\n";
    for (const char* args : {"--replay rx.wav --headless --clock-offset-ppm 3",
                             "--replay rx.wav --headless --clock-offset-ppm 3 --snapshot shot.png"}) {
        SCOPED_TRACE(args);
        const fs::path settings = dir / "STANAG.SET";
        fs::remove(settings);
        std::ofstream(settings, std::ios::binary) << before;
        fs::permissions(settings, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const CommandResult r = Sounder(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("sounder: cannot write STANAG.SET: Permission denied"), std::string::npos) << r.output;
        std::ifstream in(settings, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                  fs::exists(dir / "shot.png") ? 3 : 2)
            << "nothing left beside the recording and the settings";
        fs::remove(dir / "shot.png");
    }
}

TEST_F(SounderReplay, OtherRatesAndChannelsAreConverted)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 3.0;
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    std::vector<std::int16_t> fast;  // the same at 48000 Hz, by band-limited interpolation
    std::vector<double> x(rx.begin(), rx.end());
    for (std::size_t n = 0; n < rx.size() * 5; ++n)
        fast.push_back(static_cast<std::int16_t>(std::lrint(test_channel::InterpolateAt(x, n / 5.0))));
    WriteWav("fast.wav", fast, 48000);
    const CommandResult r = Sounder("--replay fast.wav --headless --dfe on --crc on --report fast.csv");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Fields(Lines(dir / "fast.csv").back())[5], "TEST" + std::string(14, ' '));
    EXPECT_EQ(r.output.find("channels"), std::string::npos) << "one channel, no note: " << r.output;
    // A stereo file with the beacon on the second channel: only the first is
    // read, and the replay says so, in the window as headless.
    std::vector<short> stereo;
    for (std::int16_t v : rx) {
        stereo.push_back(0);
        stereo.push_back(v);
    }
    SF_INFO info{};
    info.samplerate = 9600;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open((dir / "stereo.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_short(file, stereo.data(), static_cast<sf_count_t>(rx.size()));
    sf_close(file);
    for (const char* mode : {" --headless", " --quit-after 0"}) {
        const CommandResult two = SounderIn(mode, "--replay stereo.wav");
        EXPECT_EQ(two.status, 0) << two.output;
        EXPECT_NE(two.output.find("sounder: note: 'stereo.wav' has 2 channels; only the first is read (a beacon on "
                                  "another channel is not heard)\n"),
                  std::string::npos)
            << mode << ": " << two.output;
    }
}

// The replay runs through the capture ring; its report must be exactly what
// the file's buffers give when fed to the chain directly.
TEST_F(SounderReplay, TheReportIsExactlyThatOfAPlainFeedOfTheFilesBuffers)
{
    test_channel::ChannelSetup channel;  // two paths, +1.5 Hz, 20 dB SNR
    channel.seconds = 4.0;
    channel.message = "DE TEST BEACON";
    std::printf("channel seed %u\n", channel.seed);
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    WriteWav("two_path.wav", rx);
    std::vector<std::int16_t> fast;  // the same at 48000 Hz, by band-limited interpolation
    const std::vector<double> x(rx.begin(), rx.end());
    for (std::size_t n = 0; n < rx.size() * 5; ++n)
        fast.push_back(static_cast<std::int16_t>(std::lrint(test_channel::InterpolateAt(x, n / 5.0))));
    WriteWav("two_path_48k.wav", fast, 48000);

    struct Case {
        const char* file;
        const char* args;
    };
    const Case cases[] = {
        {"two_path.wav", "--dfe on --crc on"},
        {"two_path.wav", "--clock-offset-ppm 3 --average 10 --doppler-bits 8"},
        {"two_path_48k.wav", "--dfe on --crc on"},
        {"two_path_48k.wav", "--dfe on --clock-offset-ppm -2.5 --gain 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.args);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
        const std::string expected = PlainFeedReport(dir / c.file, dir / "STANAG.SET", c.args);
        const CommandResult r =
            Sounder(std::string("--replay ") + c.file + " --headless " + c.args + " --report out.csv");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 30);
        EXPECT_TRUE(FileText(dir / "out.csv") == expected) << "the reports differ";
    }
}

// Any number of threads gives the report and summary of the one-thread
// chain, byte for byte: with blocks independent of each other (Kalman length
// 20) and with blocks that depend on the one before, where each Kalman update
// is split over the threads instead (513; on a shorter recording, as it runs
// at about real time in one thread, and against the plain feed's one-thread
// report only).
TEST_F(SounderReplay, TheReportAndSummaryAreTheSameForAnyNumberOfThreads)
{
    test_channel::ChannelSetup channel;  // two paths, +1.5 Hz, 20 dB SNR
    channel.message = "DE TEST BEACON";
    std::printf("channel seed %u\n", channel.seed);
    channel.seconds = 6.0;
    WriteWav("two_path.wav", test_channel::Receive(channel));
    channel.seconds = 1.5;
    WriteWav("two_path_short.wav", test_channel::Receive(channel));
    struct Case {
        const char* file;
        const char* blocks;
        const char* length;
        const char* args;
        std::vector<const char*> threads;
    };
    const std::vector<const char*> many = {"--threads 1", "--threads 2", "--threads 3", "--threads 8", ""};
    const std::vector<const char*> few = {"--threads 1", "--threads 2", "--threads 3"};
    const Case cases[] = {{"two_path.wav", "56", "20", "--dfe on --crc on --average 10", many},
                          {"two_path.wav", "56", "20", "--doppler-bits 16", many},
                          // The measurement's own interpolated copy goes to the threads too.
                          {"two_path.wav", "56", "20", "--dfe on --clock-offset-ppm -300", many},
                          {"two_path.wav", "56", "200", "--dfe on --crc on", few},
                          {"two_path_short.wav", "14", "513", "--dfe on --crc on", {"--threads 2", "--threads 3"}}};
    for (const Case& c : cases) {
        const std::string settings = std::string("9600\r\n1800\r\nTEST\r\n") + c.length + "\r\n1\r\n0\r\n";
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << settings;
        const std::string expected = PlainFeedReport(dir / c.file, dir / "STANAG.SET", c.args);
        std::string summary;
        for (const char* threads : c.threads) {
            SCOPED_TRACE(std::string("K=") + c.length + " " + c.args + " " + threads);
            std::ofstream(dir / "STANAG.SET", std::ios::binary) << settings;
            const CommandResult r =
                Sounder(std::string("--replay ") + c.file + " --headless --report out.csv " + c.args + " " + threads);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(FileText(dir / "out.csv") == expected) << "the reports differ";
            if (summary.empty())
                summary = r.output;
            EXPECT_EQ(r.output, summary);
        }
        EXPECT_NE(summary.find(std::string("blocks processed: ") + c.blocks), std::string::npos) << summary;
    }
}

TEST_F(SounderReplay, UnreadableOrEmptyRecordingsFailCleanly)
{
    std::ofstream(dir / "text.wav") << "this is not audio\n";
    WriteWav("empty.wav", {});
    fs::create_directories(dir / "folder.wav");
    const std::pair<const char*, const char*> cases[] = {
        {"text.wav", "Format not recognised"},
        {"empty.wav", "holds no samples"},
        {"missing.wav", "cannot read 'missing.wav': No such file or directory"},
        {"folder.wav", "cannot read 'folder.wav': it is a folder"},
    };
    // Nothing was processed: STANAG.SET stays as it was, absent or not.
    const std::string settings = "9600\r\n1800.0\r\n\"HI, THERE\"\r\n20\r\n";
    for (const bool present : {false, true}) {
        if (present)
            std::ofstream(dir / "STANAG.SET", std::ios::binary) << settings;
        for (const auto& [name, says] : cases) {
            for (const char* mode : {" --headless --report out.csv", ""}) {
                SCOPED_TRACE(std::string(name) + mode);
                const CommandResult r = SounderIn(mode, std::string("--replay ") + name);
                EXPECT_EQ(r.status, 2);
                EXPECT_NE(r.output.find("sounder: "), std::string::npos);
                EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
                EXPECT_EQ(r.output.find("System error"), std::string::npos) << r.output;
                EXPECT_FALSE(fs::exists(dir / "out.csv"));
                EXPECT_FALSE(fs::exists(dir / "out.csv.part"));
                EXPECT_EQ(fs::exists(dir / "STANAG.SET"), present);
            }
        }
        if (present) {
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
        }
    }
    fs::remove(dir / "STANAG.SET");
    const CommandResult bad = Sounder("--replay x.wav --headless --gain 9");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("--gain"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "STANAG.SET")) << "bad arguments start nothing";
    const CommandResult window = Sounder("--replay x.wav");
    EXPECT_EQ(window.status, 2);
    const CommandResult help = Sounder("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--report FILE.csv"), std::string::npos);
}

TEST_F(SounderReplay, HostileRecordingsRunToTheEndWithoutNaN)
{
    const std::uint32_t seed = 31337;
    std::printf("noise seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 8000.0);
    std::vector<std::int16_t> noise(9600 * 3), silence(9600 * 3), square(9600 * 3);
    for (std::size_t n = 0; n < noise.size(); ++n) {
        noise[n] = static_cast<std::int16_t>(std::lrint(std::fmax(-32768, std::fmin(32767, normal(random)))));
        square[n] = (n / 3) % 2 ? 32767 : -32768;  // 1600 Hz, full scale
    }
    WriteWav("noise.wav", noise);
    WriteWav("silence.wav", silence);
    WriteWav("square.wav", square);
    // A recording cut in the middle of a sample and short of its header's length.
    test_channel::ChannelSetup channel;
    channel.seconds = 2.0;
    WriteWav("whole.wav", test_channel::Receive(channel));
    const std::uintmax_t size = fs::file_size(dir / "whole.wav");
    fs::copy_file(dir / "whole.wav", dir / "truncated.wav");
    fs::resize_file(dir / "truncated.wav", size / 2 + 1);

    for (const char* name : {"noise", "silence", "square", "truncated"}) {
        for (const char* switches :
             {"--dfe on --crc off --average 10", "--dfe on --crc on --gain 5 --doppler-bits 4"}) {
            SCOPED_TRACE(std::string(name) + " " + switches);
            const CommandResult r =
                Sounder(std::string("--replay ") + name + ".wav --headless " + switches + " --report " + name + ".csv");
            ASSERT_EQ(r.status, 0) << r.output;
            ExpectSaneReport(dir / (std::string(name) + ".csv"), 8);
            EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
        }
    }
}

// Settings neither program can run on are named with their line before
// anything starts, and the file is left as the user wrote it.
TEST_F(SounderReplay, UnusableSettingsAreNamedWithTheirLine)
{
    WriteWav("tone.wav", std::vector<std::int16_t>(9600, 1000));
    const std::pair<const char*, const char*> cases[] = {
        {"2\r\n1800\r\n", "STANAG.SET line 1: sample rate 2 is not a rate a sound card offers"},
        {"500000\r\n1800\r\n", "STANAG.SET line 1: sample rate 500000 is not a rate a sound card offers"},
        {"9600\r\n6000\r\n", "STANAG.SET line 2: carrier 6000 Hz is not below half the sample rate (4800 Hz)"},
        {"9600\r\n-4800.5\r\n", "STANAG.SET line 2: carrier -4800.5 Hz"},
    };
    for (const auto& [settings, says] : cases) {
        for (const char* mode : {" --headless --report out.csv", " --headless --snapshot out.png", ""}) {
            SCOPED_TRACE(std::string(says) + mode);
            std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
            const CommandResult r = SounderIn(mode, "--replay tone.wav");
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.output.find(std::string("sounder: ") + says), std::string::npos) << r.output;
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
            EXPECT_FALSE(fs::exists(dir / "out.csv"));
            EXPECT_FALSE(fs::exists(dir / "out.png"));
        }
    }
}

// An output that cannot be written is found before the recording is read,
// with the reason, and nothing is processed or written.
TEST_F(SounderReplay, UnwritableOutputsSayWhyBeforeProcessing)
{
    WriteWav("tone.wav", std::vector<std::int16_t>(9600, 1000));
    ReadOnlyFolder readOnly(dir / "ro");
    fs::create_directories(dir / "folder");
    struct Case {
        std::string args;
        std::vector<std::string> says;  // one of these
    };
    std::vector<Case> cases = {
        {"--report folder", {"cannot write the report 'folder': it is a folder"}},
        {"--report nowhere/out.csv", {"cannot write the report 'nowhere/out.csv': No such file or directory"}},
        {"--snapshot folder", {"cannot write the snapshot 'folder': it is a folder"}},
        {"--snapshot nowhere/out.png", {"cannot write the snapshot 'nowhere/out.png': No such file or directory"}},
    };
    if (readOnly.ready) {
        for (const char* what : {"report", "snapshot"})
            cases.push_back({std::string("--") + what + " ro/out",
                             {std::string("cannot write the ") + what + " 'ro/out': Read-only file system",
                              std::string("cannot write the ") + what + " 'ro/out': Permission denied"}});
    }
    const std::string settings = "9600\r\n1800.0\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
        const CommandResult r = Sounder("--replay tone.wav --headless " + c.args);
        EXPECT_EQ(r.status, 2);
        bool said = false;
        for (const std::string& text : c.says)
            said |= r.output.find("sounder: " + text) != std::string::npos;
        EXPECT_TRUE(said) << r.output;
        EXPECT_EQ(r.output.find("blocks processed"), std::string::npos) << r.output;
        EXPECT_EQ(FileText(dir / "STANAG.SET"), settings) << "nothing was processed";
    }
}

// A live run's log, recording or log folder that cannot be written is
// refused before capture starts (status 2, one line with the reason), in the
// window as headless, and nothing is left behind. No sound server is needed:
// nothing is captured.
TEST_F(SounderReplay, LiveOutputsThatCannotBeWrittenAreRefusedAtStart)
{
    ReadOnlyFolder readOnly(dir / "ro");
    fs::create_directories(dir / "folder");
    struct Case {
        std::string args;
        std::vector<std::string> says;  // one of these
    };
    std::vector<Case> cases = {
        {"--log folder", {"cannot write the log 'folder': Is a directory"}},
        {"--record folder", {"cannot write the recording 'folder': Is a directory"}},
        {"--log nowhere/out.csv", {"cannot write the log 'nowhere/out.csv': No such file or directory"}},
        {"--record nowhere/out.wav", {"cannot write the recording 'nowhere/out.wav': No such file or directory"}},
    };
    if (readOnly.ready) {
        const std::vector<std::string> reasons = {"Read-only file system", "Permission denied"};
        for (const auto& [option, what, name] :
             {std::tuple{"--log", "the log", "ro/out.csv"}, std::tuple{"--record", "the recording", "ro/out.wav"},
              std::tuple{"--log-dir", "the log folder", "ro/days"}, std::tuple{"--log-dir", "the log folder", "ro"}}) {
            Case c{std::string(option) + " " + name, {}};
            for (const std::string& reason : reasons)
                c.says.push_back(std::string("cannot write ") + what + " '" + name + "': " + reason);
            cases.push_back(c);
        }
    }
    const std::string settings = "9600\r\n1800.0\r\n";
    for (const Case& c : cases) {
        for (const char* mode : {" --headless", " --no-dialogs"}) {
            SCOPED_TRACE(c.args + mode);
            std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
            const CommandResult r = SounderIn(mode, c.args + " --quit-after 5");
            EXPECT_EQ(r.status, 2) << r.output;
            bool said = false;
            for (const std::string& text : c.says)
                said |= r.output.find("sounder: " + text + "\n") != std::string::npos;
            EXPECT_TRUE(said) << r.output;
            EXPECT_EQ(r.output.find("capture buffers"), std::string::npos) << "capture never started: " << r.output;
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
            EXPECT_FALSE(fs::exists(dir / "nowhere"));
        }
    }
}

// Started with no display server and no platform chosen, each window program
// says so in one line and ends with status 2 (the toolkit would abort); what
// needs no window still works.
TEST_F(SounderReplay, WithoutADisplayEachWindowProgramSaysSoInOneLine)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    const std::string noDisplay = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    const std::pair<std::string, std::string> cases[] = {
        {BEACON_EXE, "beacon: no display to show the window on"},
        {BEACON_EXE " --on --quit-after 1", "beacon: no display to show the window on"},
        {SOUNDER_EXE, "sounder: no display to show the window on"},
        {SOUNDER_EXE " --quit-after 1", "sounder: no display to show the window on"},
    };
    for (const auto& [command, says] : cases) {
        SCOPED_TRACE(command);
        const CommandResult r = RunCommand(noDisplay + "timeout 30 " + command);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output.rfind(says, 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    const CommandResult wav = RunCommand(noDisplay + BEACON_EXE " --wav out.wav --seconds 1");
    EXPECT_EQ(wav.status, 0) << wav.output;
    const CommandResult replay = RunCommand(noDisplay + SOUNDER_EXE " --replay out.wav --headless");
    EXPECT_EQ(replay.status, 0) << replay.output;
}

// Options a replay through the window cannot honour are refused, not ignored.
TEST_F(SounderReplay, WhatAWindowReplayCannotDoIsRefused)
{
    WriteWav("tone.wav", std::vector<std::int16_t>(9600, 1000));
    const std::string settings = "9600\r\n1800\r\nTEST\r\n";
    const std::pair<const char*, const char*> cases[] = {
        {"--replay tone.wav --report r.csv", "sounder: --report goes with --replay FILE --headless"},
        {"--replay tone.wav --headless --save-clock", "sounder: --save-clock goes with --replay FILE --auto-clock"},
        {"--auto-clock --save-clock", "sounder: --save-clock goes with --replay FILE --auto-clock"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
        const CommandResult r = SounderIn("", args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "r.csv"));
        EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
    }
}

// What a newcomer trips over is said: a replay with DFE off can decode no
// message, a beacon with no message sends an empty one.
TEST_F(SounderReplay, AnEmptyMessageAndDfeOffAreSaid)
{
    const std::string noMessage = "beacon: warning: no settings file 'STANAG.SET': sending an empty station message";
    const CommandResult bare = RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' --wav tx.wav --seconds 2");
    EXPECT_EQ(bare.status, 0) << bare.output;
    EXPECT_NE(bare.output.find(noMessage), std::string::npos) << bare.output;
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\n\r\n";
    const CommandResult blank = RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' --wav tx.wav --seconds 2");
    EXPECT_NE(blank.output.find("beacon: warning: STANAG.SET line 3 is empty: sending an empty station message"),
              std::string::npos)
        << blank.output;
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << "9600\r\n1800\r\nTEST\r\n";
    const CommandResult named = RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' --wav tx.wav --seconds 2");
    EXPECT_EQ(named.output.find("warning"), std::string::npos) << named.output;

    const CommandResult off = Sounder("--replay tx.wav --headless");
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_NE(off.output.find("last message: (none: with DFE off no message can be decoded; --dfe on decodes it)\n"),
              std::string::npos)
        << off.output;
    const CommandResult on = Sounder("--replay tx.wav --headless --dfe on");
    EXPECT_EQ(on.output.find("DFE off"), std::string::npos) << on.output;
    EXPECT_NE(on.output.find("last message: \"TEST"), std::string::npos) << on.output;
}

TEST_F(SounderReplay, ARecordingShorterThanItsHeaderSaysGetsAWarning)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 2.0;
    WriteWav("whole.wav", test_channel::Receive(channel));
    fs::copy_file(dir / "whole.wav", dir / "cut.wav");
    fs::resize_file(dir / "cut.wav", fs::file_size(dir / "whole.wav") / 2);
    const CommandResult whole = Sounder("--replay whole.wav --headless");
    ASSERT_EQ(whole.status, 0) << whole.output;
    EXPECT_EQ(whole.output.find("warning"), std::string::npos) << whole.output;
    const CommandResult cut = Sounder("--replay cut.wav --headless");
    ASSERT_EQ(cut.status, 0) << cut.output;
    // 44 header bytes, then 19,200 samples announced, (38,444 / 2 - 44) / 2 present.
    EXPECT_NE(cut.output.find("sounder: warning: 'cut.wav' holds 9589 samples, its header says 19200: "
                              "the file has been cut short"),
              std::string::npos)
        << cut.output;
}

// Above the Kalman length the preamble can train, the receiver says so at start.
TEST_F(SounderReplay, AKalmanLengthThePreambleCannotTrainIsWarnedOf)
{
    WriteWav("short.wav", std::vector<std::int16_t>(3000, 100));
    const std::pair<int, bool> cases[] = {{3, false}, {20, false}, {190, false}, {191, true}, {243, true}, {513, true}};
    for (const auto& [length, warned] : cases) {
        SCOPED_TRACE(length);
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << "9600\r\n1800\r\nTEST\r\n"
                                                                              << length << "\r\n1\r\n0\r\n";
        for (const char* mode : {" --headless", ""}) {
            const CommandResult r = SounderIn(mode, "--replay short.wav --quit-after 0");
            EXPECT_EQ(r.status, 0) << r.output;
            const std::string warning = "sounder: warning: STANAG.SET line 4: a Kalman length of " +
                                        std::to_string(length) + " has more weights than the preamble can train";
            EXPECT_EQ(r.output.find(warning) != std::string::npos, warned) << r.output;
        }
    }
}

// A checked message may hold any byte (a wrong frame whose check value
// happens to match): every row stays one whole line, and both our reader and
// Python's csv module read the message back.
TEST(ReportRow, AnyMessageByteKeepsTheRowWholeAndReadable)
{
    std::string message;
    for (int c = 0; c < 256; ++c)
        message += static_cast<char>(c);
    message += "\"quoted\" back\\slash,comma";
    auto dsp = std::make_unique<ReceiverDsp>();
    const std::string row = FormatReportRow(7, 0.5, *dsp, message);
    EXPECT_EQ(row.find('\0'), std::string::npos);
    EXPECT_EQ(row.find_first_of("\r\n"), std::string::npos);
    for (unsigned char c : row)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);

    const std::vector<std::string> header = SplitCsvLine(ReportHeader());
    const std::vector<std::string> fields = SplitCsvLine(row);
    ASSERT_EQ(fields.size(), header.size());
    EXPECT_EQ(CsvUnescape(fields[5]), message);
    EXPECT_EQ(CsvQuote("TEST  /A"), "\"TEST  /A\"");  // printable text as it always was

    const fs::path file = fs::temp_directory_path() / ("report_row_" + std::to_string(::getpid()) + ".csv");
    std::ofstream(file, std::ios::binary) << ReportHeader() << "\r\n" << row << "\r\n" << row << "\r\n";
    const CommandResult python = RunCommand(
        "python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1],newline=\"\",encoding=\"ascii\")));"
        "print(len(rows), set(len(r) for r in rows), rows[1][5][:12])' " +
        file.string());
    fs::remove(file);
    EXPECT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(python.output, "3 {" + std::to_string(header.size()) + "} \\x00\\x01\\x02\n");
}
