// The beacon on a radio as a station keeper runs it: a real rigctld with the
// radio-control library's dummy radio on the loopback address, a private
// sound server, the beacon playing into it. The transmitter's state is read
// back through the daemon, as a second program sharing the radio would.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "sounder/receiver/report_row.h"
#include "sounder/campaign/chart_csv.h"
#include "radio/frequency_schedule.h"
#include "radio/rig_control.h"
#include "common/utc_time.h"
#include "rigctld_server.h"
#include "private_sound_server.h"
#include "spawn_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class BeaconOnAir : public PrivateSoundServerTest {
protected:
    RigctldServer rigctld;
    RigControl watcher;

    void SetUp() override
    {
        StartPrivateServer("beacon_on_air_");
        ASSERT_TRUE(StartRigctld(rigctld));
        watcher.settings.rigctld = rigctld.address();
        ASSERT_TRUE(OpenRigOnDaemon(watcher)) << watcher.lastError;
    }
    void TearDown() override
    {
        CloseRig(watcher);
        StopRigctld(rigctld);
        PrivateSoundServerTest::TearDown();
    }
    bool Keyed()
    {
        bool transmit = false;
        EXPECT_TRUE(ReadRigPtt(watcher, transmit)) << watcher.lastError;
        return transmit;
    }
    pid_t StartBeacon(const std::string& options)
    {
        return Spawn(dir, "'" BEACON_EXE "' --on --no-dialogs --rigctld " + rigctld.address() + " " + options,
                     dir / "beacon.log", pulseServer.c_str());
    }
};

}  // namespace

// Keyed while the sound plays, released when a signal ends the beacon.
TEST_F(BeaconOnAir, KeyedWhilePlayingAndReleasedByASignal)
{
    EXPECT_FALSE(Keyed());
    const pid_t beacon = StartBeacon("--ptt rig --ptt-lead 100 --ptt-tail 100");
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
    EXPECT_TRUE(Keyed());
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(Keyed());
    ::kill(beacon, SIGTERM);
    const int status = WaitAtMost(beacon, 60s);
    if (status < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
    EXPECT_EQ(status, 0) << ReadText(dir / "beacon.log");
    EXPECT_FALSE(Keyed());
}

// Every signal that would end the beacon (the terminal it runs in closed:
// SIGHUP; Ctrl+\\: SIGQUIT; ...) releases the transmitter first and ends the
// run in order, as SIGTERM does.
TEST_F(BeaconOnAir, EveryEndingSignalReleasesTheTransmitterFirst)
{
    for (const int signal : {SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t beacon = StartBeacon("--headless --ptt rig");
        ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
        ASSERT_TRUE(Keyed());
        ::kill(beacon, signal);
        const int status = WaitAtMost(beacon, 10s);
        if (status < 0)
            ::kill(beacon, SIGKILL), WaitFor(beacon);
        EXPECT_EQ(status, 0) << ReadText(dir / "beacon.log");
        EXPECT_FALSE(Keyed()) << "the radio transmits with nobody there";
        EXPECT_NE(ReadText(dir / "beacon.log").find("symbols sent"), std::string::npos);
    }
}

// The transmit limit turns the beacon off and releases; the program goes on.
TEST_F(BeaconOnAir, TheTransmitLimitReleasesAndTheBeaconStaysOff)
{
    const pid_t beacon = StartBeacon("--ptt rig --tx-limit 0.05");  // 3 s
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
    EXPECT_TRUE(Keyed());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadText(dir / "beacon.log").find("the transmit limit of 0.05 minutes is reached") !=
                   std::string::npos;
        },
        60s))
        << ReadText(dir / "beacon.log");
    EXPECT_TRUE(WaitUntil([&] { return !Keyed(); }, 60s)) << "released";
    EXPECT_EQ(WaitAtMost(beacon, 0ms), -1) << "the beacon ended";
    ::kill(beacon, SIGTERM);
    if (WaitAtMost(beacon, 60s) < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
}

