// The sound-card backend when the sound server is missing or goes away. The
// sound library connects once per process, so CTest runs each case in its
// own process; run by hand, the second case in one process skips.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/audio_soundcard.h"
#include "beacon/beacon_transmitter.h"
#include "sounder/app/capture.h"
#include "sounder/app/live_capture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* LOST = "The connection to the sound server was lost.";

bool soundLibraryUsed = false;

void UseSoundLibraryOnce()
{
    if (soundLibraryUsed)
        GTEST_SKIP() << "the sound library is already connected in this process; run this case alone";
    soundLibraryUsed = true;
}

void RunEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Runs the event loop until `done` holds, up to `ceilingMs`: a ceiling only,
// generous for a loaded machine. Whether it holds.
template <typename Done> bool RunEventsUntil(Done done, int ceilingMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ceilingMs)
        RunEvents(20);
    return done();
}

}  // namespace

TEST(NoSoundServer, CaptureFindsNoDeviceAndTheBeaconStaysOff)
{
    UseSoundLibraryOnce();
    if (IsSkipped())
        return;
    const std::string nowhere = "unix:/nonexistent/sounder-" + std::to_string(::getpid());
    ::setenv("PULSE_SERVER", nowhere.c_str(), 1);

    AudioDevice microphone;
    InitSoundCardAudio(microphone);
    CaptureRing ring;
    DesktopServices services;
    services.headless = true;
    EXPECT_FALSE(StartCapture(ring, microphone, 9600, services));
    ASSERT_EQ(services.shown.size(), 1u);
    // The fixed text, then why.
    EXPECT_EQ(services.shown[0].text, "No suitable device found (" + std::string(NO_SOUND_SERVER_TEXT) + ")");
    StopCapture(ring, microphone);

    AudioDevice speaker;
    InitSoundCardAudio(speaker);
    DeliverAudioEventsOnGuiThread(speaker);
    BeaconTransmitter beacon;
    InitBeaconTransmitter(beacon, Settings{});
    HandleBeaconInit(beacon, services);
    HandlePowerButton(beacon, speaker, services);
    EXPECT_TRUE(RunEventsUntil([&] { return services.beeps > 0; }, 30000));
    EXPECT_EQ(beacon.buttonText, "Turn On");
    EXPECT_FALSE(beacon.deviceOpen);
    EXPECT_EQ(services.beeps, 1);
    EXPECT_EQ(services.shown.back().text,
              "Error opening waveform audio device! (" + std::string(NO_SOUND_SERVER_TEXT) + ")");
    EXPECT_TRUE(beacon.outputFailed);
}

// A private sound server in its own folder, stopped by the test (or at the
// end) with the project's scripts, as a user stops the real one.
class PrivateSoundServer {
public:
    PrivateSoundServer() : dir_(fs::temp_directory_path() / ("sounder-lost-" + std::to_string(::getpid())))
    {
        const std::string start = std::string(SOUND_SERVER_START) + " " + dir_.string() + " >/dev/null";
        started_ = std::system(start.c_str()) == 0;
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
    }
    ~PrivateSoundServer()
    {
        Stop();
        fs::remove_all(dir_);
    }
    bool Started() const { return started_; }
    bool Start()
    {
        const std::string start = std::string(SOUND_SERVER_START) + " " + dir_.string() + " >/dev/null";
        started_ = std::system(start.c_str()) == 0;
        return started_;
    }
    bool Stop()
    {
        if (!started_)
            return true;
        started_ = false;
        return std::system((std::string(SOUND_SERVER_STOP) + " " + dir_.string()).c_str()) == 0;
    }

private:
    fs::path dir_;
    bool started_ = false;
};

TEST(LostSoundServer, CaptureEndsTheWindowWithAClearMessage)
{
    UseSoundLibraryOnce();
    if (IsSkipped())
        return;
    PrivateSoundServer server;
    ASSERT_TRUE(server.Started()) << "cannot start a private sound server";

    AudioDevice microphone;
    InitSoundCardAudio(microphone);
    DeliverAudioEventsOnGuiThread(microphone);
    CaptureRing ring;
    DesktopServices services;
    services.headless = true;
    int filled = 0;
    CaptureOutcome last = CaptureOutcome::Continue;
    microphone.onEvent = [&](const AudioEvent& e) {
        last = HandleCaptureEvent(ring, microphone, services, e, [&](const unsigned char*, int) { ++filled; });
    };
    const bool started = StartCapture(ring, microphone, 9600, services);
    if (started)
        RunEventsUntil([&] { return filled > 0; }, 30000);
    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(started);
    EXPECT_GT(filled, 0) << "capture ran before the server went";
    RunEventsUntil([&] { return last == CaptureOutcome::EndWindow; }, 60000);
    EXPECT_EQ(last, CaptureOutcome::EndWindow);
    ASSERT_FALSE(services.shown.empty());
    EXPECT_EQ(services.shown.back().text, LOST);
    // The window's end stops capture from inside the event handling, as the program does.
    StopCapture(ring, microphone);
    RunEvents(200);
}

