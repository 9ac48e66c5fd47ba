#include "beacon/beacon_radio.h"

#include <algorithm>
#include <cstdio>

namespace {

// PulseAudio's default playback latency, until the stream reports its own.
constexpr double DEFAULT_OUTPUT_LATENCY_SECONDS = 0.2;

void Notice(BeaconRadio& radio, const std::string& line)
{
    if (line.empty())
        return;
    radio.notice += (radio.notice.empty() ? "" : "\n") + line;
}

// A failure is said once until the radio has answered again.
void NoticeFailure(BeaconRadio& radio, const std::string& line)
{
    if (FirstSaying(radio.watch, line))
        Notice(radio, line);
}

// The transmitter cannot be keyed or released without the radio (a serial
// PTT line is driven through it too).
bool CanKey(const BeaconRadio& radio) { return radio.options.rig.ptt == PttMethod::Vox || radio.rig.rig; }

// The button says what pressing it does: off while the operator wants the
// beacon on, also between the slots of a schedule.
void UpdateButton(const BeaconRadio& radio, BeaconTransmitter& beacon)
{
    if (radio.wantOn)
        beacon.buttonText = "Turn Off";
    else if (!beacon.deviceOpen)
        beacon.buttonText = "Turn On";
}

// The Radio line says what the radio answers (its watch's state): the dial
// it reads back, and no keying or dial it cannot vouch for while it is away.
void UpdateStatus(BeaconRadio& radio)
{
    const RadioState& state = radio.watch.state;
    const bool away = RigWanted(radio.options.rig) && (!state.reachable || !radio.rig.rig);
    if (away && radio.ptt.keyed && radio.options.rig.ptt != PttMethod::Vox)
        radio.status = std::string("PTT unknown (") + PttMethodName(radio.options.rig.ptt) + ")";  // keyed when lost
    else
        radio.status = PttStateText(radio.ptt, radio.options.rig.ptt);
    // Without a radio to ask, the schedule's dial is the only one known.
    const double dialHz = !RigWanted(radio.options.rig) ? radio.follower.dialHz : away ? 0.0 : state.dialHz;
    if (dialHz > 0) {
        char dial[48];
        std::snprintf(dial, sizeof dial, ", dial %.0f Hz", dialHz);
        radio.status += dial;
    }
    if (away)
        radio.status += state.everAnswered ? ", radio not answering" : ", radio not connected";
}

// A slot boundary, or the first slot: the transmitter must be idle (audio
// closed, PTT released) before the radio is retuned.
bool SlotChanged(const BeaconRadio& radio, std::int64_t utcMs)
{
    if (!radio.scheduled)
        return false;
    const SlotAt at = ScheduleSlotAt(radio.follower.schedule, utcMs);
    return at.startMs != radio.follower.slotStartMs || radio.follower.slot < 0;
}

// The next transmission starts a frame afresh, after silence: what the
// buffers held belongs to the last slot.
void RestartFromFreshFrame(BeaconTransmitter& beacon)
{
    InitWaveform(beacon.waveform, beacon.settings.sampleRate, beacon.settings.carrierFrequency);
    InitSymbolStream(beacon.stream, beacon.settings.messageText);
    for (auto& buffer : beacon.sampleBuffers)
        buffer.fill(0);
}

void StopAudio(BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services)
{
    if (beacon.deviceOpen && !beacon.stopRequested)
        HandlePowerButton(beacon, device, services);
}

// Keys when on, idle and settled; the audio opens when the lead is over.
void KeyWhenReady(BeaconRadio& radio, BeaconTransmitter& beacon, double monoSeconds, std::int64_t utcMs)
{
    if (!radio.wantOn || beacon.deviceOpen || radio.ptt.phase != PttPhase::Released)
        return;
    if (SlotChanged(radio, utcMs) || (radio.scheduled && ScheduleSettling(radio.follower, utcMs)))
        return;  // the radio is to be retuned first, or is still settling
    if (!CanKey(radio))
        return;  // said when it was lost; keyed as soon as it answers
    if (!KeyForTransmit(radio.ptt, radio.rig, monoSeconds))
        NoticeFailure(radio, "the beacon does not transmit: " + radio.ptt.lastError);
}

// The radio's watch: a loss stops the audio (the transmitter's state is not
// known any more), a radio back is retuned to its slot at once.
void WatchBeaconRadio(BeaconRadio& radio, BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services,
                      double monoSeconds)
{
    switch (WatchRadio(radio.watch, radio.rig, monoSeconds)) {
    case RadioChange::Lost:
        NoticeFailure(radio, radio.watch.state.lastError +
                                 "; the beacon does not transmit until it answers (tried "
                                 "again every " +
                                 std::to_string(static_cast<int>(RIG_RETRY_SECONDS)) + " s)");
        StopAudio(beacon, device, services);
        if (radio.ptt.phase != PttPhase::Released)
            ReleaseNow(radio.ptt, radio.rig);
        break;
    case RadioChange::Back:
        Notice(radio, radio.rig.name + ": connected");
        if (radio.scheduled)
            radio.follower.slot = -1;  // tuned again now, not at the next boundary
        break;
    case RadioChange::None: break;
    }
}

}  // namespace

