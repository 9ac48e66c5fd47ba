#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sndfile.h>

#include "beacon_recording.h"

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

class BeaconCommand : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("beacon_cli_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Beacon(const std::string& args)
    {
        return RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' " + args);
    }
};

}  // namespace

TEST_F(BeaconCommand, WritesThePlayableRecording)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    CommandResult r = Beacon("--wav out.wav --seconds 2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("TEST              8870"), std::string::npos) << r.output;

    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 9600);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(info.frames, 19200);
    std::vector<short> samples(19200);
    sf_read_short(file, samples.data(), 19200);
    sf_close(file);

    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.messageText = "TEST";
    const BeaconRecording expected = RenderBeaconRecording(settings, 19200);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.samples.begin()));
}

TEST_F(BeaconCommand, SettingsComeFromTheNamedFileOrTheUserDataFolder)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nHERE\r\n";
    std::ofstream(dir / "other.SET", std::ios::binary) << "9600\r\n1800\r\nOTHER\r\n";
    fs::create_directories(dir / "home" / ".local" / "share" / "psk-sounder");
    std::ofstream(dir / "home" / ".local" / "share" / "psk-sounder" / "STANAG.SET", std::ios::binary)
        << "8000\r\n1800\r\nHOME\r\n";
    struct Case {
        const char* args;
        const char* message;  // the station message the recording carries
        const char* written;  // where the recording lands, relative to the test folder
        int rate;
    } cases[] = {
        {"--wav a.wav --seconds 1", "HERE", "a.wav", 9600},
        {"--settings other.SET --wav b.wav --seconds 1", "OTHER", "b.wav", 9600},
        {"--user-data-folder --wav c.wav --seconds 1", "HOME", "home/.local/share/psk-sounder/c.wav", 8000},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunCommand("cd '" + dir.string() + "' && env -u XDG_DATA_HOME HOME='" +
                                           (dir / "home").string() + "' '" BEACON_EXE "' " + c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / c.written).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << c.args;
        sf_close(file);
        EXPECT_EQ(info.samplerate, c.rate) << c.args;
    }
}

TEST_F(BeaconCommand, BadArgumentsFailCleanly)
{
    const char* bad[] = {
        "--wav out.wav",                      // missing duration
        "--wav out.wav --seconds -1",         // negative duration
        "--wav out.wav --seconds abc",
        "--seconds 3",
        "--wav",
        "--frobnicate",
        "--wav no/such/dir/out.wav --seconds 1",  // unwritable path
        "--quit-after",
        "--quit-after -2",
        "--quit-after soon",
        "--wav out.wav --seconds 1 --on",     // no window in a recording
        "--settings",
    };
    for (const char* args : bad) {
        CommandResult r = Beacon(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.output.find("beacon: "), std::string::npos) << args << ": " << r.output;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 0) << "no half-written file";
    CommandResult help = Beacon("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--wav FILE --seconds S"), std::string::npos);
}
