// The sound server stopped under a running program, as a user stops it: each
// program runs on a private server of its own (scripts/sound-server-start),
// which the test stops with scripts/sound-server-stop while the program plays
// or captures. The beacon says so, switches off and keeps running; the
// receiver says so and ends, writing STANAG.SET.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "private_sound_server.h"
#include "spawn_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* LOST_TEXT = "The connection to the sound server was lost.";

class SoundServerLoss : public PrivateSoundServerTest {
protected:
    void SetUp() override { StartPrivateServer("sound_server_loss_"); }
    bool WaitForStream(const std::string& kind, const std::string& binary)
    {
        return ::WaitForStream(kind, binary, pulseServer);
    }
    // The log's rows (utc,block,...), and whether the last holds the message.
    std::vector<std::string> LoggedRows() const
    {
        std::string text = ReadText(dir / "rx.csv");
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);  // a line being written
        std::vector<std::string> rows;
        std::istringstream logged(text);
        for (std::string line; std::getline(logged, line);)
            if (line.rfind("20", 0) == 0)
                rows.push_back(line);
        return rows;
    }
    bool LastRowHasTheMessage() const
    {
        const std::vector<std::string> rows = LoggedRows();
        return !rows.empty() && rows.back().find("\"TEST              \"") != std::string::npos;
    }
    // Waits up to `limit` for `text` in the log.
    bool WaitForText(const fs::path& log, const std::string& text, std::chrono::milliseconds limit)
    {
        for (auto waited = 0ms; waited < limit; waited += 100ms) {
            if (ReadText(log).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

}  // namespace

TEST_F(SoundServerLoss, TheBeaconSaysSoSwitchesOffAndKeepsRunning)
{
    const fs::path log = dir / "beacon.log";
    const pid_t beacon = Spawn(dir, "'" BEACON_EXE "' --on --quit-after 60", log, pulseServer.c_str());
    const bool playing = WaitForStream("sink-inputs", "beacon");
    std::this_thread::sleep_for(500ms);  // symbols played, buffers coming back
    StopServer();
    const bool said = WaitForText(log, LOST_TEXT, 30000ms);
    int status = WaitAtMost(beacon, 500ms);
    const bool alive = status < 0;
    if (alive) {
        ::kill(beacon, SIGTERM);  // as the close box
        status = WaitAtMost(beacon, 60000ms);
    }
    if (status < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
    const std::string text = ReadText(log);
    ASSERT_TRUE(playing) << text;
    EXPECT_TRUE(said) << text;
    EXPECT_NE(text.find(std::string("beacon: ") + LOST_TEXT), std::string::npos) << text;
    EXPECT_TRUE(alive) << "ended after the loss instead of staying up, switched off: " << text;
    EXPECT_EQ(status, 1) << "the output failed: " << text;
    EXPECT_NE(text.find("symbols sent"), std::string::npos) << text;
}

// The window with --reconnect, its server stopped and started again: it says
// the loss, plays again by itself once the server is back, and a run that
// plays at its end is a success.
TEST_F(SoundServerLoss, TheBeaconWindowWithReconnectPlaysAgainWhenTheServerIsBack)
{
    const fs::path log = dir / "beacon.log";
    const pid_t beacon = Spawn(dir, "'" BEACON_EXE "' --on --reconnect --quit-after 60", log, pulseServer.c_str());
    const bool playing = WaitForStream("sink-inputs", "beacon");
    StopServer();
    const bool said = WaitForText(log, LOST_TEXT, 5000ms);
    const std::string start = std::string(SOUND_SERVER_START) + " '" + serverDir.string() + "' >/dev/null";
    const bool restarted = std::system(start.c_str()) == 0;
    const bool resumed = WaitForText(log, "beacon: output resumed", 20000ms);
    const bool playingAgain = restarted && WaitForStream("sink-inputs", "beacon");
    ::kill(beacon, SIGTERM);  // as the close box
    int status = WaitAtMost(beacon, 10000ms);
    if (status < 0)
        ::kill(beacon, SIGKILL), status = WaitFor(beacon);
    const std::string text = ReadText(log);
    ASSERT_TRUE(playing) << text;
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(said) << text;
    EXPECT_TRUE(resumed) << text;
    EXPECT_TRUE(playingAgain) << text;
    EXPECT_EQ(status, 0) << "playing again at the end: " << text;
}

// A device that is not there: the message names it, and the run is no success.
TEST_F(SoundServerLoss, TheBeaconOnAMissingDeviceNamesItAndFails)
{
    const fs::path log = dir / "beacon.log";
    const pid_t beacon =
        Spawn(dir, "'" BEACON_EXE "' --on --output-device nosuch --quit-after 1", log, pulseServer.c_str());
    const int status = WaitAtMost(beacon, 60000ms);
    if (status < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
    const std::string text = ReadText(log);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("beacon: Error opening waveform audio device! (no audio device named 'nosuch')"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0 symbols sent"), std::string::npos) << text;
}

// Each program closes its own stream and connection before main returns:
// the status and the last line come out whole, every time, a missing device
// included.
TEST_F(SoundServerLoss, ProgramsEndWithTheirStatusAndLastLine)
{
    struct Case {
        const char* command;
        int status;
        const char* lastLine;
    };
    const Case cases[] = {
        {"'" BEACON_EXE "' --on --output-device nosuch --quit-after 1", 1, "0 symbols sent"},
        {"'" BEACON_EXE "' --on --quit-after 1", 0, "symbols sent"},
        {"'" SOUNDER_EXE "' --headless --quit-after 1", 0, "station message"},
    };
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases) {
            const fs::path log = dir / "program.log";
            const pid_t program = Spawn(dir, c.command, log, pulseServer.c_str());
            int status = WaitAtMost(program, 60000ms);
            if (status < 0)
                ::kill(program, SIGKILL), status = WaitFor(program);
            const std::string text = ReadText(log);
            EXPECT_EQ(status, c.status) << c.command << "\n" << text;
            EXPECT_NE(text.find(c.lastLine), std::string::npos) << c.command << "\n" << text;
        }
}

TEST_F(SoundServerLoss, TheReceiverSaysSoAndEndsWritingItsSettings)
{
    const fs::path log = dir / "sounder.log";
    const pid_t sounder = Spawn(dir, "'" SOUNDER_EXE "' --headless --quit-after 60", log, pulseServer.c_str());
    const bool capturing = WaitForStream("source-outputs", "sounder");
    std::this_thread::sleep_for(500ms);
    StopServer();
    const int status = WaitAtMost(sounder, 60000ms);
    if (status < 0)
        ::kill(sounder, SIGKILL), WaitFor(sounder);
    const std::string text = ReadText(log);
    ASSERT_TRUE(capturing) << text;
    EXPECT_EQ(status, 1) << "capture was lost: " << text;
    EXPECT_NE(text.find(LOST_TEXT), std::string::npos) << text;
    const std::string settings = ReadText(dir / "STANAG.SET");
    EXPECT_GT(std::count(settings.begin(), settings.end(), '\n'), 10) << "written back:\n" << settings;
}

// With --reconnect a restart of the sound server (stopped, started again a
// moment later) costs the log some rows and nothing else; so does a server
// away for longer than the toolkit's own single try, 3 s after the loss.
class SoundServerOutage : public SoundServerLoss, public ::testing::WithParamInterface<int> {};

TEST_P(SoundServerOutage, WithReconnectTheReceiverCapturesAgain)
{
    const int awaySeconds = GetParam();
    const fs::path log = dir / "sounder.log";
    const pid_t sounder =
        Spawn(dir, "'" SOUNDER_EXE "' --headless --reconnect --log rx.csv --quit-after 60", log, pulseServer.c_str());
    const bool capturing = WaitForStream("source-outputs", "sounder");
    const bool rowsBeforeGap = WaitUntil([&] { return LoggedRows().size() > 10; }, 60s);
    StopServer();
    const bool said = WaitForText(log, LOST_TEXT, 30000ms);
    std::this_thread::sleep_for(std::chrono::seconds(awaySeconds));  // the outage itself
    const std::string start = std::string(SOUND_SERVER_START) + " '" + serverDir.string() + "' >/dev/null";
    const bool restarted = std::system(start.c_str()) == 0;
    const bool resumed = WaitForText(log, "Capture resumed.", 60000ms);
    const std::size_t rowsAtResume = LoggedRows().size();
    const bool rowsAfterGap = WaitUntil([&] { return LoggedRows().size() > rowsAtResume + 5; }, 60s);
    ::kill(sounder, SIGTERM);
    int status = WaitAtMost(sounder, 60000ms);
    if (status < 0)
        ::kill(sounder, SIGKILL), status = WaitFor(sounder);
    const std::string text = ReadText(log);
    ASSERT_TRUE(capturing) << text;
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(rowsBeforeGap) << text;
    EXPECT_TRUE(said) << text;
    EXPECT_TRUE(resumed) << text;
    EXPECT_TRUE(rowsAfterGap) << text;
    EXPECT_EQ(status, 0) << text;

    // The log: rows before and after the gap, the two notes between them.
    // (A loaded machine may add notes of capture bytes lost, and the rows
    // those bytes move on.)
    const std::string csv = ReadText(dir / "rx.csv");
    std::istringstream rows(csv);
    std::vector<double> times;
    double beforeGap = -1.0, afterGap = -1.0;
    int lostNotes = 0, resumedNotes = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.rfind("# 20", 0) == 0) {
            lostNotes += line.find(LOST_TEXT) != std::string::npos;
            resumedNotes += line.find("Capture resumed.") != std::string::npos;
            if (lostNotes == 1 && beforeGap < 0 && !times.empty())
                beforeGap = times.back();
        }
        if (line.rfind("20", 0) == 0) {  // utc,block,time_s,...
            times.push_back(std::stod(line.substr(line.find(',', line.find(',') + 1) + 1)));
            if (resumedNotes == 1 && afterGap < 0)
                afterGap = times.back();
        }
    }
    EXPECT_EQ(lostNotes, 1) << csv;
    EXPECT_EQ(resumedNotes, 1) << csv;
    ASSERT_GT(times.size(), 10u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i] - times[i - 1], 0.0) << "row " << i;
    ASSERT_GE(beforeGap, 0.0) << "rows before the loss";
    ASSERT_GE(afterGap, 0.0) << "rows after capture resumed";
    EXPECT_GT(afterGap - beforeGap, awaySeconds + 1.0) << "the server was away: the rows have a gap";
}

// 0: a restart; 5: past the toolkit's own try, which then finds no server.
INSTANTIATE_TEST_SUITE_P(AwaySeconds, SoundServerOutage, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Away" + std::to_string(info.param) + "s";
                         });

