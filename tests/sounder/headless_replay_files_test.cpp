// Replays of more than one file: the hourly files of a long recording, a gap
// between files, files that cannot join; and the settings file the replay
// reads and writes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/capture_recording.h"
#include "test_channel.h"
#include "common/utc_time.h"

#include "headless_replay_fixture.h"
#include "read_only_folder.h"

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
