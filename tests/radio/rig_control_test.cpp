// The radio through the radio-control library: its dummy radio directly, and
// through a real rigctld on the loopback address, as programs sharing one radio use it.
#include <gtest/gtest.h>

#include "radio/rig_control.h"
#include "rigctld_server.h"

namespace {

// Each test gets its own rigctld, started before it and stopped after it; if the daemon cannot be
// started the test fails at once.
class RigctldFixture : public ::testing::Test {
protected:
    RigctldServer server;
    void SetUp() override { ASSERT_TRUE(StartRigctld(server)) << "rigctld did not start (package libhamlib-utils)"; }
    void TearDown() override { StopRigctld(server); }
};

}  // namespace

TEST(RigControl, TheDummyRadioTunesAndKeys)
{
    RigControl rig;
    rig.settings.model = 1;
    rig.settings.ptt = PttMethod::Rig;
    // Model 1 opens with no port or speed set, and the name it gives includes the model number.
    ASSERT_TRUE(OpenRig(rig)) << rig.lastError;
    EXPECT_NE(rig.name.find("model 1 (Hamlib Dummy)"), std::string::npos) << rig.name;
    double hz = 0;
    ASSERT_TRUE(SetRigFrequency(rig, 14'100'000, "USB")) << rig.lastError;
    ASSERT_TRUE(ReadRigFrequency(rig, hz)) << rig.lastError;
    EXPECT_EQ(hz, 14'100'000);
    bool transmit = false;
    ASSERT_TRUE(SetRigPtt(rig, true)) << rig.lastError;
    ASSERT_TRUE(ReadRigPtt(rig, transmit));
    EXPECT_TRUE(transmit);
    ASSERT_TRUE(SetRigPtt(rig, false));
    ASSERT_TRUE(ReadRigPtt(rig, transmit));
    EXPECT_FALSE(transmit);
    // An unknown mode makes tuning fail, and the error names the mode.
    EXPECT_FALSE(SetRigFrequency(rig, 7'100'000, "NOSUCHMODE"));
    EXPECT_NE(rig.lastError.find("the mode 'NOSUCHMODE'"), std::string::npos) << rig.lastError;
    CloseRig(rig);
}

TEST_F(RigctldFixture, ASharedRadioIsTunedAndKeyedThroughTheDaemon)
{
    RigControl rig;
    rig.settings.rigctld = server.address();
    rig.settings.ptt = PttMethod::Rig;
    ASSERT_TRUE(OpenRigOnDaemon(rig)) << rig.lastError;
    EXPECT_EQ(rig.name, "rigctld at " + server.address());
    // A second program on the same daemon sees what the first set.
    RigControl other;
    other.settings.rigctld = server.address();
    other.settings.ptt = PttMethod::Rig;
    ASSERT_TRUE(OpenRigOnDaemon(other)) << other.lastError;
    for (double hz : {3'600'000.0, 7'100'000.0, 28'200'000.0}) {
        ASSERT_TRUE(SetRigFrequency(rig, hz, "")) << rig.lastError;
        double read = 0;
        ASSERT_TRUE(ReadRigFrequency(other, read)) << other.lastError;
        EXPECT_EQ(read, hz);
    }
    bool transmit = false;
    ASSERT_TRUE(SetRigPtt(rig, true)) << rig.lastError;
    ASSERT_TRUE(ReadRigPtt(other, transmit));
    EXPECT_TRUE(transmit);
    ASSERT_TRUE(SetRigPtt(rig, false));
    ASSERT_TRUE(ReadRigPtt(other, transmit));
    EXPECT_FALSE(transmit);
    CloseRig(rig);
    CloseRig(other);
}