// The sound server away under a receiver that logs and records: the live
// chain starts afresh when capture is back, the recording marks the gap, and
// a replay of the recording gives the log's rows, the ones after the gap
// included: one recording, and a folder of hourly recordings. (Bytes the
// capture lost, on a busy machine, move the log's times on but are missing
// from a single recording: those rows are compared without their times.)
struct RecordingCase {
    const char* name;
    const char* record;  // the live run's recording option
    const char* replay;  // what the replay reads
    const char* radio;   // both runs' radio options
};

class ReplayAcrossTheGap : public SoundServerLoss, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(ReplayAcrossTheGap, AReplayOfTheRecordingGivesTheLogsRows)
{
    const RecordingCase c = GetParam();
    const fs::path log = dir / "sounder.log";
    const pid_t beacon = Spawn(dir, "'" BEACON_EXE "' --on --quit-after 60", dir / "beacon.log", pulseServer.c_str());
    const bool playing = WaitForStream("sink-inputs", "beacon");
    const pid_t sounder = Spawn(dir,
                                "'" SOUNDER_EXE "' --headless --reconnect --dfe on --crc on --log rx.csv " +
                                    std::string(c.record) + " " + c.radio + " --quit-after 60",
                                log, pulseServer.c_str());
    const bool capturing = WaitForStream("source-outputs", "sounder");
    // The message decoded before the gap.
    const bool decoded = WaitUntil([&] { return LastRowHasTheMessage(); }, 120s);
    StopServer();
    const bool said = WaitForText(log, LOST_TEXT, 30000ms);
    const std::string start = std::string(SOUND_SERVER_START) + " '" + serverDir.string() + "' >/dev/null";
    const bool restarted = std::system(start.c_str()) == 0;
    // The beacon switched off with the server; it plays again on the new one.
    const pid_t again = Spawn(dir, "'" BEACON_EXE "' --on --quit-after 60", dir / "beacon2.log", pulseServer.c_str());
    const bool resumed = WaitForText(log, "Capture resumed.", 60000ms);
    // The message decoded again after the gap (the chain starts afresh).
    const std::size_t rowsBefore = LoggedRows().size();
    const bool decodedAgain =
        WaitUntil([&] { return LoggedRows().size() > rowsBefore + 40 && LastRowHasTheMessage(); }, 120s);
    for (const pid_t pid : {sounder, beacon, again})
        ::kill(pid, SIGTERM);
    int status = WaitAtMost(sounder, 60000ms);
    if (status < 0)
        ::kill(sounder, SIGKILL), status = WaitFor(sounder);
    for (const pid_t pid : {beacon, again})
        if (WaitAtMost(pid, 60000ms) < 0)
            ::kill(pid, SIGKILL), WaitFor(pid);
    const std::string text = ReadText(log);
    ASSERT_TRUE(playing && capturing && restarted) << text;
    EXPECT_TRUE(decoded) << text;
    EXPECT_TRUE(said) << text;
    ASSERT_TRUE(resumed) << text;
    EXPECT_TRUE(decodedAgain) << text;
    EXPECT_EQ(status, 0) << text;

