// Both programs live with no window and no display (no display platform
// either), each test on a private sound server of its own: the beacon plays
// into the null sink, the receiver captures it back, a signal ends each in
// order; the server stopped for a few seconds under both and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "spawn_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// No display and no display platform: what a service started by the init system has.
#define NO_DISPLAY "env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "

constexpr const char* MESSAGE = "HEADLESS STATION";

class HeadlessLive : public ::testing::Test {
protected:
    fs::path dir;
    fs::path serverDir;
    std::string pulseServer;
    std::vector<pid_t> running;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("headless_live_" + std::to_string(::getpid()));
        serverDir = dir / "pulse";
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(StartServer()) << "cannot start a private sound server";
        pulseServer = "unix:" + (serverDir / "native").string();
        // Kalman length 20 (line 4): the length a station runs at.
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\n" << MESSAGE << "\r\n20\r\n1\r\n0\r\n";
    }
    void TearDown() override
    {
        for (pid_t pid : running)
            if (::kill(pid, 0) == 0)
                ::kill(pid, SIGKILL), WaitFor(pid);
        StopServer();
        fs::remove_all(dir);
    }
    bool StartServer()
    {
        const std::string start = std::string(SOUND_SERVER_START) + " '" + serverDir.string() + "' >/dev/null";
        return std::system(start.c_str()) == 0;
    }
    void StopServer() { std::system((std::string(SOUND_SERVER_STOP) + " '" + serverDir.string() + "'").c_str()); }
    pid_t Start(const std::string& command, const char* log)
    {
        const pid_t pid = Spawn(dir, NO_DISPLAY + command, dir / log, pulseServer.c_str());
        running.push_back(pid);
        return pid;
    }
    bool WaitForText(const char* log, const std::string& text, std::chrono::milliseconds limit, std::size_t from = 0)
    {
        for (auto waited = 0ms; waited < limit; waited += 100ms) {
            const std::string all = ReadText(dir / log);
            if (all.size() > from && all.find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Sends `signal` and waits up to 60 s for the end; the status, or -1.
    int EndWith(pid_t pid, int signal)
    {
        ::kill(pid, signal);
        for (auto waited = 0ms; waited < 60000ms; waited += 50ms) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
};

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The log's rows (not its comment lines) whose message column holds MESSAGE.
int RowsWithMessage(const std::string& csv, std::size_t from = 0)
{
    std::istringstream rows(csv.substr(std::min(from, csv.size())));
    int count = 0;
    for (std::string line; std::getline(rows, line);)
        count += line.rfind("20", 0) == 0 && line.find(MESSAGE) != std::string::npos;
    return count;
}

// The log's rows (not its comment lines) from byte `from` on.
int RowsFrom(const std::string& csv, std::size_t from)
{
    std::istringstream rows(csv.substr(std::min(from, csv.size())));
    int count = 0;
    for (std::string line; std::getline(rows, line);)
        count += line.rfind("20", 0) == 0;
    return count;
}

// Waits until the receiver has logged `rows` more rows after byte `from` of its log.
bool Logged(const fs::path& csv, std::size_t from, int rows)
{
    return WaitUntil([&] { return RowsFrom(ReadText(csv), from) >= rows; }, 60s);
}

}  // namespace

TEST_F(HeadlessLive, BeaconToReceiverDecodesAndEachEndsOnASignal)
{
    const pid_t beacon = Start("'" BEACON_EXE "' --headless --on", "beacon.log");
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
    const pid_t sounder = Start("'" SOUNDER_EXE "' --headless --dfe on --crc on --log rx.csv --record rx.wav "
                                "--status-file status.txt",
                                "sounder.log");
    ASSERT_TRUE(WaitForStream("source-outputs", "sounder", pulseServer)) << ReadText(dir / "sounder.log");
    // The message decoded and 8 s captured, as the status file and the
    // recording show them while the receiver runs.
    const std::string decoded = std::string("message=") + MESSAGE;
    std::error_code error;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadText(dir / "status.txt").find(decoded) != std::string::npos &&
                   fs::file_size(dir / "rx.wav", error) > 44 + 9600u * 2 * 8 && !error;
        },
        120s))
        << ReadText(dir / "sounder.log");
    const std::string running = ReadText(dir / "status.txt");
    EXPECT_NE(running.find("state=capturing\n"), std::string::npos) << running;
    EXPECT_NE(running.find(std::string("message=") + MESSAGE), std::string::npos) << running;
    EXPECT_EQ(running.find("blocks=0\n"), std::string::npos) << running;
    EXPECT_EQ(running.find("last_block=none"), std::string::npos) << running;

    const int sounderStatus = EndWith(sounder, SIGTERM);
    const int beaconStatus = EndWith(beacon, SIGINT);
    const std::string sounderText = ReadText(dir / "sounder.log");
    const std::string beaconText = ReadText(dir / "beacon.log");
    EXPECT_EQ(sounderStatus, 0) << sounderText;
    EXPECT_EQ(beaconStatus, 0) << beaconText;

    // The receiver decoded the station's message, and said so at its end.
    EXPECT_NE(sounderText.find(std::string("station message: [") + MESSAGE), std::string::npos) << sounderText;
    const std::string csv = ReadText(dir / "rx.csv");
    EXPECT_GT(RowsWithMessage(csv), 0) << csv.substr(0, 2000);
    // The log's last row is whole; the recording's header counts every sample written.
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n');
    const std::string wav = ReadText(dir / "rx.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(LittleEndian32(wav, 4), wav.size() - 8) << "RIFF size";
    EXPECT_GT(wav.size(), 9600u * 2 * 8) << "at least 8 s captured";
    EXPECT_NE(ReadText(dir / "status.txt").find("state=ended\n"), std::string::npos);
    // STANAG.SET written back whole, as at a window's close.
    const std::string settings = ReadText(dir / "STANAG.SET");
    EXPECT_GT(std::count(settings.begin(), settings.end(), '\n'), 10) << settings;

    // The beacon printed its message blocks once, switched off and ended.
    std::size_t blocks = 0;
    for (std::size_t at = beaconText.find(MESSAGE); at != std::string::npos; at = beaconText.find(MESSAGE, at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 1u) << beaconText;
    EXPECT_NE(beaconText.find("symbols sent"), std::string::npos) << beaconText;
}

// The server stopped under both for a few seconds: the beacon plays again, the
// receiver captures again and decodes the message again after the gap. Every
// time: repeated, none may miss.
TEST_F(HeadlessLive, AfterTheServerWasAwayBothComeBackEveryTime)
{
    const pid_t beacon = Start("'" BEACON_EXE "' --headless --on --reconnect", "beacon.log");
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer));
    const pid_t sounder =
        Start("'" SOUNDER_EXE "' --headless --dfe on --crc on --reconnect --log rx.csv", "sounder.log");
    ASSERT_TRUE(WaitForStream("source-outputs", "sounder", pulseServer));
    const int awaySeconds[] = {1, 4};
    std::size_t csvFrom = 0;
    for (int away : awaySeconds) {
        SCOPED_TRACE("away " + std::to_string(away) + " s");
        // Capturing: half a second's rows logged since the start or the last gap.
        EXPECT_TRUE(Logged(dir / "rx.csv", csvFrom, 5)) << ReadText(dir / "sounder.log");
        const std::size_t beaconFrom = ReadText(dir / "beacon.log").size();
        const std::size_t sounderFrom = ReadText(dir / "sounder.log").size();
        StopServer();
        EXPECT_TRUE(WaitForText("sounder.log", "The connection to the sound server was lost.", 30000ms, sounderFrom));
        EXPECT_TRUE(WaitForText("beacon.log", "The connection to the sound server was lost.", 30000ms, beaconFrom));
        std::this_thread::sleep_for(std::chrono::seconds(away));
        ASSERT_TRUE(StartServer());
        EXPECT_TRUE(WaitForText("beacon.log", "output resumed", 60000ms, beaconFrom)) << ReadText(dir / "beacon.log");
        EXPECT_TRUE(WaitForText("sounder.log", "Capture resumed.", 60000ms, sounderFrom))
            << ReadText(dir / "sounder.log");
        csvFrom = ReadText(dir / "rx.csv").size();
    }
    // Decoded again after the last gap.
    EXPECT_TRUE(WaitUntil([&] { return RowsWithMessage(ReadText(dir / "rx.csv"), csvFrom) > 0; }, 120s));

    EXPECT_EQ(EndWith(sounder, SIGTERM), 0) << ReadText(dir / "sounder.log");
    EXPECT_EQ(EndWith(beacon, SIGTERM), 0) << ReadText(dir / "beacon.log");
}