// The daemon goes away and comes back: a command fails with the radio's
// name, the connection is closed, and the next attempt after the retry
// time connects again.
TEST_F(RigctldFixture, ALostDaemonIsNamedAndReconnected)
{
    RigControl rig;
    rig.settings.rigctld = server.address();
    ASSERT_TRUE(OpenRigOnDaemon(rig)) << rig.lastError;
    // The port is kept so the restart can listen on it again and the rig's saved address still
    // reaches it.
    const int port = server.port;
    StopRigctld(server);
    EXPECT_FALSE(SetRigFrequency(rig, 7'100'000, ""));
    // The error begins with the radio's name and the action that failed.
    EXPECT_EQ(rig.lastError.rfind("rigctld at 127.0.0.1:" + std::to_string(port) + ": cannot tune to 7100000 Hz", 0),
              0u)
        << rig.lastError;
    // The attempt at time 0.0 fails while the daemon is down, and it starts the retry wait.
    EXPECT_FALSE(EnsureRigOpen(rig, 0.0));  // still away
    EXPECT_NE(rig.lastError.find("cannot connect"), std::string::npos) << rig.lastError;
    // At 1.0 s the retry time has not passed, so nothing is tried and the call fails.
    EXPECT_FALSE(EnsureRigOpen(rig, 1.0));  // before the retry time: not tried
    server.port = port;
    // The daemon is started again by hand with the dummy model, on the loopback address and the
    // same port; the child exits with 127 if rigctld cannot be run.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string p = std::to_string(port);
        ::execlp("rigctld", "rigctld", "-m", "1", "-T", "127.0.0.1", "-t", p.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    server.pid = pid;
    // Waits at most 600 × 50 ms = 30 s for the port to answer.
    for (int tries = 0; tries < 600 && !LoopbackPortAnswers(port); ++tries)  // 30 s at most
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // RIG_RETRY_SECONDS after the failed attempt the retry is due, so this call connects again.
    EXPECT_TRUE(EnsureRigOpen(rig, RIG_RETRY_SECONDS)) << rig.lastError;
    EXPECT_TRUE(SetRigFrequency(rig, 7'100'000, "")) << rig.lastError;
    CloseRig(rig);
}

TEST(RigControl, FailuresNameTheRadioAndPort)
{
    RigSettings noSuchModel, noSuchLine, noDaemon;
    noSuchModel.model = 999999;
    // An RTS line alone makes OpenRig try to open that line, even with no model set.
    noSuchLine.ptt = PttMethod::Rts;
    noSuchLine.pttPort = "/nonexistent/ttyUSB7";
    // A free loopback port has nothing listening, so connecting to it fails.
    noDaemon.rigctld = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        RigSettings settings;
        std::string error;
    } cases[] = {
        {noSuchModel, "model 999999: the radio-control library has no such model (see --list-rigs)"},
        {noSuchLine, "the PTT line /nonexistent/ttyUSB7: cannot connect"},
        {noDaemon, "rigctld at " + noDaemon.rigctld + ": cannot connect"},
    };
    for (const Case& c : cases) {
        RigControl rig;
        rig.settings = c.settings;
        EXPECT_FALSE(OpenRig(rig));
        EXPECT_EQ(rig.lastError.rfind(c.error, 0), 0u) << rig.lastError;
        // Each error must fit on one line.
        EXPECT_EQ(rig.lastError.find('\n'), std::string::npos) << rig.lastError;
    }
}

TEST(RigControl, ModelsAreListedAndPttMethodsParsed)
{
    const std::string list = ListRigModels();
    // Each listing line has the model number right-aligned in six columns, then maker and model in
    // fixed columns.
    EXPECT_NE(list.find("     1  Hamlib               Dummy"), std::string::npos);
    EXPECT_NE(list.find("     2  Hamlib               NET rigctl"), std::string::npos);
    PttMethod method = PttMethod::Vox;
    for (const char* name : {"vox", "rig", "rts", "dtr"}) {
        ASSERT_TRUE(ParsePttMethod(name, method)) << name;
        EXPECT_STREQ(PttMethodName(method), name);
    }
    // Names are case-sensitive: 'RTS' is refused.
    EXPECT_FALSE(ParsePttMethod("RTS", method));
    // Default settings want no radio; a PTT line with a port is enough to want one.
    EXPECT_FALSE(RigWanted(RigSettings{}));
    RigSettings line;
    line.ptt = PttMethod::Dtr;
    line.pttPort = "/dev/ttyS0";
    EXPECT_TRUE(RigWanted(line));
}
