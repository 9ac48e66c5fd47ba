// The beacon on a radio, against the scripted sound device and the radio-
// control library's dummy radio, with made-up clocks: keyed before the
// audio opens, released after it has closed and played out, the transmit
// limit, and a schedule's slots (stop, retune, settle, fresh frame).
#include <gtest/gtest.h>

#include "platform/audio_test_double.h"
#include "beacon/beacon_radio.h"

namespace {

constexpr std::int64_t MIDNIGHT = 1'797'120'000'000;  // 2026-12-13T00:00:00Z

struct RadioBench {
    AudioDevice device;
    DesktopServices services;
    BeaconTransmitter beacon;
    BeaconRadio radio;
    double mono = 100.0;
    std::int64_t utc = MIDNIGHT + 5'000;

    explicit RadioBench(const std::vector<std::string>& words)
    {
        InitTestDoubleAudio(device);
        services.headless = true;
        Settings settings;
        settings.messageText = "TEST";
        InitBeaconTransmitter(beacon, settings);
        device.onEvent = [this](const AudioEvent& e) {
            HandleBeaconAudioEvent(beacon, device, services, e);
            BeaconRadioAudioEvent(radio, beacon, e, mono);
        };
        HandleBeaconInit(beacon, services);
        RadioOptions options;
        std::string error;
        for (std::size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(ParseRadioOption(words, i, options, true, error), RadioOption::Taken) << error;
        EXPECT_TRUE(InitBeaconRadio(radio, options, error)) << error;
        SetBeaconOutputLatency(radio, 0.25);
        OpenBeaconRadio(radio, mono);
    }
    ~RadioBench() { CloseBeaconRadio(radio); }
    // Time passes in ticks of 50 ms; the device confirms what it is asked.
    void Run(double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            mono += 0.05;
            utc += 50;
            BeaconRadioTick(radio, beacon, device, services, mono, utc);
            AudioDeliverEvents(device);
        }
    }
    bool Keyed()
    {
        bool transmit = false;
        EXPECT_TRUE(ReadRigPtt(radio.rig, transmit)) << radio.rig.lastError;
        return transmit;
    }
    // After a reset every queued buffer comes back, then the device closes.
    void Drain()
    {
        AudioDeliverEvents(device);
        AudioDeliverEvents(device);
    }
};

}  // namespace

TEST(BeaconRadio, KeyedBeforeTheAudioOpensAndReleasedAfterItHasPlayedOut)
{
    RadioBench b({"--rig", "1", "--ptt", "rig", "--ptt-lead", "200", "--ptt-tail", "100"});
    BeaconRadioPowerButton(b.radio, b.beacon, b.device, b.services);
    EXPECT_EQ(b.beacon.buttonText, "Turn Off");
    b.Run(0.1);
    EXPECT_TRUE(b.Keyed());
    EXPECT_EQ(TestDoubleCallCount(b.device, "open"), 0);  // the radio is still switching over
    b.Run(0.2);
    EXPECT_EQ(TestDoubleCallCount(b.device, "open"), 1);
    EXPECT_TRUE(b.beacon.deviceOpen);
    EXPECT_EQ(b.radio.status, "PTT on (rig), dial 145000000 Hz");  // the dummy radio's dial, read back

    BeaconRadioPowerButton(b.radio, b.beacon, b.device, b.services);
    b.Drain();  // reset: the queued buffers come back and the device closes
    EXPECT_FALSE(b.beacon.deviceOpen);
    b.Run(0.3);  // latency 0.25 s + tail 0.1 s not yet over
    EXPECT_TRUE(b.Keyed());
    b.Run(0.1);
    EXPECT_FALSE(b.Keyed());
    EXPECT_EQ(b.beacon.buttonText, "Turn On");
    EXPECT_EQ(b.radio.status, "PTT off (rig), dial 145000000 Hz");
}

