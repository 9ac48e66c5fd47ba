// The two programs live through the sound server (scripts/test runs a
// private one whose null sink loops back to the default source): the beacon,
// switched on at start, plays "TEST"; the receiver captures it and with DFE
// and CRC on shows the message within 10 seconds; then the beacon is switched
// off and both windows close, the receiver writing STANAG.SET.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "run_command.h"
#include "spawn_program.h"

namespace fs = std::filesystem;

namespace {

bool SoundServerReachable() { return std::system("pactl info >/dev/null 2>&1") == 0; }

class LiveLoop : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        if (!SoundServerReachable())
            GTEST_SKIP() << "no sound server reachable (scripts/test starts a private one and exports PULSE_SERVER)";
        dir = fs::temp_directory_path() / ("live_loop_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

}  // namespace

TEST_F(LiveLoop, BeaconToReceiverShowsTheMessage)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    const pid_t beacon = Spawn(dir, "'" BEACON_EXE "' --on", dir / "beacon.log");
    // Capture starts once the beacon plays: a loaded machine may take seconds to start it.
    EXPECT_TRUE(WaitForStream("sink-inputs", "beacon")) << ReadText(dir / "beacon.log");
    const pid_t sounder = Spawn(
        dir, "'" SOUNDER_EXE "' --headless --dfe on --crc on --quit-after 10 --snapshot live.png", dir / "sounder.log");
    const int sounderStatus = WaitFor(sounder);
    ::kill(beacon, SIGTERM);  // as the close box: switches off, then ends
    const int beaconStatus = WaitFor(beacon);

    const std::string sounderLog = ReadText(dir / "sounder.log");
    const std::string beaconLog = ReadText(dir / "beacon.log");
    EXPECT_EQ(sounderStatus, 0) << sounderLog;
    EXPECT_EQ(beaconStatus, 0) << beaconLog;
    EXPECT_NE(sounderLog.find("station message: [TEST              ]"), std::string::npos) << sounderLog;
    EXPECT_NE(beaconLog.find("symbols sent"), std::string::npos) << beaconLog;
    const std::string settings = ReadText(dir / "STANAG.SET");
    EXPECT_GT(std::count(settings.begin(), settings.end(), '\n'), 10) << "the receiver wrote the file back:\n"
                                                                      << settings;
    EXPECT_TRUE(fs::exists(dir / "live.png"));
}

TEST_F(LiveLoop, WithoutASoundServerTheReceiverEndsAndTheBeaconStaysOff)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    const char* nowhere = "unix:/nonexistent/native";
    const pid_t sounder = Spawn(dir, "'" SOUNDER_EXE "' --headless", dir / "sounder.log", nowhere);
    const pid_t beacon = Spawn(dir, "'" BEACON_EXE "' --on --quit-after 2", dir / "beacon.log", nowhere);
    const int sounderStatus = WaitFor(sounder);
    const int beaconStatus = WaitFor(beacon);
    const std::string sounderLog = ReadText(dir / "sounder.log");
    const std::string beaconLog = ReadText(dir / "beacon.log");
    EXPECT_EQ(sounderStatus, 1) << sounderLog;
    EXPECT_NE(sounderLog.find("No suitable device found"), std::string::npos) << sounderLog;
    const std::string settings = ReadText(dir / "STANAG.SET");
    EXPECT_GT(std::count(settings.begin(), settings.end(), '\n'), 10) << "written even so:\n" << settings;
    EXPECT_EQ(beaconStatus, 1) << "--on, and the output never opened: " << beaconLog;
    EXPECT_NE(beaconLog.find("Error opening waveform audio device!"), std::string::npos) << beaconLog;
    EXPECT_NE(beaconLog.find("0 symbols sent"), std::string::npos) << "stayed off: " << beaconLog;
}

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// A live run keeps its log and its recording; a replay of the recording gives
// the log's rows again, times included.
TEST_F(LiveLoop, TheRecordingReplaysToTheRowsOfTheLiveLog)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    const pid_t beacon = Spawn(dir, "'" BEACON_EXE "' --on", dir / "beacon.log");
    EXPECT_TRUE(WaitForStream("sink-inputs", "beacon")) << ReadText(dir / "beacon.log");
    const pid_t sounder = Spawn(dir,
                                "'" SOUNDER_EXE "' --headless --dfe on --crc on --quit-after 10 --record rx.wav "
                                "--log-dir logs",
                                dir / "sounder.log");
    const int sounderStatus = WaitFor(sounder);
    ::kill(beacon, SIGTERM);
    WaitFor(beacon);
    ASSERT_EQ(sounderStatus, 0) << ReadText(dir / "sounder.log");

    std::vector<fs::path> days;
    for (const auto& entry : fs::directory_iterator(dir / "logs"))
        days.push_back(entry.path());
    ASSERT_FALSE(days.empty());
    std::sort(days.begin(), days.end());
    std::vector<std::string> header, rows;
    for (const fs::path& day : days) {  // a run across midnight has two
        const std::string text = ReadText(day);
        ASSERT_EQ(text.back(), '\n') << day;
        for (const std::string& line : Lines(text))
            (line[0] == '#' || line.rfind("utc,", 0) == 0 ? header : rows).push_back(line);
    }
    ASSERT_GT(rows.size(), 40u);
    EXPECT_NE(header[0].find("# sounder "), std::string::npos);
    EXPECT_EQ(header.back().substr(0, 14), "utc,block,time");
    EXPECT_EQ(header.back().substr(header.back().size() - 11), ",lost_bytes");

    const CommandResult replay =
        RunCommand("cd '" + dir.string() +
                   "' && '" SOUNDER_EXE "' --replay rx.wav --headless --dfe on --crc on --report replay.csv");
    ASSERT_EQ(replay.status, 0) << replay.output;
    const std::vector<std::string> replayed = Lines(ReadText(dir / "replay.csv"));
    ASSERT_EQ(replayed.size(), rows.size() + 1);
    EXPECT_EQ(replayed[0].substr(0, 10), "utc,block,");
    // Bytes the capture lost (a busy machine) are missing from the recording
    // too, so the numbers agree; only the log's times count them.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t lostAt = rows[i].rfind(',');
        const bool lost = rows[i].substr(lostAt + 1) != "0";
        const std::string logged = rows[i].substr(0, lostAt);
        const auto afterTimes = [](const std::string& row) {
            return row.substr(row.find(',', row.find(',', row.find(',') + 1) + 1));
        };
        if (lost)
            ASSERT_EQ(afterTimes(logged), afterTimes(replayed[i + 1])) << "row " << i + 1;
        else
            ASSERT_EQ(logged, replayed[i + 1]) << "row " << i + 1;
    }
    const std::string sounderLog = ReadText(dir / "sounder.log");
    EXPECT_NE(sounderLog.find("station message: [TEST              ]"), std::string::npos)
        << sounderLog << ReadText(dir / "beacon.log");
}

