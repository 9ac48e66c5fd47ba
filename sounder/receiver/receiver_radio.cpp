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
    return true;
}

void OpenReceiverRadio(ReceiverRadio& radio, double monoSeconds)
{
    if (radio.live && RigWanted(radio.options.rig) && !EnsureRigOpen(radio.rig, monoSeconds))
        radio.notice = radio.rig.lastError + "; the receiver goes on without it and tries again every " +
                       std::to_string(static_cast<int>(RIG_RETRY_SECONDS)) + " s";
}

namespace {

// Without a schedule the dial is what the radio says, read now and then.
void ReadDial(ReceiverRadio& radio, double monoSeconds)
{
    if (monoSeconds < radio.nextReadSeconds)
        return;
    radio.nextReadSeconds = monoSeconds + DIAL_READ_SECONDS;
    const bool wasOpen = radio.rig.rig != nullptr;
    double hz = 0.0;
    if (EnsureRigOpen(radio.rig, monoSeconds) && ReadRigFrequency(radio.rig, hz)) {
        if (!wasOpen)
            radio.notice = radio.rig.name + ": connected";
        radio.dialHz = hz;
    } else {
        if (wasOpen)
            radio.notice = radio.rig.lastError;
        radio.dialHz = 0.0;
    }
}

}  // namespace

RadioBlock ReceiverRadioBlock(ReceiverRadio& radio, std::int64_t utcMs, double monoSeconds)
{
    RadioBlock block;
    if (!radio.active)
        return block;
    if (!radio.scheduled) {
        ReadDial(radio, monoSeconds);
        return block;
    }
    if (radio.live && RigWanted(radio.options.rig) && !radio.rig.rig && EnsureRigOpen(radio.rig, monoSeconds))
        radio.notice = radio.rig.name + ": connected";
    const ScheduleStep step = FollowSchedule(radio.follower, radio.rig, utcMs);
    if (step.newSlot) {
        radio.notice = step.notice;
        block.newSlot = true;
        radio.newChannel = true;
        // A recording starts with the radio long tuned: only the boundaries it holds retune.
        if (!radio.live)
            radio.follower.tunedAtMs = radio.follower.slotStartMs;
    }
    radio.dialHz = radio.follower.dialHz;
    block.settling = ScheduleSettling(radio.follower, utcMs);
    return block;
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