bool InitBeaconRadio(BeaconRadio& radio, const RadioOptions& options, std::string& error)
{
    radio.options = options;
    if (!CheckRadioOptions(options, error))
        return false;
    radio.rig.settings = options.rig;
    radio.ptt.timing.leadSeconds = options.pttLeadMs / 1000.0;
    radio.ptt.timing.tailSeconds = options.pttTailMs / 1000.0;
    radio.ptt.timing.latencySeconds = DEFAULT_OUTPUT_LATENCY_SECONDS;
    radio.ptt.timing.limitSeconds = options.txLimitMinutes * 60.0;
    radio.follower.settleMs = static_cast<std::int64_t>(options.settleMs);
    radio.scheduled = !options.schedulePath.empty();
    if (radio.scheduled && !ReadFrequencySchedule(options.schedulePath, radio.follower.schedule, error))
        return false;
    radio.active =
        radio.scheduled || RigWanted(options.rig) || options.rig.ptt != PttMethod::Vox || options.txLimitMinutes > 0;
    InitRadioWatch(radio.watch, radio.rig);
    UpdateStatus(radio);
    return true;
}

void OpenBeaconRadio(BeaconRadio& radio, double monoSeconds)
{
    // At start a radio that answers is said by nothing; one that does not, once.
    if (RigWanted(radio.options.rig) && WatchRadio(radio.watch, radio.rig, monoSeconds) == RadioChange::None &&
        !radio.watch.state.reachable)
        NoticeFailure(radio, radio.rig.lastError +
                                 "; the beacon does not transmit until it answers (tried again every " +
                                 std::to_string(static_cast<int>(RIG_RETRY_SECONDS)) + " s)");
    UpdateStatus(radio);
}

void BeaconRadioPowerButton(BeaconRadio& radio, BeaconTransmitter& beacon, AudioDevice& device,
                            DesktopServices& services)
{
    if (!radio.active) {
        HandlePowerButton(beacon, device, services);
        return;
    }
    const bool on = beacon.deviceOpen || radio.ptt.phase == PttPhase::LeadIn || radio.wantOn;
    if (on) {
        radio.wantOn = false;
        StopAudio(beacon, device, services);
        if (!beacon.deviceOpen)  // still in the lead: nothing played yet
            ReleaseNow(radio.ptt, radio.rig);
    } else {
        radio.wantOn = true;
        radio.everWantedOn = true;
        radio.outputRefused = false;
    }
    UpdateButton(radio, beacon);
    UpdateStatus(radio);
}

void BeaconRadioTick(BeaconRadio& radio, BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services,
                     double monoSeconds, std::int64_t utcMs)
{
    if (!radio.active)
        return;
    WatchBeaconRadio(radio, beacon, device, services, monoSeconds);
    if (SlotChanged(radio, utcMs)) {
        if (beacon.deviceOpen || radio.ptt.phase != PttPhase::Released) {
            StopAudio(beacon, device, services);
            if (radio.ptt.phase == PttPhase::LeadIn)
                ReleaseNow(radio.ptt, radio.rig);
        } else {
            const ScheduleStep step = FollowSchedule(radio.follower, radio.rig, utcMs);
            Notice(radio, step.notice);
            if (radio.rig.rig)
                radio.watch.state.dialHz = radio.follower.dialHz;  // read back after tuning
            RestartFromFreshFrame(beacon);
        }
    }
    switch (PollPushToTalk(radio.ptt, radio.rig, monoSeconds)) {
    case PttEvent::AudioMayStart:
        if (radio.wantOn && !beacon.deviceOpen) {
            HandlePowerButton(beacon, device, services);
            radio.everOnAir = radio.everOnAir || beacon.deviceOpen;
            if (!beacon.deviceOpen) {  // the sound card refused: off, as without a radio
                radio.wantOn = false;
                radio.outputRefused = true;
                ReleaseNow(radio.ptt, radio.rig);
            }
        }
        break;
    case PttEvent::LimitReached: {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", radio.options.txLimitMinutes);
        Notice(radio, std::string("the transmit limit of ") + limit + " minutes is reached: the beacon turns off");
        radio.wantOn = false;
        StopAudio(beacon, device, services);
        break;
    }
    case PttEvent::Released:
    case PttEvent::None: break;
    }
    KeyWhenReady(radio, beacon, monoSeconds, utcMs);
    UpdateButton(radio, beacon);
    UpdateStatus(radio);
}

void BeaconRadioAudioEvent(BeaconRadio& radio, BeaconTransmitter& beacon, const AudioEvent& event, double monoSeconds)
{
    if (!radio.active)
        return;
    UpdateButton(radio, beacon);
    if (event.kind == AudioEventKind::Closed)
        AudioStopped(radio.ptt, monoSeconds);
    else if (event.kind == AudioEventKind::Error) {
        radio.wantOn = false;              // the transmitter switches off, as without a radio
        ReleaseNow(radio.ptt, radio.rig);  // nothing more will play
    }
    UpdateStatus(radio);
}

void CloseBeaconRadio(BeaconRadio& radio)
{
    ReleaseNow(radio.ptt, radio.rig);
    CloseRig(radio.rig);
}

std::string BeaconRadioNeverOnAir(const BeaconRadio& radio, std::int64_t symbolsSent)
{
    if (!radio.watch.state.wanted || !radio.everWantedOn || radio.everOnAir || symbolsSent > 0 ||
        radio.watch.state.lastError.empty())
        return {};
    return "never on the air: " + radio.watch.state.lastError;
}

void SetBeaconOutputLatency(BeaconRadio& radio, double seconds)
{
    radio.ptt.timing.latencySeconds = std::max(0.0, seconds);
}

std::vector<std::string> TakeBeaconRadioNotices(BeaconRadio& radio)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < radio.notice.size();) {
        const std::size_t end = std::min(radio.notice.find('\n', start), radio.notice.size());
        lines.push_back(radio.notice.substr(start, end - start));
        start = end + 1;
    }
    radio.notice.clear();
    return lines;
}
