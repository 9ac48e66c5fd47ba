// The transmitter's on/off state machine against the scripted device: every
// state and the events that leave it, and the signal's continuity across
// switch-offs, checked against the plain one-pass rendering of the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio_test_double.h"
#include "beacon/beacon_recording.h"
#include "beacon/beacon_transmitter.h"

namespace {

// Wires a scripted audio device, headless desktop services and one transmitter together; the
// transmitter's audio events reach it only through Deliver, so each test drives the state machine
// one step at a time.
struct Bench {
    AudioDevice device;
    DesktopServices services;
    BeaconTransmitter beacon;
    std::vector<short> played;  // samples of every buffer returned as played

    // The default message matches the one Reference renders, so samples recorded from a default
    // bench can be compared with it sample for sample.
    explicit Bench(const std::string& message = "TEST")
    {
        InitTestDoubleAudio(device);
        services.headless = true;
        Settings settings;
        settings.messageText = message;
        InitBeaconTransmitter(beacon, settings);
        // The handler captures this, so a Bench must stay where it was built; a moved or copied
        // Bench would leave the device calling into the old object.
        device.onEvent = [this](const AudioEvent& e) { HandleBeaconAudioEvent(beacon, device, services, e); };
        // Runs after the event hook is set and touches no device call; the first test checks that
        // it shows exactly one report and leaves the call log empty.
        HandleBeaconInit(beacon, services);
    }
    void Press() { HandlePowerButton(beacon, device, services); }
    void Deliver() { AudioDeliverEvents(device); }
    // The device plays the oldest queued buffer; its samples are recorded.
    void PlayOne()
    {
        // The device's queue holds buffer indices, and the oldest is read. Only the first four
        // little-endian 16-bit samples are taken (one symbol per buffer): bytes 0x34, 0x12 give
        // 0x1234.
        const auto& bytes = beacon.sampleBuffers[static_cast<std::size_t>(device.queue.front())];
        for (int k = 0; k < 4; ++k)
            played.push_back(static_cast<short>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
        // The buffer is returned before Deliver, so the transmitter's handler sees it and can
        // refill and requeue it before the next PlayOne.
        TestDoubleReturnOldest(device);
        Deliver();
    }
    // Counts the device calls logged under a name such as "prepare", "queue", "reset" or "close".
    int Calls(const char* what) const { return TestDoubleCallCount(device, what); }
};

// Renders the one-pass stream with the rate, carrier and message the first test expects of a
// default Bench, and returns its first `samples` samples.
std::vector<short> Reference(std::int64_t samples)
{
    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.messageText = "TEST";
    const BeaconRecording r = RenderBeaconRecording(settings, samples);
    return {r.samples.begin(), r.samples.end()};
}

}  // namespace

TEST(BeaconTransmitter, InitialisationShowsTheBlocksBeforeAnythingElse)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // The block shown is the message padded to 18 characters, followed by four more; the empty
    // message is shown as 18 spaces.
    const Case cases[] = {
        {"", "                  1F01"},
        {"TEST", "TEST              8870"},
    };
    for (const Case& c : cases) {
        Bench bench(c.message);
        ASSERT_EQ(bench.services.shown.size(), 1u);
        EXPECT_EQ(bench.services.shown[0].text, c.shown);
        EXPECT_EQ(bench.services.shown[0].kind, MessageKind::Report);
        EXPECT_TRUE(bench.device.testDouble->calls.empty());
        EXPECT_EQ(bench.beacon.buttonText, "Turn On");
        EXPECT_EQ(bench.beacon.settings.sampleRate, 9600);
        EXPECT_EQ(bench.beacon.settings.carrierFrequency, 1800.0);
    }
}

TEST(BeaconTransmitter, SwitchOnOpensThenQueuesAllBuffersWhenConfirmed)
{
    Bench bench;
    bench.Press();
    // Opening: open, buffers prepared, nothing written, text unchanged.
    EXPECT_TRUE(bench.beacon.deviceOpen);
    EXPECT_EQ(bench.beacon.buttonText, "Turn On");
    EXPECT_EQ(bench.device.format.sampleRate, 9600);
    EXPECT_EQ(bench.device.format.channels, 1);
    EXPECT_EQ(bench.device.format.bitsPerSample, 16);
    // Opening prepares every buffer at once, but nothing is queued until the device's confirmation
    // arrives through Deliver.
    EXPECT_EQ(bench.Calls("prepare"), BUFFER_COUNT);
    EXPECT_EQ(bench.Calls("queue"), 0);
    bench.Deliver();
    // On: every buffer queued, in index order.
    EXPECT_EQ(bench.beacon.buttonText, "Turn Off");
    ASSERT_EQ(bench.device.queue.size(), static_cast<std::size_t>(BUFFER_COUNT));
    for (int i = 0; i < BUFFER_COUNT; ++i)
        ASSERT_EQ(bench.device.queue[static_cast<std::size_t>(i)], i);
    // Returned buffers get the next symbol and go straight back.
    for (int i = 0; i < 2 * BUFFER_COUNT + 7; ++i)
        bench.PlayOne();
    EXPECT_EQ(bench.device.queue.size(), static_cast<std::size_t>(BUFFER_COUNT));
    EXPECT_EQ(bench.played, Reference(static_cast<std::int64_t>(bench.played.size())))
        << "0.625 s of silence, then the stream sample for sample";
}

