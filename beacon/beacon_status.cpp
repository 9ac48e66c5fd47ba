/*
 * Turns the transmitter's flags, the message boxes already shown and a wall clock into what the
 * window reports: a five-way state, the time on air, and name/value lines. UpdateBeaconStatus is
 * called again and again; BeaconStatus keeps its cursor into the shown boxes and the on-air
 * bookkeeping. UpdateBeaconRadioState, called after it, may then override the state with the
 * radio's condition.
 */
#include "beacon/beacon_status.h"

#include <cstdio>

#include "common/utc_time.h"

namespace {

BeaconState StateOf(const BeaconTransmitter& beacon, bool failed)
{
    // A closed device reads as Error rather than Off while a warning box's text is kept.
    if (!beacon.deviceOpen)
        return failed ? BeaconState::Error : BeaconState::Off;
    if (beacon.stopRequested)
        return BeaconState::Stopping;
    // The button reads "Turn Off" once the device has confirmed the open.
    return beacon.buttonText == "Turn Off" ? BeaconState::OnAir : BeaconState::Starting;
}

std::string Duration(std::int64_t ms)
{
    // For example, 3725000 ms gives "1:02:05"; hours do not wrap, so 30 hours shows as "30:00:00".
    const long long s = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace

const char* const START_UP_BOX_NOTE = "The box at start-up shows the message as sent: each block of 18 characters "
                                      "ends in 4 check digits, which the receiver's CRC switch compares.";

// A test clock, when set, replaces UTC now, so the durations shown are reproducible.
std::int64_t ReadStatusClock(const StatusClock& clock) { return clock.read ? clock.read(clock.context) : UtcNowMs(); }

void InitBeaconStatus(BeaconStatus& status) { status = BeaconStatus{}; }

void UpdateBeaconStatus(BeaconStatus& status, const BeaconTransmitter& beacon, const DesktopServices& services,
                        std::int64_t nowMs)
{
    // A warning box since the last look is a failure (open refused, output lost).
    for (; status.messagesSeen < services.shown.size(); ++status.messagesSeen)
        if (services.shown[status.messagesSeen].kind == MessageKind::Warning)
            status.errorText = services.shown[status.messagesSeen].text;
    const BeaconState state = StateOf(beacon, !status.errorText.empty());
    // The error text may have changed above even when the state did not.
    if (state == status.state)
        return;
    // Leaving OnAir banks the finished span: confirmed on at 10000 ms and off at 70000 ms adds
    // 60000.
    if (status.state == BeaconState::OnAir)
        status.earlierOnAirMs += nowMs - status.onAirSinceMs;
    if (state == BeaconState::OnAir) {
        status.onAirSinceMs = nowMs;
        status.errorText.clear();
    }
    status.state = state;
}

void UpdateBeaconRadioState(BeaconStatus& status, const BeaconRadio& radio, const BeaconTransmitter& beacon)
{
    // The radio's condition matters only while a radio is in use and the operator wants the beacon
    // on.
    if (!radio.active || !radio.wantOn)
        return;
    const RadioState& radioState = radio.watch.state;
    if (RigWanted(radio.options.rig) && radioState.everAnswered && !radioState.reachable) {
        // Lost while on: whatever the audio still does, the transmitter's state is not known.
        status.state = BeaconState::Error;
        status.errorText = "The radio stopped answering: " +
                           (radioState.lastError.empty() ? std::string("no reply") : radioState.lastError) +
                           "; on air again when it answers.";
        return;
    }
    // Audio is playing, so the transmitter's own state stands.
    if (beacon.deviceOpen)
        return;
    // A PTT failure is reported ahead of a missing rig connection; with no problem at all, the
    // radio is keying or waiting on the schedule.
    std::string problem = radio.ptt.lastError;
    if (problem.empty() && RigWanted(radio.options.rig) && !radio.rig.rig)
        problem = radio.rig.lastError.empty() ? "the radio is not connected" : radio.rig.lastError;
    if (problem.empty()) {
        status.state = BeaconState::Starting;
        return;
    }
    status.state = BeaconState::Error;
    status.errorText = "The radio does not transmit: " + problem + "; on air when it answers.";
}

std::int64_t TimeOnAirMs(const BeaconStatus& status, std::int64_t nowMs)
{
    // For example, 60000 ms banked plus 5000 ms in the current switch-on gives 65000.
    return status.earlierOnAirMs + (status.state == BeaconState::OnAir ? nowMs - status.onAirSinceMs : 0);
}

const char* BeaconStateName(BeaconState state)
{
    switch (state) {
    case BeaconState::Off: return "Off";
    case BeaconState::Starting: return "Starting";
    case BeaconState::OnAir: return "On air";
    case BeaconState::Stopping: return "Stopping";
    case BeaconState::Error: return "Error";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::vector<std::pair<std::string, std::string>> BeaconStatusLines(const BeaconStatus& status,
                                                                   const BeaconTransmitter& beacon,
                                                                   const std::string& deviceName, std::int64_t nowMs)
{
    std::vector<std::pair<std::string, std::string>> lines;
    lines.emplace_back("State", BeaconStateName(status.state));
    std::string onAir = Duration(TimeOnAirMs(status, nowMs)) + " since start-up";
    if (status.state == BeaconState::OnAir)
        onAir = Duration(nowMs - status.onAirSinceMs) + " now, " + onAir;
    lines.emplace_back("Time on air", onAir);
    lines.emplace_back("Device", deviceName.empty() ? "the sound server's default output" : deviceName);
    const std::string& text = beacon.settings.messageText;
    lines.emplace_back("Message", text.empty() ? "(none: line 3 of STANAG.SET is empty)" : "\"" + text + "\"");
    lines.emplace_back("Sent as", "\"" + beacon.blockString + "\"");
    return lines;
}
