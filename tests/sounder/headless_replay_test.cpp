// `sounder --replay FILE --headless --report FILE.csv` as a user runs it: the
// report and the summary, the same from any feed and any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

#include "headless_replay_fixture.h"

namespace {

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
            if (dsp->result.messageBoxSet)
                box = dsp->result.messageBoxText;
            const double time =
                static_cast<double>(start + static_cast<std::size_t>(inputIndex) + 1) / settings.sampleRate;
            report += FormatReportRow(++blocks, time, dsp->result, box) + '\n';
        });
    }
    return report;
}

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

// A carrier 25 Hz off: the measurement tracks it, the plain chain decodes
// nothing. The summary says what reaches it; with --afc, or with the carrier
// near, it does not send the user to --afc.
TEST_F(SounderReplay, ACarrierBeyondThePlainChainsReachSaysTryAfc)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    const struct {
        double offsetHz;
        const char* options;
        bool said;
    } cases[] = {
        {25.0, "", true},
        {25.0, " --afc", false},
        {1.5, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offsetHz) + c.options);
        test_channel::ChannelSetup channel;
        channel.seconds = 8.0;
        channel.carrierOffsetHz = c.offsetHz;
        channel.snrDb = 25.0;
        WriteWav("rx.wav", test_channel::Receive(channel));
        const CommandResult r = Sounder(std::string("--replay rx.wav --headless --dfe on --crc on") + c.options);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("try --afc: the carrier is 25.") != std::string::npos, c.said) << r.output;
    }
}

// The window run offscreen, as every script runs it, with no runtime folder
// set: nothing of the toolkit's own on standard error.
TEST_F(SounderReplay, AnOffscreenWindowRunPrintsNoToolkitNoise)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    test_channel::ChannelSetup channel;
    channel.seconds = 2.0;
    WriteWav("rx.wav", test_channel::Receive(channel));
    const CommandResult r = RunCommand("cd '" + dir.string() +
                                       "' && env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen timeout 60 '" SOUNDER_EXE
                                       "' --replay rx.wav --measurements --quit-after 1 --snapshot s.png");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("QStandardPaths"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("propagateSizeHints"), std::string::npos) << r.output;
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
                          // The long equalisers (split over the threads) on the short recording: its
                          // 14 blocks' rows compared whole, as the 56 of the long one were at 4 times the cost.
                          {"two_path_short.wav", "14", "200", "--dfe on --crc on", few},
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
    const std::string row = FormatReportRow(7, 0.5, dsp->result, message);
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
