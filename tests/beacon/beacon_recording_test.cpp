/*
 * Runs the built beacon program as a child process in a folder of its own. The tests check that a
 * --wav recording matches RenderBeaconRecording sample for sample, and which settings file is
 * read. They check that bad arguments and unusable settings exit with status 2 and a one-line
 * "beacon: " message before any file appears, and that a read-only target is refused with the
 * system's reason. Others check that signals during a recording end the program by that signal and
 * leave no partial file.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "beacon/beacon_recording.h"

#include "read_only_folder.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

class BeaconCommand : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // The process id keeps concurrently running test processes apart; the folder is cleared
        // first so files left under the same name cannot satisfy or fail a test.
        dir = fs::temp_directory_path() / ("beacon_cli_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Beacon(const std::string& args)
    {
        // The program runs with the test folder as its current directory, so STANAG.SET and
        // relative recording paths resolve there.
        return RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' " + args);
    }
};

}  // namespace

TEST_F(BeaconCommand, WritesThePlayableRecording)
{
    // The CRLF lines are the sample rate, the carrier and the station message, in that order, as
    // the refused-settings cases below name them.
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
    // Two seconds at 9600 samples a second: 2 × 9600 = 19200 frames.
    ASSERT_EQ(info.frames, 19200);
    std::vector<short> samples(19200);
    sf_read_short(file, samples.data(), 19200);
    sf_close(file);

    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.messageText = "TEST";
    // Rendering the same settings in-process for the same sample count must give exactly the
    // samples the program wrote.
    const BeaconRecording expected = RenderBeaconRecording(settings, 19200);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.samples.begin()));
}

TEST_F(BeaconCommand, SettingsComeFromTheNamedFileOrTheUserDataFolder)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nHERE\r\n";
    std::ofstream(dir / "other.SET", std::ios::binary) << "9600\r\n1800\r\nOTHER\r\n";
    // A fake home folder; the third case points HOME at it and unsets XDG_DATA_HOME, so the user
    // data folder comes from HOME.
    fs::create_directories(dir / "home" / ".local" / "share" / "psk-sounder");
    std::ofstream(dir / "home" / ".local" / "share" / "psk-sounder" / "STANAG.SET", std::ios::binary)
        << "8000\r\n1800\r\nHOME\r\n";
    struct Case {
        const char* args;
        const char* message;  // the station message the recording carries
        const char* written;  // where the recording lands, relative to the test folder
        // The expected rate tells the files apart: only the home folder's settings use 8000.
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
        "--wav out.wav",               // missing duration
        "--wav out.wav --seconds -1",  // negative duration
        "--wav out.wav --seconds abc",
        "--seconds 3",
        "--wav",
        "--frobnicate",
        "--wav no/such/dir/out.wav --seconds 1",  // unwritable path
        "--quit-after",
        "--quit-after -2",
        "--quit-after soon",
        "--wav out.wav --seconds 1 --on",  // no window in a recording
        "--settings",
    };
    for (const char* args : bad) {
        CommandResult r = Beacon(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.output.find("beacon: "), std::string::npos) << args << ": " << r.output;
    }
    // An empty folder shows that no failed run, including the one with an unwritable path, left a
    // file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 0) << "no half-written file";
    CommandResult help = Beacon("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--wav FILE --seconds S"), std::string::npos);
}

// Refused before a byte is written: nothing appears beside the settings.
TEST_F(BeaconCommand, RecordingsAWavFileCannotHoldOrUnusableSettingsAreRefused)
{
    struct Case {
        const char* settings;
        const char* args;
        const char* says;
    };
    // 223697 s × 9600 = 2147491200 samples, above the 2147483629 limit; 223696 s gives 2147481600,
    // which fits and is checked below. In the 48000 case the 15000 Hz band needs the carrier at
    // least 7500 Hz from 0 and from 24000 Hz, hence 7500 to 16500.
    const Case cases[] = {
        {"9600\r\n1800\r\nTEST\r\n", "--seconds 1e12", "do not fit in a WAV file"},
        {"9600\r\n1800\r\nTEST\r\n", "--seconds 223697", "at most 2147483629 samples"},
        {"2147483647\r\n1800\r\nTEST\r\n", "--seconds 1", "STANAG.SET line 1: sample rate 2147483647 is not a rate"},
        {"2\r\n1800\r\nTEST\r\n", "--seconds 1", "STANAG.SET line 1: sample rate 2 is not a rate a sound card offers"},
        {"-9600\r\n1800\r\nTEST\r\n", "--seconds 1", "STANAG.SET line 1: sample rate -9600"},
        {"8000\r\n4000\r\nTEST\r\n", "--seconds 1",
         "STANAG.SET line 2: carrier 4000 Hz is not below half the sample rate (4000 Hz)"},
        {"48000\r\n1800\r\nTEST\r\n", "--seconds 1",
         "STANAG.SET lines 1 and 2: at a sample rate of 48000 Hz the beacon sends 12000 symbols a second (a quarter "
         "of the rate), a band 15000 Hz wide that around the carrier of 1800 Hz reaches below 0 Hz; a carrier from "
         "7500 to 16500 Hz fits"},
        {"9600\r\n3500\r\nTEST\r\n", "--seconds 1", "of 3500 Hz reaches above half the rate (4800 Hz)"},
        {"9600\r\n1800\r\nTEST\r\n", "--seconds 1 --wav .", "cannot write the recording '.': it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // trunc replaces the previous case's settings so each case reads only its own.
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << c.settings;
        // Adds --wav out.wav unless the case names its own target.
        const CommandResult r =
            Beacon(std::string(c.args).find("--wav") == std::string::npos ? std::string("--wav out.wav ") + c.args
                                                                          : std::string(c.args));
        EXPECT_EQ(r.status, 2);
        // rfind at position 0 tests that the output starts with the prefix; the newline count
        // below demands exactly one line.
        EXPECT_EQ(r.output.rfind("beacon: ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        // Exactly one entry means neither the recording nor a partial file was created.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "only STANAG.SET";
    }
    // The longest recording that fits is accepted (checked without writing it).
    std::int64_t samples = 0;
    std::string error;
    EXPECT_TRUE(RecordingSampleCount(223696.0, 9600, samples, error)) << error;
    EXPECT_EQ(samples, 2147481600);
}

TEST_F(BeaconCommand, ARecordingIntoAReadOnlyFolderSaysWhyBeforeWriting)
{
    ReadOnlyFolder readOnly(dir / "ro");
    // Skipped where the folder cannot be made read-only, since the write would then succeed.
    if (!readOnly.ready)
        GTEST_SKIP() << "no read-only folder can be made here";
    const CommandResult r = Beacon("--wav ro/out.wav --seconds 1");
    EXPECT_EQ(r.status, 2);
    // Either reason is accepted, depending on whether the folder sits on a read-only file system
    // or lacks write permission.
    const bool why = r.output.find("Read-only file system") != std::string::npos ||
                     r.output.find("Permission denied") != std::string::npos;
    EXPECT_TRUE(why) << r.output;
    EXPECT_NE(r.output.find("cannot write the recording 'ro/out.wav'"), std::string::npos) << r.output;
}

// A signal the moment the partial file appears, before it has grown: the
// handler that removes it is in place before the file is made.
TEST_F(BeaconCommand, ASignalAsTheRecordingStartsLeavesNothing)
{
    // Ten runs, because whether the signal lands before the file grows depends on timing.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0)
                ::_exit(127);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execl(BEACON_EXE, BEACON_EXE, "--wav", "early.wav", "--seconds", "100000", nullptr);
            ::_exit(127);
        }
        // The partial file is the target name plus ".part" and the child's pid, which execl keeps.
        const fs::path part = dir / ("early.wav.part" + std::to_string(pid));
        std::error_code ec;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every millisecond for up to a minute, so SIGTERM arrives as soon as the file
        // exists, before it has grown.
        while (!fs::exists(part, ec) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFSIGNALED requires the program to die by the signal itself rather than exit with a
        // status.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(dir / "early.wav"));
    }
}

// Ctrl+C (SIGINT), SIGTERM or a closed terminal (SIGHUP) while a long
// recording is being written: the program ends as the signal says and leaves
// no partial file behind.
TEST_F(BeaconCommand, ASignalDuringARecordingRemovesThePartialFile)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0)
                ::_exit(127);
            // Only stdout is silenced here, so stderr from the child still reaches the test's
            // output.
            std::freopen("/dev/null", "w", stdout);
            ::execl(BEACON_EXE, BEACON_EXE, "--wav", "long.wav", "--seconds", "100000", nullptr);
            ::_exit(127);
        }
        // Wait until the partial file has grown past its header.
        const std::string part = "long.wav.part" + std::to_string(pid);
        bool growing = false;
        for (int i = 0; i < 6000 && !growing; ++i) {  // a minute at most: a loaded machine starts slowly
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::error_code ec;
            // The error code is checked because file_size reports a failure as the largest
            // unsigned value, which would otherwise pass the size test.
            growing = fs::file_size(dir / part, ec) > 100000 && !ec;
        }
        EXPECT_TRUE(growing) << "the recording never started";
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // Both the partial file and the final name must be absent: the partial file was removed,
        // not renamed into place.
        EXPECT_FALSE(fs::exists(dir / part));
        EXPECT_FALSE(fs::exists(dir / "long.wav"));
    }
}