// The beacon held up for 1 s (stopped by a signal) starves the server: the gap is
// counted and said while the beacon runs, not hidden until its end.
TEST_F(HeadlessLive, TheBeaconSaysWhenTheServerRanOutOfItsSamples)
{
    const pid_t beacon = Start("'" BEACON_EXE "' --headless --on", "beacon.log");
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer));
    std::this_thread::sleep_for(1s);
    ::kill(beacon, SIGSTOP);
    std::this_thread::sleep_for(1000ms);  // far beyond the 300 ms of samples the server holds
    ::kill(beacon, SIGCONT);
    EXPECT_TRUE(WaitForText("beacon.log", "ran out of beacon samples", 30000ms)) << ReadText(dir / "beacon.log");
    EXPECT_EQ(EndWith(beacon, SIGTERM), 0);
    const std::string text = ReadText(dir / "beacon.log");
    EXPECT_EQ(text.find(" 0 output underruns"), std::string::npos) << text;
    EXPECT_NE(text.find("output underruns"), std::string::npos) << text;
}

// No sound server: each listing says so in one line and fails; the beacon
// says why it cannot play.
TEST_F(HeadlessLive, WithNoSoundServerEachProgramSaysSo)
{
    const std::string nowhere = "unix:" + (dir / "nowhere").string();
    struct Case {
        const char* command;
        int status;
    };
    const Case cases[] = {
        {"'" SOUNDER_EXE "' --list-devices", 1},    {"'" BEACON_EXE "' --list-devices", 1},
        {"'" HF_CHANNEL_EXE "' --list-devices", 1}, {"'" BEACON_EXE "' --headless --on", 1},
        {"'" SOUNDER_EXE "' --headless", 1},
    };
    for (const Case& c : cases) {
        const pid_t pid = Spawn(dir, NO_DISPLAY + std::string(c.command), dir / "out.log", nowhere.c_str());
        EXPECT_EQ(WaitFor(pid), c.status) << c.command;
        const std::string text = ReadText(dir / "out.log");
        EXPECT_NE(text.find("no sound server answers"), std::string::npos) << c.command << "\n" << text;
    }
}

