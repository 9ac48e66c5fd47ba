#pragma once

// Follows a frequency schedule in time: at each slot boundary the radio is
// retuned (when there is one) and the program told, so that the beacon can
// release PTT and start again from a fresh frame once the radio has settled,
// and the receiver can start its per-channel measurements afresh. The dial
// frequency comes from the radio when it answers, else from the schedule.

#include <cstdint>
#include <string>

#include "radio/frequency_schedule.h"
#include "radio/rig_control.h"

struct ScheduleFollower {
    FrequencySchedule schedule;
    std::int64_t settleMs = 1000;  // the radio's settling time after tuning [ms]
    int slot = -1;                 // the slot in force; -1 before the first
    std::int64_t slotStartMs = 0;  // its start [ms since the epoch, UTC]
    std::int64_t slotEndMs = 0;    // its end
    std::int64_t tunedAtMs = 0;    // when the radio was told (a program started mid-slot tunes then)
    double dialHz = 0.0;           // the dial frequency [Hz]; 0: unknown
};

struct ScheduleStep {
    bool newSlot = false;  // a boundary was crossed (or the first slot began)
    std::string notice;    // one line for the log and stderr when newSlot, or a failure
};

// Moves to the slot of `utcMs`, tuning `rig` when it is open.
ScheduleStep FollowSchedule(ScheduleFollower& follower, RigControl& rig, std::int64_t utcMs);
// True within the settling time after tuning: nothing is sent,
// and what is received belongs to no frequency.
bool ScheduleSettling(const ScheduleFollower& follower, std::int64_t utcMs);
// The dial frequency of `utcMs` from the schedule alone (a replay's label); 0 with no schedule.
double ScheduledDialHz(const FrequencySchedule& schedule, std::int64_t utcMs);