TEST(BeaconTransmitter, SwitchOffResetsAndTheFirstReturnedBufferCloses)
{
    Bench bench;
    bench.Press();
    bench.Deliver();
    for (int i = 0; i < 10; ++i)
        bench.PlayOne();
    bench.Press();  // On -> Stopping
    EXPECT_TRUE(bench.beacon.stopRequested);
    EXPECT_EQ(bench.Calls("reset"), 1);
    EXPECT_EQ(bench.beacon.buttonText, "Turn Off") << "unchanged until the close is confirmed";
    EXPECT_TRUE(bench.device.queue.empty());
    const int queuedBefore = bench.Calls("queue");
    bench.Deliver();  // 1500 returned buffers, then Closed
    EXPECT_EQ(bench.Calls("queue"), queuedBefore) << "nothing is re-queued while stopping";
    // The first 1499 closes are refused while buffers remain; in this scripted device the last
    // one, with the queue empty, succeeds.
    EXPECT_EQ(bench.Calls("close"), BUFFER_COUNT) << "every returned buffer tries to close";
    EXPECT_FALSE(bench.device.open);
    // The second delivery carries the close confirmation, and only then are the buffers unprepared
    // and the button reset.
    bench.Deliver();
    EXPECT_FALSE(bench.beacon.deviceOpen);
    EXPECT_EQ(bench.beacon.buttonText, "Turn On");
    EXPECT_EQ(bench.Calls("unprepare"), BUFFER_COUNT);
    EXPECT_FALSE(bench.beacon.windowEnded);
}

TEST(BeaconTransmitter, PressingAgainBeforeTheOpenIsConfirmedPlaysOutThenCloses)
{
    Bench bench;
    bench.Press();  // Opening
    // Stopping before the confirmation resets a device with nothing queued yet, so the
    // confirmation that follows still queues all buffers.
    bench.Press();  // stop while nothing is queued
    EXPECT_TRUE(bench.beacon.stopRequested);
    EXPECT_EQ(bench.Calls("reset"), 1);
    bench.Deliver();  // the confirmation still arrives
    EXPECT_EQ(bench.beacon.buttonText, "Turn Off");
    EXPECT_EQ(bench.device.queue.size(), static_cast<std::size_t>(BUFFER_COUNT));
    for (int i = 0; i < BUFFER_COUNT - 1; ++i) {
        bench.PlayOne();
        ASSERT_TRUE(bench.device.open) << "close refused while buffers remain queued (" << i << ")";
    }
    bench.PlayOne();  // the last one back: its close succeeds
    EXPECT_FALSE(bench.device.open);
    EXPECT_EQ(bench.Calls("close"), BUFFER_COUNT);
    bench.Deliver();
    EXPECT_EQ(bench.beacon.buttonText, "Turn On");
    EXPECT_FALSE(bench.beacon.deviceOpen);
    // Only the silent first fill is played: 1500 buffers of four zero samples. A stop request
    // suppresses every refill.
    EXPECT_EQ(bench.played, std::vector<short>(4 * BUFFER_COUNT, 0));
}

TEST(BeaconTransmitter, ButtonAndCloseWhileStoppingResetAgain)
{
    Bench bench;
    bench.Press();
    bench.Deliver();
    bench.Press();                                         // Stopping
    bench.Press();                                         // resets again
    HandleBeaconCloseRequest(bench.beacon, bench.device);  // sets exitRequested, resets again
    // One reset from the switch-off, one from the repeated press and one from the close request;
    // none of them ends the window while the device is open.
    EXPECT_EQ(bench.Calls("reset"), 3);
    EXPECT_TRUE(bench.beacon.exitRequested);
    EXPECT_FALSE(bench.beacon.windowEnded);
    // The first delivery returns the buffers and closes the device; the second confirms the close,
    // which ends the window because exitRequested is set.
    bench.Deliver();
    bench.Deliver();
    EXPECT_TRUE(bench.beacon.windowEnded);
    EXPECT_EQ(bench.beacon.buttonText, "Turn On");
}

