#include "sounder/receiver/receiver_radio.h"

#include "radio/system_clock.h"

bool InitReceiverRadio(ReceiverRadio& radio, const RadioOptions& options, bool live, std::string& error)
{
    radio.options = options;
    radio.live = live;
    if (!CheckRadioOptions(options, error))
        return false;
    if (!live && RigWanted(options.rig)) {
        error = "a replay drives no radio: --rig and --rigctld go with live capture (--schedule labels a replay)";
        return false;
    }
    radio.rig.settings = options.rig;
    radio.follower.settleMs = static_cast<std::int64_t>(options.settleMs);
    radio.scheduled = !options.schedulePath.empty();
    if (radio.scheduled && !ReadFrequencySchedule(options.schedulePath, radio.follower.schedule, error))
        return false;
    radio.active = radio.scheduled || RigWanted(options.rig);
    if (live)
        InitRadioWatch(radio.watch, radio.rig);
    return true;
}

namespace {

std::string LostText(const ReceiverRadio& radio)
{
    return radio.watch.state.lastError + "; the receiver goes on without it and tries again every " +
           std::to_string(static_cast<int>(RIG_RETRY_SECONDS)) + " s";
}

// The radio's watch: a loss said once, a radio back said once and (on a
// schedule) retuned to its slot at once; the dial as the radio reads it back.
void WatchReceiverRadio(ReceiverRadio& radio, double monoSeconds)
{
    switch (WatchRadio(radio.watch, radio.rig, monoSeconds)) {
    case RadioChange::Lost:
        if (FirstSaying(radio.watch, LostText(radio)))
            radio.notice = LostText(radio);
        break;
    case RadioChange::Back:
        radio.notice = radio.rig.name + ": connected";
        if (radio.scheduled)
            radio.follower.slot = -1;  // tuned again now, not at the next boundary
        break;
    case RadioChange::None: break;
    }
}

}  // namespace

void OpenReceiverRadio(ReceiverRadio& radio, double monoSeconds)
{
    // A radio that answers at start is said by nothing; one that does not, once.
    if (radio.live && RigWanted(radio.options.rig) &&
        WatchRadio(radio.watch, radio.rig, monoSeconds) == RadioChange::None && !radio.watch.state.reachable) {
        FirstSaying(radio.watch, LostText(radio));
        radio.notice = LostText(radio);
    }
}

RadioBlock ReceiverRadioBlock(ReceiverRadio& radio, std::int64_t utcMs, double monoSeconds)
{
    RadioBlock block;
    if (!radio.active)
        return block;
    const bool watched = radio.live && RigWanted(radio.options.rig);
    if (watched)
        WatchReceiverRadio(radio, monoSeconds);
    if (!radio.scheduled) {
        radio.dialHz = radio.watch.state.reachable ? radio.watch.state.dialHz : 0.0;
        return block;
    }
    const ScheduleStep step = FollowSchedule(radio.follower, radio.rig, utcMs);
    if (step.newSlot) {
        radio.notice = (radio.live && !radio.notice.empty() ? radio.notice + "; " : "") + step.notice;
        block.newSlot = true;
        radio.newChannel = true;
        // A recording starts with the radio long tuned: only the boundaries it holds retune.
        if (!radio.live)
            radio.follower.tunedAtMs = radio.follower.slotStartMs;
    }
    if (watched && step.newSlot && radio.rig.rig)
        radio.watch.state.dialHz = radio.follower.dialHz;  // read back after tuning
    // With a radio, the dial it reads back (none while it does not answer);
    // with a schedule alone, the slot's.
    if (watched)
        radio.dialHz = radio.rig.rig && radio.watch.state.reachable ? radio.watch.state.dialHz : 0.0;
    else
        radio.dialHz = radio.follower.dialHz;
    block.settling = ScheduleSettling(radio.follower, utcMs);
    return block;
}

void CloseReceiverRadio(ReceiverRadio& radio) { CloseRig(radio.rig); }

std::string ReceiverRadioNeverAnswered(const ReceiverRadio& radio)
{
    if (!radio.live || !radio.watch.state.wanted || radio.watch.state.everAnswered)
        return {};
    return "the radio never answered: " + radio.watch.state.lastError;
}

std::string ReceiverRadioStartText(const ReceiverRadio& radio, const std::string& prefix)
{
    if (!radio.scheduled)
        return {};
    std::string lines =
        "following the schedule '" + radio.options.schedulePath + "':\n" + DescribeSchedule(radio.follower.schedule);
    const std::string dayWarning = ScheduleDayWarning(radio.follower.schedule);
    if (!dayWarning.empty())
        lines += "warning: " + dayWarning + "\n";
    const std::string clockWarning = radio.live ? ClockSyncWarning(SystemClockSync()) : "";
    if (!clockWarning.empty())
        lines += "warning: " + clockWarning + "\n";
    std::string text;
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        text += prefix + lines.substr(start, end - start + 1);
        start = end + 1;
    }
    return text;
}
