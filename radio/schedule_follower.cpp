/*
 * Maps a UTC time onto the schedule's slots. On entering a different slot it records the slot's
 * span, retunes an open rig and returns a notice line. ScheduleSettling measures from the
 * tunedAtMs set there, and ScheduledDialHz gives the schedule's frequency without any rig.
 */
#include "radio/schedule_follower.h"

#include <cstdio>

#include "common/utc_time.h"

namespace {

std::string SlotText(const ScheduleSlot& slot)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.0f Hz%s%s", slot.frequencyHz, slot.mode.empty() ? "" : " ", slot.mode.c_str());
    return text;
}

}  // namespace

ScheduleStep FollowSchedule(ScheduleFollower& follower, RigControl& rig, std::int64_t utcMs)
{
    ScheduleStep step;
    const SlotAt at = ScheduleSlotAt(follower.schedule, utcMs);
    // Nothing happens outside every slot or within the same occurrence; comparing the start too
    // makes a slot index met again at a later start count as new.
    if (at.index < 0 || (at.index == follower.slot && at.startMs == follower.slotStartMs))
        return step;
    follower.slot = at.index;
    follower.slotStartMs = at.startMs;
    follower.slotEndMs = at.endMs;
    follower.tunedAtMs = utcMs;
    const ScheduleSlot& slot = follower.schedule.timeSlots[static_cast<std::size_t>(at.index)];
    follower.dialHz = slot.frequencyHz;
    step.newSlot = true;
    // Slots are numbered from 1 here, so index 0 prints as slot 1.
    step.notice = "slot " + std::to_string(at.index + 1) + " of the schedule from " + FormatUtcIso(at.startMs) + ": " +
                  SlotText(slot);
    // With no open rig, dialHz keeps the scheduled frequency.
    if (!rig.rig)
        return step;
    double read = 0.0;
    // A failed tune adds the rig's reason to the notice. A good tune takes the read-back dial, but
    // a failed read-back keeps the scheduled one.
    if (!SetRigFrequency(rig, slot.frequencyHz, slot.mode))
        step.notice += "; " + rig.lastError;
    else if (ReadRigFrequency(rig, read))
        follower.dialHz = read;
    return step;
}

bool ScheduleSettling(const ScheduleFollower& follower, std::int64_t utcMs)
{
    // For example, tuned at 10000 ms with settleMs 1000, this is true from 10000 through 10999; it
    // is always false before any slot.
    return follower.slot >= 0 && utcMs >= follower.tunedAtMs && utcMs < follower.tunedAtMs + follower.settleMs;
}

double ScheduledDialHz(const FrequencySchedule& schedule, std::int64_t utcMs)
{
    const SlotAt at = ScheduleSlotAt(schedule, utcMs);
    return at.index < 0 ? 0.0 : schedule.timeSlots[static_cast<std::size_t>(at.index)].frequencyHz;
}