    std::vector<std::string> rows;
    std::istringstream logged(ReadText(dir / "rx.csv"));
    for (std::string line; std::getline(logged, line);)
        if (line.rfind("20", 0) == 0)  // utc,block,time_s,...,lost_bytes
            rows.push_back(line);
    const std::string replay = "cd '" + dir.string() + "' && '" SOUNDER_EXE "' --replay " + c.replay + " " + c.radio +
                               " --headless --dfe on --crc on --report replay.csv >/dev/null";
    ASSERT_EQ(std::system(replay.c_str()), 0);
    std::vector<std::string> replayed;
    std::istringstream report(ReadText(dir / "replay.csv"));
    for (std::string line; std::getline(report, line);)
        replayed.push_back(line);
    ASSERT_GT(rows.size(), 40u);
    ASSERT_EQ(replayed.size(), rows.size() + 1);
    const auto afterTimes = [](const std::string& row) {
        return row.substr(row.find(',', row.find(',', row.find(',') + 1) + 1));
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t lostAt = rows[i].rfind(',');
        const std::string row = rows[i].substr(0, lostAt);
        if (rows[i].substr(lostAt + 1) != "0")
            ASSERT_EQ(afterTimes(row), afterTimes(replayed[i + 1])) << "row " << i + 1;
        else
            ASSERT_EQ(row, replayed[i + 1]) << "row " << i + 1;
    }
    EXPECT_NE(rows.back().find("\"TEST              \""), std::string::npos) << rows.back();
}

INSTANTIATE_TEST_SUITE_P(Recordings, ReplayAcrossTheGap,
                         ::testing::Values(RecordingCase{"OneFile", "--record rx.wav", "rx.wav", ""},
                                           RecordingCase{"HourlyFiles", "--record-dir rec", "rec", ""}),
                         [](const ::testing::TestParamInfo<RecordingCase>& info) { return info.param.name; });