// A radio that does not answer: the beacon says so, naming it, and does not transmit.
TEST_F(BeaconOnAir, AbsentRadioIsNamedAndNothingIsSent)
{
    StopRigctld(rigctld);
    const pid_t beacon = StartBeacon("--ptt rig");
    EXPECT_TRUE(
        WaitUntil([&] { return ReadText(dir / "beacon.log").find("does not transmit") != std::string::npos; }, 60s));
    std::this_thread::sleep_for(1s);  // time for a wrong switch-on to show on the server
    EXPECT_EQ(WaitAtMost(beacon, 0ms), -1) << "the beacon ended";
    const std::string log = ReadText(dir / "beacon.log");
    EXPECT_NE(log.find("rigctld at " + rigctld.address() + ": cannot connect"), std::string::npos) << log;
    EXPECT_NE(log.find("does not transmit"), std::string::npos) << log;
    const std::string query = "PULSE_SERVER='" + pulseServer + "' pactl list sink-inputs 2>/dev/null | grep -c beacon";
    EXPECT_EQ(std::system((query + " >/dev/null").c_str()) == 0, false) << "the beacon plays without its radio";
    ::kill(beacon, SIGTERM);
    if (WaitAtMost(beacon, 60s) < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
}

// A link on a schedule of three frequencies, 5 s slots: beacon and receiver,
// each with its own radio, retune at the same UTC boundaries; the receiver's
// log labels each row with its slot's frequency, leaves out the settling
// time, notes each slot, and measures the channel afresh in every slot.
TEST_F(BeaconOnAir, BothEndsFollowTheScheduleAndTheLogLabelsEachSlot)
{
    // The run crosses at least three slot boundaries and covers at least two
    // slots whole (15 s would do; the rest is for blocks still in hand when
    // it ends on a loaded machine). After each boundary the beacon is off the air for about a
    // second (settling, keying, its sound starting again) and the receiver
    // then needs a few blocks to find the frame.
    constexpr int SLOT_MS = 5000, SETTLE_MS = 500, RUN_SECONDS = 18;
    constexpr double BLOCKS_PER_SECOND = 9600.0 / 1024.0;  // 256 symbols of 4 samples
    std::ofstream(dir / "bands.txt") << "# three bands\n7100000 5\n10140000 5\n14100000 5\n";
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    RigctldServer receiverRadio;
    ASSERT_TRUE(StartRigctld(receiverRadio));
    const std::string radio = " --schedule bands.txt --settle " + std::to_string(SETTLE_MS);
    const pid_t beacon = StartBeacon("--headless --ptt rig" + radio);
    const pid_t sounder = Spawn(dir,
                                "'" SOUNDER_EXE "' --headless --dfe on --quit-after " + std::to_string(RUN_SECONDS) +
                                    " --log rx.csv --rigctld " + receiverRadio.address() + radio,
                                dir / "sounder.log", pulseServer.c_str());
    const int status = WaitAtMost(sounder, 60s);
    if (status < 0)
        ::kill(sounder, SIGKILL), WaitFor(sounder);
    ::kill(beacon, SIGTERM);
    if (WaitAtMost(beacon, 60s) < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
    StopRigctld(receiverRadio);
    ASSERT_EQ(status, 0) << ReadText(dir / "sounder.log");
    const std::string beaconLog = ReadText(dir / "beacon.log");
    EXPECT_NE(beaconLog.find("slot "), std::string::npos) << beaconLog;
    EXPECT_NE(beaconLog.find("beacon: following the schedule 'bands.txt':\nbeacon: 7100000 Hz for 5 s\n"
                             "beacon: 10140000 Hz for 5 s\nbeacon: 14100000 Hz for 5 s\n"),
              std::string::npos)
        << "each line the program's: " << beaconLog;

    std::ifstream rows(dir / "rx.csv");
    std::string line;
    std::vector<std::string> names;
    FrequencySchedule schedule;
    std::string error;
    ASSERT_TRUE(ReadFrequencySchedule((dir / "bands.txt").string(), schedule, error)) << error;
    std::map<std::int64_t, int> trackingPerSlot;  // slot start -> tracking rows
    int slotNotes = 0, rowsRead = 0;
    while (std::getline(rows, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("# ", 0) == 0) {
            slotNotes += line.find("of the schedule from") != std::string::npos ? 1 : 0;
            continue;
        }
        const std::vector<std::string> fields = SplitCsvLine(line);
        if (names.empty() || fields[0] == "utc") {
            names = fields;
            continue;
        }
        const auto column = [&](const char* name) {
            return fields.at(static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
        };
        ++rowsRead;
        const std::optional<std::int64_t> utc = ParseUtcIso(column("utc"));
        ASSERT_TRUE(utc) << line;
        const std::int64_t utcMs = *utc;
        const SlotAt at = ScheduleSlotAt(schedule, utcMs);
        // The row's end lies at least the settling time into its slot (the block's start may not).
        EXPECT_GE(utcMs - at.startMs, SETTLE_MS) << line;
        EXPECT_EQ(std::atof(column("dial_frequency_hz").c_str()),
                  schedule.timeSlots[static_cast<std::size_t>(at.index)].frequencyHz)
            << line;
        if (column("measurement_state") == "tracking")
            ++trackingPerSlot[at.startMs];
    }
    // Most of the run's blocks outside the settling times are logged.
    const double slotsRun = RUN_SECONDS * 1000.0 / SLOT_MS + 1;
    EXPECT_GT(rowsRead, 0.6 * BLOCKS_PER_SECOND * (RUN_SECONDS - slotsRun * SETTLE_MS / 1000.0));
    EXPECT_GE(slotNotes, 4);
    // Every slot the run covered whole was measured (tracking) after its
    // settling and the beacon's return.
    const double trackingWanted = 0.25 * BLOCKS_PER_SECOND * (SLOT_MS - SETTLE_MS) / 1000.0;
    int wholeSlots = 0;
    for (const auto& [start, tracking] : trackingPerSlot) {
        std::printf("slot from %lld: %d rows tracking (%.0f wanted)\n", static_cast<long long>(start), tracking,
                    trackingWanted);
        wholeSlots += tracking >= trackingWanted ? 1 : 0;
    }
    EXPECT_GE(wholeSlots, 2);
}

namespace {

int Count(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The log's rows per dial frequency ("" for none), and the last row's.
struct Dials {
    std::map<std::string, int> rows;
    std::string last;
};

Dials DialsOf(const fs::path& csv)
{
    const std::string text = ReadText(csv);
    std::istringstream rows(text.substr(0, text.rfind('\n') + 1));  // whole lines only
    std::vector<std::string> names;
    Dials dials;
    for (std::string line; std::getline(rows, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = SplitCsvLine(line);
        if (fields[0] == "utc") {
            names = fields;
            continue;
        }
        const auto at =
            static_cast<std::size_t>(std::find(names.begin(), names.end(), "dial_frequency_hz") - names.begin());
        if (at >= fields.size())
            continue;
        dials.last = fields[at];
        ++dials.rows[dials.last];
    }
    return dials;
}

}  // namespace

// The radio daemon killed under a keyed beacon and a receiver sharing it, then
// started again on its port (its dummy radio back at its own 145 MHz): each
// program says the loss once and the recovery once; the beacon stops, and
// as soon as the radio answers it is tuned to its slot again and keyed again,
// without waiting for a slot boundary; the receiver's rows carry the dial
// read back from the radio, none while it was away, never one it is not on.
TEST_F(BeaconOnAir, ALostRadioIsSaidOnceAndRetunedAndKeyedAsSoonAsItAnswers)
{
    constexpr double SLOT_HZ = 7'038'600;
    std::ofstream(dir / "one.txt") << "7038600 3600\n";
    const std::string radioOptions = " --rigctld " + rigctld.address() + " --schedule one.txt --settle 200";
    const pid_t beacon = StartBeacon("--headless --ptt rig --schedule one.txt --settle 200");
    const pid_t sounder = Spawn(dir, "'" SOUNDER_EXE "' --headless --log rx.csv" + radioOptions, dir / "sounder.log",
                                pulseServer.c_str());
    ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
    ASSERT_TRUE(WaitForStream("source-outputs", "sounder", pulseServer)) << ReadText(dir / "sounder.log");
    ASSERT_TRUE(Keyed());

    CloseRig(watcher);
    StopRigctld(rigctld);
    const auto said = [&](const char* log, const std::string& what) {
        for (auto waited = 0ms; waited < 20s; waited += 100ms) {
            if (ReadText(dir / log).find(what) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    EXPECT_TRUE(said("beacon.log", "does not transmit until it answers")) << ReadText(dir / "beacon.log");
    EXPECT_TRUE(said("sounder.log", "the receiver goes on without it")) << ReadText(dir / "sounder.log");
    ASSERT_TRUE(StartRigctldOn(rigctld, rigctld.port));
    ASSERT_TRUE(OpenRigOnDaemon(watcher)) << watcher.lastError;
    bool back = false;
    double hz = 0.0;
    for (auto waited = 0ms; waited < 30s && !back; waited += 200ms) {
        std::this_thread::sleep_for(200ms);
        back = ReadRigFrequency(watcher, hz) && hz == SLOT_HZ && Keyed();
    }
    EXPECT_TRUE(back) << "the radio is on " << hz << " Hz\n" << ReadText(dir / "beacon.log");
    EXPECT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << "the beacon plays again";
    EXPECT_TRUE(said("sounder.log", ": connected")) << ReadText(dir / "sounder.log");
    for (auto waited = 0ms; waited < 20s && DialsOf(dir / "rx.csv").last != "7038600"; waited += 200ms)
        std::this_thread::sleep_for(200ms);  // rows on the radio's dial again
    ::kill(sounder, SIGTERM);
    ::kill(beacon, SIGTERM);
    const int sounderStatus = WaitAtMost(sounder, 10s);
    const int beaconStatus = WaitAtMost(beacon, 10s);
    EXPECT_EQ(sounderStatus, 0);
    EXPECT_EQ(beaconStatus, 0);
    EXPECT_FALSE(Keyed());

    // Each program: the loss once, the recovery once, no flood.
    for (const char* log : {"beacon.log", "sounder.log"}) {
        SCOPED_TRACE(log);
        const std::string text = ReadText(dir / log);
        EXPECT_EQ(Count(text, "rigctld at " + rigctld.address() + ": cannot"), 1) << text;
        EXPECT_EQ(Count(text, "rigctld at " + rigctld.address() + ": connected"), 1) << text;
        EXPECT_LT(Count(text, "\n"), 40) << text;
    }
    // The rows: the slot's dial while the radio answered, empty while it did not.
    Dials dials = DialsOf(dir / "rx.csv");
    EXPECT_GT(dials.rows["7038600"], 0);
    EXPECT_GT(dials.rows[""], 0) << "rows while the radio was away carry no dial";
    EXPECT_EQ(dials.rows.size(), 2u) << "a dial the radio was not on";
    EXPECT_EQ(dials.last, "7038600");
    if (sounderStatus < 0)
        ::kill(sounder, SIGKILL), WaitFor(sounder);
    if (beaconStatus < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
}

// A radio that never answers: one line for it, not one per try, and a beacon
// that was never on the air because of it ends with status 1; the receiver
// too, its rows without a dial.
TEST_F(BeaconOnAir, ARadioThatNeverAnswersIsSaidOnceAndFailsTheRun)
{
    StopRigctld(rigctld);
    const pid_t beacon = StartBeacon("--headless --ptt rig --quit-after 12");
    const pid_t sounder = Spawn(dir, "'" SOUNDER_EXE "' --headless --quit-after 12 --rigctld " + rigctld.address(),
                                dir / "sounder.log", pulseServer.c_str());
    const int beaconStatus = WaitAtMost(beacon, 40s);
    const int sounderStatus = WaitAtMost(sounder, 40s);
    const std::string beaconText = ReadText(dir / "beacon.log");
    const std::string sounderText = ReadText(dir / "sounder.log");
    EXPECT_EQ(beaconStatus, 1) << beaconText;
    EXPECT_EQ(sounderStatus, 1) << sounderText;
    EXPECT_EQ(Count(beaconText, "does not transmit"), 1) << beaconText;
    EXPECT_EQ(Count(sounderText, "goes on without it"), 1) << sounderText;
    EXPECT_NE(beaconText.find("never on the air: rigctld at " + rigctld.address()), std::string::npos) << beaconText;
    EXPECT_NE(sounderText.find("the radio never answered"), std::string::npos) << sounderText;
    EXPECT_NE(beaconText.find(" 0 symbols sent"), std::string::npos) << beaconText;
    if (beaconStatus < 0)
        ::kill(beacon, SIGKILL), WaitFor(beacon);
    if (sounderStatus < 0)
        ::kill(sounder, SIGKILL), WaitFor(sounder);
}

// The sound server stopped under a beacon on a radio or a schedule and
// started again: the transmitter is released while the server is away and
// keyed again when it is back, and the beacon plays again; with a radio and
// a schedule, and with a schedule alone.
TEST_F(BeaconOnAir, AfterTheSoundServerWasAwayTheBeaconTransmitsAgain)
{
    std::ofstream(dir / "one.txt") << "7038600 3600\n";
    for (const std::string options : {"--ptt rig --schedule one.txt --settle 200", "--schedule one.txt --settle 200"}) {
        SCOPED_TRACE(options);
        const bool keyedByRig = options.find("--ptt rig") != std::string::npos;
        const pid_t beacon = StartBeacon("--headless --reconnect " + options);
        ASSERT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
        EXPECT_EQ(Keyed(), keyedByRig);
        StopServer();
        bool released = false;
        for (auto waited = 0ms; waited < 10s && !released; waited += 100ms) {
            std::this_thread::sleep_for(100ms);
            released = ReadText(dir / "beacon.log").find("The connection to the sound server was lost.") !=
                           std::string::npos &&
                       !Keyed();
        }
        EXPECT_TRUE(released) << ReadText(dir / "beacon.log");
        ASSERT_TRUE(RestartServer());
        EXPECT_TRUE(WaitForStream("sink-inputs", "beacon", pulseServer)) << ReadText(dir / "beacon.log");
        bool resumed = false;
        for (auto waited = 0ms; waited < 10s && !resumed; waited += 100ms) {
            std::this_thread::sleep_for(100ms);
            resumed = ReadText(dir / "beacon.log").find("output resumed") != std::string::npos;
        }
        EXPECT_TRUE(resumed) << ReadText(dir / "beacon.log");
        EXPECT_EQ(Keyed(), keyedByRig);
        ::kill(beacon, SIGTERM);
        const int status = WaitAtMost(beacon, 10s);
        if (status < 0)
            ::kill(beacon, SIGKILL), WaitFor(beacon);
        EXPECT_EQ(status, 0) << ReadText(dir / "beacon.log");
        EXPECT_FALSE(Keyed());
    }
}
