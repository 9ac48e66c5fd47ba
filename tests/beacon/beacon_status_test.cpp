// The beacon window's status, driven by the transmitter's own handlers on the
// test double with a clock of the test's choosing: states, time on air over
// several switch-ons, a failure's text kept until the output is on again.
#include <gtest/gtest.h>

#include "platform/audio_test_double.h"
#include "beacon/beacon_status.h"

namespace {

struct StatusBench {
    BeaconTransmitter beacon;
    AudioDevice device;
    DesktopServices services;
    BeaconStatus status;
    std::int64_t now = 1797129900000;  // [ms] 2026-12-13T02:45:00Z

    StatusBench()
    {
        InitTestDoubleAudio(device);
        services.headless = true;
        services.silent = true;
        Settings settings;
        settings.messageText = "G4ABC";
        InitBeaconTransmitter(beacon, settings);
        HandleBeaconInit(beacon, services);
        InitBeaconStatus(status);
        device.onEvent = [this](const AudioEvent& event) { HandleBeaconAudioEvent(beacon, device, services, event); };
    }
    void Update() { UpdateBeaconStatus(status, beacon, services, now); }
    // Events the test double has posted, handled in order.
    void Deliver()
    {
        while (AudioDeliverEvents(device) > 0) {
        }
        Update();
    }
};

}  // namespace

TEST(BeaconStatus, StatesAndTimeOnAirOverTwoSwitchOns)
{
    StatusBench b;
    b.Update();
    EXPECT_EQ(b.status.state, BeaconState::Off);
    HandlePowerButton(b.beacon, b.device, b.services);
    b.Update();
    EXPECT_EQ(b.status.state, BeaconState::Starting) << "open, not yet confirmed";
    b.Deliver();
    EXPECT_EQ(b.status.state, BeaconState::OnAir);
    b.now += 90000;
    EXPECT_EQ(TimeOnAirMs(b.status, b.now), 90000);
    HandlePowerButton(b.beacon, b.device, b.services);
    b.Update();
    EXPECT_EQ(b.status.state, BeaconState::Stopping);
    b.now += 500;
    b.Deliver();
    EXPECT_EQ(b.status.state, BeaconState::Off);
    EXPECT_EQ(TimeOnAirMs(b.status, b.now), 90000) << "on air until the switch-off";
    b.now += 3600000;  // off for an hour: not on air
    HandlePowerButton(b.beacon, b.device, b.services);
    b.Deliver();
    b.now += 10000;
    EXPECT_EQ(TimeOnAirMs(b.status, b.now), 100000);
    const auto lines = BeaconStatusLines(b.status, b.beacon, "", b.now);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].second, "On air");
    EXPECT_EQ(lines[1].second, "0:00:10 now, 0:01:40 since start-up");
    EXPECT_EQ(lines[2].second, "the sound server's default output");
    EXPECT_EQ(lines[3].second, "\"G4ABC\"");
    EXPECT_EQ(lines[4].second.substr(0, 19), "\"G4ABC" + std::string(13, ' '));
    EXPECT_EQ(lines[4].second.size(), 24u) << "18 characters and 4 check digits, quoted";
}

TEST(BeaconStatus, AFailureIsShownUntilTheOutputIsOnAgain)
{
    StatusBench b;
    ScriptTestDoubleFailure(b.device, "open", 1, AUDIO_NO_DEVICE);
    HandlePowerButton(b.beacon, b.device, b.services);
    b.Update();
    EXPECT_EQ(b.status.state, BeaconState::Error);
    EXPECT_EQ(b.status.errorText.rfind("Error opening waveform audio device!", 0), 0u) << b.status.errorText;
    HandlePowerButton(b.beacon, b.device, b.services);  // tried again, and this time it opens
    b.Update();
    EXPECT_EQ(b.status.state, BeaconState::Starting);
    EXPECT_FALSE(b.status.errorText.empty()) << "kept until the output is confirmed";
    b.Deliver();
    EXPECT_EQ(b.status.state, BeaconState::OnAir);
    EXPECT_TRUE(b.status.errorText.empty());
    // The output lost while on air.
    AudioPostError(b.device, "The connection to the sound server was lost.");
    b.Deliver();
    EXPECT_EQ(b.status.state, BeaconState::Error);
    EXPECT_EQ(b.status.errorText, "The connection to the sound server was lost.");
    EXPECT_EQ(BeaconStatusLines(b.status, b.beacon, "alsa_output.usb", b.now)[2].second, "alsa_output.usb");
}