TEST(BeaconTransmitter, CloseRequestWaitsForTheDeviceOnlyWhenItIsOpen)
{
    struct Case {
        const char* state;
        int presses;
        bool confirm;
        bool endsAtOnce;
    };
    const Case cases[] = {
        {"Off", 0, false, true},
        {"Opening", 1, false, false},
        {"On", 1, true, false},
    };
    for (const Case& c : cases) {
        Bench bench;
        for (int i = 0; i < c.presses; ++i)
            bench.Press();
        if (c.confirm)
            bench.Deliver();
        HandleBeaconCloseRequest(bench.beacon, bench.device);
        EXPECT_EQ(bench.beacon.windowEnded, c.endsAtOnce) << c.state;
        if (c.endsAtOnce)
            continue;
        EXPECT_TRUE(bench.beacon.stopRequested) << c.state;
        EXPECT_TRUE(bench.beacon.exitRequested) << c.state;
        // Bounded to four rounds so that a state that never ends fails the check below instead of
        // hanging. The queue is drained first because the close is refused while buffers remain.
        for (int round = 0; round < 4 && !bench.beacon.windowEnded; ++round) {
            if (!bench.device.queue.empty())
                while (!bench.device.queue.empty())
                    bench.PlayOne();
            bench.Deliver();
        }
        EXPECT_TRUE(bench.beacon.windowEnded) << c.state;
        EXPECT_FALSE(bench.device.open) << c.state;
    }
}

TEST(BeaconTransmitter, AFailingOpenBeepsWarnsAndStaysOff)
{
    Bench bench;
    // Only the first open fails, so the later switch-on succeeds.
    ScriptTestDoubleFailure(bench.device, "open", 1, AUDIO_NO_DEVICE);
    bench.Press();
    EXPECT_FALSE(bench.beacon.deviceOpen);
    EXPECT_EQ(bench.beacon.buttonText, "Turn On");
    EXPECT_EQ(bench.services.beeps, 1);
    // Entry 0 is the block report from initialisation; the failure adds the second.
    ASSERT_EQ(bench.services.shown.size(), 2u);
    EXPECT_EQ(bench.services.shown[1].text, "Error opening waveform audio device!");
    EXPECT_EQ(bench.services.shown[1].caption, "STANAG 4285");
    EXPECT_EQ(bench.services.shown[1].kind, MessageKind::Warning);
    EXPECT_EQ(bench.Calls("prepare"), 0);
    bench.Deliver();
    EXPECT_EQ(bench.beacon.buttonText, "Turn On");
    // The operator may try again.
    bench.Press();
    bench.Deliver();
    EXPECT_EQ(bench.beacon.buttonText, "Turn Off");
    // A close request while Off after the failure ends at once.
    Bench other;
    ScriptTestDoubleFailure(other.device, "open", 1, AUDIO_NO_DEVICE);
    other.Press();
    HandleBeaconCloseRequest(other.beacon, other.device);
    EXPECT_TRUE(other.beacon.windowEnded);
}

TEST(BeaconTransmitter, SignalCarriesOnAcrossASwitchOff)
{
    constexpr int FIRST_RUN = 2000;  // buffers played before switching off
    Bench bench;
    bench.Press();
    bench.Deliver();
    for (int i = 0; i < FIRST_RUN; ++i)
        bench.PlayOne();
    // The press resets, the first delivery returns every buffer and closes, and the second
    // confirms the close.
    bench.Press();
    bench.Deliver();
    bench.Deliver();
    ASSERT_EQ(bench.beacon.buttonText, "Turn On");
    // Holds 2000 buffers of four samples, 8000 in all. Buffers returned by the reset are never
    // played and are not recorded.
    const std::size_t firstRunSamples = bench.played.size();

    bench.Press();
    bench.Deliver();
    for (int i = 0; i < BUFFER_COUNT + 300; ++i)
        bench.PlayOne();

    // Symbol s went into buffer s mod 1500; symbol s is samples 6000 + 4s of the one-pass stream.
    const std::vector<short> ref = Reference(4 * (BUFFER_COUNT + FIRST_RUN + 300 + BUFFER_COUNT));
    // Skips the 6000 silent samples of the first fill: symbol(0, 0) is ref[6000].
    auto symbol = [&](int s, int k) { return ref[static_cast<std::size_t>(4 * BUFFER_COUNT + 4 * s + k)]; };
    std::vector<short> expected;
    for (int b = 0; b < BUFFER_COUNT; ++b) {
        // Return i writes symbol i into buffer i mod 1500. Buffer 0 last held symbol 0 + 1500 ×
        // (1999 / 1500) = 1500, buffer 499 held 1999, and buffer 500 held 500 (1499 / 1500 = 0).
        const int last = b + BUFFER_COUNT * ((FIRST_RUN - 1 - b) / BUFFER_COUNT);  // last symbol written into b
        for (int k = 0; k < 4; ++k)
            expected.push_back(symbol(last, k));
    }
    for (int s = FIRST_RUN; s < FIRST_RUN + 300; ++s)
        for (int k = 0; k < 4; ++k)
            expected.push_back(symbol(s, k));
    // Switching on again requeues the buffers as they stand, without refilling them, so the 1800
    // played buffers are 1500 replays and then symbols 2000 to 2299.
    const std::vector<short> secondRun(bench.played.begin() + static_cast<long>(firstRunSamples), bench.played.end());
    EXPECT_EQ(secondRun, expected) << "the buffers replay what they last held, then the stream continues";
}
