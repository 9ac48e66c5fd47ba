// The beacon on a radio as a station keeper runs it: a real rigctld with the
// radio-control library's dummy radio on the loopback address, a private
// sound server, the beacon playing into it. The transmitter's state is read
// back through the daemon, as a second program sharing the radio would.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// A link on a schedule of three frequencies, 8 s slots: beacon and receiver,
// each with its own radio, retune at the same UTC boundaries; the receiver's
// log labels each row with its slot's frequency, leaves out the settling
// time, notes each slot, and measures the channel afresh in every slot.
TEST_F(BeaconOnAir, BothEndsFollowTheScheduleAndTheLogLabelsEachSlot)
{
    std::ofstream(dir / "bands.txt") << "# three bands\n7100000 8\n10140000 8\n14100000 8\n";
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    RigctldServer receiverRadio;
    ASSERT_TRUE(StartRigctld(receiverRadio));
    const pid_t beacon = StartBeacon("--headless --ptt rig --schedule bands.txt --settle 1000");
    const pid_t sounder = Spawn(dir,
                                "'" SOUNDER_EXE "' --headless --dfe on --quit-after 30 --log rx.csv --rigctld " +
                                    receiverRadio.address() + " --schedule bands.txt --settle 1000",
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
        EXPECT_GE(utcMs - at.startMs, 1000) << line;
        EXPECT_EQ(std::atof(column("dial_frequency_hz").c_str()),
                  schedule.timeSlots[static_cast<std::size_t>(at.index)].frequencyHz)
            << line;
        if (column("measurement_state") == "tracking")
            ++trackingPerSlot[at.startMs];
    }
    EXPECT_GT(rowsRead, 150);
    EXPECT_GE(slotNotes, 4);
    // Every slot the run covered whole was measured (tracking) after its settling.
    int wholeSlots = 0;
    for (const auto& [start, tracking] : trackingPerSlot)
        wholeSlots += tracking >= 30 ? 1 : 0;
    EXPECT_GE(wholeSlots, 2);
}