// The devices unplugged (their modules unloaded from the server) and plugged
// back: each program says which went, and both come back on the same names.
TEST_F(HeadlessLive, TheDevicesRemovedAndBroughtBackBothComeBack)
{
    const pid_t beacon = Start("'" BEACON_EXE "' --headless --on --reconnect --output-device nullsink", "beacon.log");
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer));
    const pid_t sounder =
        Start("'" SOUNDER_EXE "' --headless --dfe on --crc on --reconnect --input-device loopsrc --log rx.csv",
              "sounder.log");
    ASSERT_TRUE(WaitForStream("source-outputs", "sounder", pulseServer));
    EXPECT_TRUE(Logged(dir / "rx.csv", 0, 5)) << ReadText(dir / "sounder.log");
    const std::string pactl = "PULSE_SERVER='" + pulseServer + "' pactl ";
    // The source first: it hangs on the sink.
    ASSERT_EQ(std::system((pactl + "unload-module module-remap-source").c_str()), 0);
    ASSERT_EQ(std::system((pactl + "unload-module module-null-sink").c_str()), 0);
    const char* gone = "The audio device was removed from the sound server.";
    EXPECT_TRUE(WaitForText("sounder.log", gone, 30000ms)) << ReadText(dir / "sounder.log");
    EXPECT_TRUE(WaitForText("beacon.log", gone, 30000ms)) << ReadText(dir / "beacon.log");
    std::this_thread::sleep_for(4s);
    ASSERT_EQ(std::system((pactl + "load-module module-null-sink sink_name=nullsink >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((pactl + "load-module module-remap-source master=nullsink.monitor source_name=loopsrc "
                                   ">/dev/null")
                              .c_str()),
              0);
    EXPECT_TRUE(WaitForText("beacon.log", "output resumed", 60000ms)) << ReadText(dir / "beacon.log");
    EXPECT_TRUE(WaitForText("sounder.log", "Capture resumed.", 60000ms)) << ReadText(dir / "sounder.log");
    const std::size_t csvFrom = ReadText(dir / "rx.csv").size();
    EXPECT_TRUE(WaitUntil([&] { return RowsWithMessage(ReadText(dir / "rx.csv"), csvFrom) > 0; }, 120s))
        << "decoded again";
    EXPECT_EQ(EndWith(sounder, SIGTERM), 0) << ReadText(dir / "sounder.log");
    EXPECT_EQ(EndWith(beacon, SIGTERM), 0) << ReadText(dir / "beacon.log");
}

