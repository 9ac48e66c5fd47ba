#pragma once

// The receiver on a radio: the dial frequency of every block (from the
// radio when there is one, else from the schedule), the radio retuned at
// each slot of a schedule at the same UTC instant as the beacon, and a new
// slot said so that the per-channel measurements start afresh. A replay
// with a schedule labels its blocks by the slot their UTC time falls in.
// No toolkit here.

#include <cstdint>
#include <string>

#include "radio/radio_options.h"
#include "radio/radio_watch.h"
#include "radio/schedule_follower.h"

struct ReceiverRadio {
    RadioOptions options;
    bool active = false;  // a radio or a schedule was asked for
    bool scheduled = false;
    bool live = true;  // false in replays: the radio is not touched
    RigControl rig;
    RadioWatch watch;  // watch.state: what the radio answers (dial read back every few seconds)
    ScheduleFollower follower;
    double dialHz = 0.0;  // the block's dial frequency [Hz]: read back from a radio, else the schedule's; 0: unknown
    bool newChannel = false;  // a new slot began: the caller restarts the channel's measurements
    std::string notice;       // a new line for stderr and the log, taken by the caller
};

// The options checked and the schedule read; false with a one-line reason.
bool InitReceiverRadio(ReceiverRadio& radio, const RadioOptions& options, bool live, std::string& error);
// The radio connected at start (live); a failure is a notice, and retried.
void OpenReceiverRadio(ReceiverRadio& radio, double monoSeconds);

struct RadioBlock {
    bool newSlot = false;   // the block begins a new slot: the measurements start afresh
    bool settling = false;  // the radio is still settling: the block belongs to no frequency
};
// For each block, with its UTC time [ms] and (live) the monotonic time [s].
RadioBlock ReceiverRadioBlock(ReceiverRadio& radio, std::int64_t utcMs, double monoSeconds);
void CloseReceiverRadio(ReceiverRadio& radio);
// At the end of a live run: why the radio never answered ("" when it did, or none was asked for).
std::string ReceiverRadioNeverAnswered(const ReceiverRadio& radio);
// The start-up lines for stderr, each after `prefix`: the schedule's slots and warnings.
std::string ReceiverRadioStartText(const ReceiverRadio& radio, const std::string& prefix);