// The failed stream's release runs the toolkit's event loop; the handler
// must not be called again into a half-released device.
TEST(LostSoundServer, TheBeaconBeepsSaysSoSwitchesOffAndKeepsRunning)
{
    UseSoundLibraryOnce();
    if (IsSkipped())
        return;
    PrivateSoundServer server;
    ASSERT_TRUE(server.Started()) << "cannot start a private sound server";

    AudioDevice speaker;
    InitSoundCardAudio(speaker);
    DeliverAudioEventsOnGuiThread(speaker);
    BeaconTransmitter beacon;
    InitBeaconTransmitter(beacon, Settings{});
    DesktopServices services;
    services.headless = true;
    speaker.onEvent = [&](const AudioEvent& e) { HandleBeaconAudioEvent(beacon, speaker, services, e); };
    HandleBeaconInit(beacon, services);
    HandlePowerButton(beacon, speaker, services);
    // On until the first symbols have been played (the silence queued at switch-on came back).
    RunEventsUntil([&] { return beacon.symbolsSent > BUFFER_COUNT; }, 60000);
    ASSERT_EQ(beacon.buttonText, "Turn Off") << "the beacon was on before the server went";
    ASSERT_GT(beacon.symbolsSent, BUFFER_COUNT) << "buffers came back played";

    ASSERT_TRUE(server.Stop());
    RunEventsUntil([&] { return !beacon.deviceOpen; }, 60000);
    RunEvents(300);  // the deferred release and any late events
    EXPECT_FALSE(beacon.deviceOpen);
    EXPECT_EQ(beacon.buttonText, "Turn On");
    EXPECT_EQ(services.beeps, 1);
    ASSERT_FALSE(services.shown.empty());
    EXPECT_EQ(services.shown.back().text, LOST);
    EXPECT_EQ(services.shown.back().kind, MessageKind::Warning);

    // Still running: the button works, and says the device cannot be opened
    // because no server answers (each switch-on is a new connection).
    HandlePowerButton(beacon, speaker, services);
    EXPECT_TRUE(RunEventsUntil([&] { return services.beeps >= 2; }, 30000));
    EXPECT_FALSE(beacon.deviceOpen);
    EXPECT_EQ(services.beeps, 2);
    // The reason follows the fixed text.
    EXPECT_EQ(services.shown.back().text,
              "Error opening waveform audio device! (" + std::string(NO_SOUND_SERVER_TEXT) + ")");
    EXPECT_TRUE(beacon.outputFailed);
}

// After a restart of the sound server (away 5 s, "Turn On" pressed again 2 s
// after it is back, as a user would): the beacon plays again, on a new connection.
TEST(LostSoundServer, TheBeaconPlaysAgainWhenTheServerIsBack)
{
    UseSoundLibraryOnce();
    if (IsSkipped())
        return;
    PrivateSoundServer server;
    ASSERT_TRUE(server.Started()) << "cannot start a private sound server";
    AudioDevice speaker;
    InitSoundCardAudio(speaker);
    DeliverAudioEventsOnGuiThread(speaker);
    BeaconTransmitter beacon;
    InitBeaconTransmitter(beacon, Settings{});
    DesktopServices services;
    services.headless = true;
    speaker.onEvent = [&](const AudioEvent& e) { HandleBeaconAudioEvent(beacon, speaker, services, e); };
    HandleBeaconInit(beacon, services);
    HandlePowerButton(beacon, speaker, services);
    RunEventsUntil([&] { return beacon.symbolsSent > BUFFER_COUNT; }, 60000);
    ASSERT_GT(beacon.symbolsSent, BUFFER_COUNT);

    ASSERT_TRUE(server.Stop());
    RunEventsUntil([&] { return !beacon.deviceOpen; }, 60000);
    ASSERT_FALSE(beacon.deviceOpen);
    RunEvents(5000);
    ASSERT_TRUE(server.Start());
    RunEvents(2000);

    HandlePowerButton(beacon, speaker, services);
    RunEventsUntil([&] { return beacon.buttonText == "Turn Off" || !beacon.deviceOpen; }, 30000);
    EXPECT_TRUE(beacon.deviceOpen) << services.shown.back().text;
    EXPECT_EQ(beacon.buttonText, "Turn Off");
    // A second of symbols (2400) played back on the new connection.
    const std::int64_t before = beacon.symbolsSent;
    EXPECT_TRUE(RunEventsUntil([&] { return beacon.symbolsSent - before > 2400; }, 60000)) << "playing again";
    HandlePowerButton(beacon, speaker, services);  // off again, in order
    RunEventsUntil([&] { return !beacon.deviceOpen; }, 60000);
    EXPECT_FALSE(beacon.deviceOpen);
}

