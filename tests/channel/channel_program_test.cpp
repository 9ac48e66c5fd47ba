// hf-channel as a user runs it: files in and out, reproducible seeds, the
// clipping warning, and every failure a one-line error with exit status 2
// that leaves no file behind (an old output stays whole). Ends with the
// beacon through a standard channel decoded by the receiver.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include "run_command.h"
#include "small_tmpfs.h"

namespace fs = std::filesystem;

namespace {

std::vector<short> ReadShorts(const fs::path& path, int* rate = nullptr)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    if (rate)
        *rate = info.samplerate;
    return samples;
}

void WriteTone(const fs::path& path, int rate, double seconds, double amplitude, int channels = 1)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(frames * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t n = 0; n < frames; ++n)
        x[n * static_cast<std::size_t>(channels)] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / rate));
    sf_writef_float(file, x.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

class ChannelProgram : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("hf_channel_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Run(const std::string& exe, const std::string& args)
    {
        return RunCommand("cd '" + dir.string() + "' && '" + exe + "' " + args);
    }
    CommandResult Channel(const std::string& args) { return Run(CHANNEL_EXE, args); }
    // Only the output file (and the input) in the folder: no temporary left.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ChannelProgram, FixedPathCopiesAnyReadableFileTo16BitMono)
{
    WriteTone(dir / "in.wav", 8000, 1.0, 0.5, 2);  // float, stereo: the first channel is used
    const CommandResult r = Channel("in.wav out.wav --seed 3");
    ASSERT_EQ(r.status, 0) << r.output;
    int rate = 0;
    const std::vector<short> out = ReadShorts(dir / "out.wav", &rate);
    EXPECT_EQ(rate, 8000);
    ASSERT_EQ(out.size(), 8000u);
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_NEAR(out[n], 0.5 * 32768 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 8000), 1.0) << n;
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(ChannelProgram, SeedRepeatsARunBitForBit)
{
    WriteTone(dir / "in.wav", 9600, 3.0, 0.3);
    const std::string channel = "--preset ccir-flutter --snr 10 --frequency-offset 1.5 --clock-offset-ppm 50";
    ASSERT_EQ(Channel("in.wav a.wav --seed 7 " + channel).status, 0);
    ASSERT_EQ(Channel("in.wav b.wav --seed 7 " + channel).status, 0);
    ASSERT_EQ(Channel("in.wav c.wav --seed 8 " + channel).status, 0);
    EXPECT_EQ(ReadShorts(dir / "a.wav"), ReadShorts(dir / "b.wav"));
    EXPECT_NE(ReadShorts(dir / "a.wav"), ReadShorts(dir / "c.wav"));

    // Without --seed one is drawn and printed; giving it back repeats the run.
    const CommandResult drawn = Channel("in.wav d.wav " + channel);
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    const std::size_t at = drawn.output.find("--seed ");
    ASSERT_NE(at, std::string::npos) << drawn.output;
    const std::string seed = drawn.output.substr(at + 7, drawn.output.find(')', at) - at - 7);
    ASSERT_EQ(Channel("in.wav e.wav --seed " + seed + " " + channel).status, 0);
    EXPECT_EQ(ReadShorts(dir / "d.wav"), ReadShorts(dir / "e.wav"));
}

TEST_F(ChannelProgram, ClippedSamplesAreCountedInAWarning)
{
    WriteTone(dir / "in.wav", 9600, 1.0, 0.9);
    const CommandResult quiet = Channel("in.wav out.wav --seed 1");
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output.find("clipped"), std::string::npos) << quiet.output;
    // +6 dB: the sine exceeds full scale for a third of each cycle.
    const CommandResult loud = Channel("in.wav out.wav --seed 1 --path 0,6,0");
    ASSERT_EQ(loud.status, 0) << loud.output;
    const std::vector<short> out = ReadShorts(dir / "out.wav");
    long atLimit = 0;
    for (short v : out)
        atLimit += v == 32767 || v == -32768;
    EXPECT_GT(atLimit, 2000);
    EXPECT_NE(loud.output.find("warning: " + std::to_string(atLimit) + " samples beyond full scale were clipped"),
              std::string::npos)
        << loud.output;
}

TEST_F(ChannelProgram, FailuresSayWhyExitWith2AndWriteNothing)
{
    WriteTone(dir / "in.wav", 9600, 0.5, 0.3);
    std::ofstream(dir / "old.wav") << "keep me";
    std::ofstream(dir / "cut.wav") << std::string("RIFF\x24\x10\0\0WAVEfmt ", 16);
    std::ofstream(dir / "empty.wav");
    fs::create_directories(dir / "folder.wav");
    const struct {
        std::string args;
        std::string expected;
    } cases[] = {
        {"in.wav old.wav --snr", "--snr needs a value"},
        {"in.wav old.wav --snr loud", "--snr needs a number"},
        {"in.wav old.wav --preset nowhere", "unknown preset"},
        {"missing.wav old.wav", "cannot read missing.wav: No such file or directory\n"},
        {"cut.wav old.wav", "cannot read cut.wav"},
        {"empty.wav old.wav", "cannot read empty.wav"},
        {"folder.wav old.wav", "cannot read folder.wav: it is a folder"},
        {"in.wav nowhere/old.wav", "cannot write nowhere/old.wav"},
        {"in.wav folder.wav", "cannot write folder.wav"},
        {"in.wav old.wav --path 0,0,200", "a spread of 200 Hz needs a sample rate of at least 12800 Hz"},
    };
    // With a drawn seed too: a run that failed prints no seed to repeat it with.
    for (const char* seed : {"--seed 1 ", ""}) {
        for (const auto& c : cases) {
            const CommandResult r = Channel(seed + c.args);
            EXPECT_EQ(r.status, 2) << c.args;
            EXPECT_NE(r.output.find("hf-channel: " + c.expected), std::string::npos) << c.args << ": " << r.output;
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            std::ifstream old(dir / "old.wav");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "keep me") << c.args;
        }
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"cut.wav", "empty.wav", "folder.wav", "in.wav", "old.wav"}));
}