// Two receivers given the same log, recording, log folder, recording folder
// or status file, or a file inside the other's folder: the second refuses at
// start with one line and status 2, and the first's files hold its own run
// only (one header, rows in time order, a whole recording).
TEST_F(LiveLoop, ASecondReceiverOnTheSameOutputsRefuses)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    // The first two run until told to end, however slowly the seconds run.
    const pid_t first = Spawn(dir, "'" SOUNDER_EXE "' --headless --record rx.wav --log rx.csv --status-file status.txt",
                              dir / "first.log");
    const pid_t firstDays =
        Spawn(dir, "'" SOUNDER_EXE "' --headless --log-dir days --record-dir hours", dir / "days.log");
    EXPECT_TRUE(WaitForStream("source-outputs", "sounder"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return fs::exists(dir / "rx.wav") && fs::exists(dir / "rx.csv") && fs::exists(dir / "days") &&
                   fs::exists(dir / "hours") && fs::exists(dir / "status.txt");
        },
        std::chrono::seconds(60)))
        << "the first receivers' outputs";
    const std::pair<const char*, std::string> cases[] = {
        {"--log rx.csv", "cannot write the log 'rx.csv': another program is writing it"},
        {"--record rx.wav", "cannot write the recording 'rx.wav': another program is writing it"},
        {"--log-dir days", "cannot write the log folder 'days': another program is writing it"},
        {"--record-dir hours", "cannot write the recording folder 'hours': another program is writing it"},
        {"--status-file status.txt", "cannot write the status file 'status.txt': another program is writing it"},
        {"--log days/mine.csv", "cannot write the log 'days/mine.csv': another program is writing into the folder '" +
                                    (fs::canonical(dir) / "days").string() + "'"},
        {"--record hours/mine.wav", "cannot write the recording 'hours/mine.wav': another program is writing into "
                                    "the folder '" +
                                        (fs::canonical(dir) / "hours").string() + "'"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        const CommandResult second = RunCommand("cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen timeout 30 '" +
                                                SOUNDER_EXE + "' --headless --quit-after 2 " + args);
        EXPECT_EQ(second.status, 2) << second.output;
        EXPECT_NE(second.output.find(std::string("sounder: ") + says + "\n"), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("capture buffers"), std::string::npos) << second.output;
    }
    const auto rowsOf = [](const std::string& log) {
        std::size_t rows = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            rows += !line.empty() && line[0] != '#' && line.rfind("utc,", 0) != 0;
        return rows;
    };
    // At least 3 s recorded and 20 rows logged (about 9 blocks a second).
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::error_code error;
            return rowsOf(ReadText(dir / "rx.csv")) >= 20 &&
                   fs::file_size(dir / "rx.wav", error) > 44u + 2u * 9600u * 3u;
        },
        std::chrono::seconds(120)));
    ::kill(first, SIGTERM);
    ::kill(firstDays, SIGTERM);
    EXPECT_EQ(WaitFor(first), 0) << ReadText(dir / "first.log");
    EXPECT_EQ(WaitFor(firstDays), 0) << ReadText(dir / "days.log");
    const std::string log = ReadText(dir / "rx.csv");
    std::size_t headers = 0, columnLines = 0, rows = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        headers += line.rfind("# sounder ", 0) == 0;
        columnLines += line.rfind("utc,", 0) == 0;
        rows += !line.empty() && line[0] != '#' && line.rfind("utc,", 0) != 0;
    }
    EXPECT_EQ(headers, 1u) << log;
    EXPECT_EQ(columnLines, 1u) << log;
    EXPECT_GE(rows, 20u);
    // The recording is the first receiver's (over 3 s: 44-byte header, 2 bytes a sample at 9600 Hz), not
    // replaced by a second's 2 s.
    EXPECT_GT(fs::file_size(dir / "rx.wav"), 44u + 2u * 9600u * 3u);
}