// Capture with --reconnect that lost buffers before the sound server went:
// the loss is told once; capture coming back on a fresh stream repeats none
// of it (the device's count runs on across the restart), however long after.
TEST(LostSoundServer, ResumedCaptureDoesNotRepeatTheLossItHasToldOf)
{
    UseSoundLibraryOnce();
    if (IsSkipped())
        return;
    PrivateSoundServer server;
    ASSERT_TRUE(server.Started()) << "cannot start a private sound server";

    QObject owner;
    LiveCapture capture;
    capture.reconnect = true;
    std::int64_t nowMs = 0;  // the notices' clock, moved by hand
    capture.noticeClockMs = [&nowMs] { return nowMs; };
    std::vector<std::string> told;
    capture.onCaptureStatus = [&told](const std::string& line) { told.push_back(line); };
    bool ended = false;
    int filled = 0;
    std::string failure;
    CaptureTarget target;
    target.owner = &owner;
    target.ended = [&ended] { return ended; };
    target.deliver = [&filled](const unsigned char*, int) { ++filled; };
    target.fail = [&failure](const std::string& text) { failure = text; };
    ReceiverState state;
    state.settings.sampleRate = 9600;
    std::string startFailure;
    ASSERT_TRUE(LiveCaptureStarter(capture, target, "")(state, startFailure)) << startFailure;
    ASSERT_TRUE(RunEventsUntil([&] { return filled > 2; }, 30000)) << "capture runs";

    // Processing falls behind for real: the event loop, which moves what the
    // server sent into the queued buffers, is held for longer than the eight
    // buffers last (0.85 s), so the backlog finds too few of them.
    for (int tries = 0; capture.overload.told == 0 && tries < 20; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        RunEventsUntil([&] { return capture.overload.told > 0; }, 3000);
    }
    const auto lossNotices = [&told] {
        return std::count_if(told.begin(), told.end(), [](const std::string& line) {
            return line.find("capture bytes lost") != std::string::npos;
        });
    };
    ASSERT_EQ(lossNotices(), 1) << "the loss is told";
    const std::int64_t lostWhenTold = capture.overload.told;
    ASSERT_GT(lostWhenTold, 0);

    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(RunEventsUntil([&] { return capture.waitingForServer; }, 60000)) << "the loss of the server";
    nowMs += 2 * COUNT_NOTICE_INTERVAL_MS;  // long past the notices' minute
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(RunEventsUntil([&] { return capture.reconnects == 1; }, 60000)) << failure;
    const int resumedAt = filled;
    EXPECT_TRUE(RunEventsUntil([&] { return filled > resumedAt + 10; }, 60000)) << "capture runs again";
    ended = true;
    StopCapture(capture.ring, capture.device);
    RunEventsUntil([&] { return !capture.device.open; }, 30000);

    std::string lines;
    for (const std::string& line : told)
        lines += line + "\n";
    EXPECT_NE(lines.find("Capture resumed."), std::string::npos) << lines;
    // A second notice only for bytes lost after the first (none, unless the machine stalled).
    if (capture.device.lostCaptureBytes == lostWhenTold)
        EXPECT_EQ(lossNotices(), 1) << lines;
    else
        EXPECT_EQ(lines.find(std::to_string(capture.device.lostCaptureBytes) + " capture bytes lost since"),
                  std::string::npos)
            << lines;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