// A read-only folder and a full disk, as tmpfs mounts (root only; skipped elsewhere).
TEST_F(ChannelProgram, UnwritableAndFullDisksLeaveNothing)
{
    WriteTone(dir / "in.wav", 9600, 5.0, 0.3);  // 96 kB of output
    const SmallTmpfs full(32 * 1024);
    const SmallTmpfs readOnly(32 * 1024, true);
    if (!full.mounted || !readOnly.mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const CommandResult noSpace = Channel("in.wav '" + (full.path / "out.wav").string() + "' --seed 1");
    EXPECT_EQ(noSpace.status, 2) << noSpace.output;
    EXPECT_NE(noSpace.output.find("cannot write " + (full.path / "out.wav").string()), std::string::npos)
        << noSpace.output;
    EXPECT_TRUE(fs::is_empty(full.path));
    const CommandResult noWrite = Channel("in.wav '" + (readOnly.path / "out.wav").string() + "' --seed 1");
    EXPECT_EQ(noWrite.status, 2) << noWrite.output;
    EXPECT_NE(noWrite.output.find("cannot write " + (readOnly.path / "out.wav").string()), std::string::npos)
        << noWrite.output;
}

TEST_F(ChannelProgram, ListsPresetsAndExplainsTheNoise)
{
    const CommandResult list = Channel("--list-presets");
    ASSERT_EQ(list.status, 0);
    for (const char* name : {"mid-latitude-disturbed-nvis", "high-latitude-disturbed", "ccir-flutter"})
        EXPECT_NE(list.output.find(name), std::string::npos) << name;
    const CommandResult help = Channel("--help");
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("noise is white over the whole band"), std::string::npos) << help.output;
}

// The beacon through ccir-good at 20 dB: the receiver decodes the message
// with the check digits on.
TEST_F(ChannelProgram, BeaconThroughCcirGoodDecodes)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nDE TEST\r\n";
    ASSERT_EQ(Run(BEACON_EXE, "--wav tx.wav --seconds 20").status, 0);
    const CommandResult channel = Channel("tx.wav rx.wav --preset ccir-good --snr 20 --seed 11");
    ASSERT_EQ(channel.status, 0) << channel.output;
    const CommandResult rx = Run(SOUNDER_EXE, "--replay rx.wav --headless --dfe on --crc on");
    ASSERT_EQ(rx.status, 0) << rx.output;
    EXPECT_NE(rx.output.find("last message: \"DE TEST"), std::string::npos) << rx.output;
}

}  // namespace