// The terminal the receiver runs in closed (SIGHUP): it ends as on SIGTERM,
// the status file says it ended, the log's last row and the recording whole.
TEST_F(HeadlessLive, AClosedTerminalEndsTheReceiverInOrder)
{
    const pid_t sounder =
        Start("'" SOUNDER_EXE "' --headless --log rx.csv --record rx.wav --status-file status.txt", "sounder.log");
    ASSERT_TRUE(WaitForStream("source-outputs", "sounder", pulseServer)) << ReadText(dir / "sounder.log");
    bool logging = false;
    for (auto waited = 0ms; waited < 20000ms && !logging; waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        logging = ReadText(dir / "rx.csv").find("\n20") != std::string::npos &&
                  ReadText(dir / "status.txt").find("state=capturing\n") != std::string::npos;
    }
    ASSERT_TRUE(logging) << ReadText(dir / "sounder.log");
    EXPECT_EQ(EndWith(sounder, SIGHUP), 0) << ReadText(dir / "sounder.log");
    EXPECT_NE(ReadText(dir / "status.txt").find("state=ended\n"), std::string::npos) << ReadText(dir / "status.txt");
    const std::string csv = ReadText(dir / "rx.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n');
    const std::string wav = ReadText(dir / "rx.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(LittleEndian32(wav, 4), wav.size() - 8) << "RIFF size";
    EXPECT_NE(ReadText(dir / "sounder.log").find("station message"), std::string::npos);
}

// Without --reconnect nothing will play again once the sound server is gone:
// the headless beacon ends at once with status 1, so that a service manager
// starts it afresh, instead of lingering silent.
TEST_F(HeadlessLive, WithoutReconnectTheBeaconEndsWhenTheServerGoes)
{
    const pid_t beacon = Start("'" BEACON_EXE "' --headless --on", "beacon.log");
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
    StopServer();
    const int status = WaitAtMost(beacon, 15000ms);
    const std::string text = ReadText(dir / "beacon.log");
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("The connection to the sound server was lost."), std::string::npos) << text;
    EXPECT_NE(text.find("symbols sent"), std::string::npos) << text;
}