TEST(BeaconRadio, TheTransmitLimitTurnsTheBeaconOff)
{
    RadioBench b({"--rig", "1", "--ptt", "rig", "--tx-limit", "0.05"});  // 3 s
    BeaconRadioPowerButton(b.radio, b.beacon, b.device, b.services);
    b.Run(2.9);
    EXPECT_TRUE(b.beacon.deviceOpen);
    b.Run(0.2);
    EXPECT_NE(b.radio.notice.find("the transmit limit of 0.05"), std::string::npos) << b.radio.notice;
    b.Drain();
    b.Run(1.0);
    EXPECT_FALSE(b.beacon.deviceOpen);
    EXPECT_FALSE(b.Keyed());
    EXPECT_EQ(b.beacon.buttonText, "Turn On");
    b.Run(5.0);  // and it stays off
    EXPECT_EQ(TestDoubleCallCount(b.device, "open"), 1);
}

// A sound card that cannot be opened: nothing plays, so nothing stays keyed.
TEST(BeaconRadio, ARefusedSoundCardReleasesAtOnce)
{
    RadioBench b({"--rig", "1", "--ptt", "rig"});
    ScriptTestDoubleFailure(b.device, "open", 1, AUDIO_NO_DEVICE);
    BeaconRadioPowerButton(b.radio, b.beacon, b.device, b.services);
    b.Run(0.3);
    EXPECT_TRUE(b.beacon.outputFailed);
    EXPECT_FALSE(b.Keyed());
}

TEST(BeaconRadio, EachSlotStopsRetunesSettlesAndStartsAFreshFrame)
{
    const std::string path = ::testing::TempDir() + "/beacon_radio_schedule.txt";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("7100000 10\n14100000 10\n", f);
        std::fclose(f);
    }
    RadioBench b({"--rig", "1", "--ptt", "rig", "--schedule", path, "--settle", "1000", "--ptt-lead", "100"});
    BeaconRadioPowerButton(b.radio, b.beacon, b.device, b.services);
    b.Run(0.5);  // the start (5 s into slot 1): tuned, settling
    double hz = 0;
    ASSERT_TRUE(ReadRigFrequency(b.radio.rig, hz));
    EXPECT_EQ(hz, 7'100'000);
    EXPECT_FALSE(b.Keyed());
    b.Run(1.0);
    EXPECT_TRUE(b.beacon.deviceOpen);
    EXPECT_TRUE(b.Keyed());
    // Symbols go out until the boundary at 10 s.
    for (int i = 0; i < 50; ++i) {
        TestDoubleReturnOldest(b.device);
        AudioDeliverEvents(b.device);
    }
    EXPECT_GT(b.beacon.symbolsSent, 0);
    b.Run(3.0);  // to 9.5 s
    EXPECT_TRUE(b.beacon.deviceOpen);
    b.Run(0.55);  // past 10 s: the audio stops before the radio is touched
    ASSERT_TRUE(ReadRigFrequency(b.radio.rig, hz));
    EXPECT_EQ(hz, 7'100'000);
    b.Drain();
    b.Run(0.5);  // released after latency and tail, then retuned
    EXPECT_FALSE(b.Keyed());
    ASSERT_TRUE(ReadRigFrequency(b.radio.rig, hz));
    EXPECT_EQ(hz, 14'100'000);
    EXPECT_EQ(b.beacon.stream.frameCounter, 0);  // a fresh frame
    EXPECT_EQ(b.beacon.stream.dataCounter, 0);
    EXPECT_EQ(b.beacon.buttonText, "Turn Off");  // still on, between slots
    b.Run(1.2);
    EXPECT_TRUE(b.beacon.deviceOpen);
    EXPECT_TRUE(b.Keyed());
    EXPECT_EQ(TestDoubleCallCount(b.device, "open"), 2);
}

// No radio option: the button is the transmitter's own, as without a radio.
TEST(BeaconRadio, WithoutRadioOptionsThePowerButtonIsTheTransmittersOwn)
{
    RadioBench b({});
    EXPECT_FALSE(b.radio.active);
    BeaconRadioPowerButton(b.radio, b.beacon, b.device, b.services);
    EXPECT_EQ(TestDoubleCallCount(b.device, "open"), 1);
}
