/*
 * Keeps a RadioState current from a RigControl. WatchRadio reopens a closed rig when RigControl's
 * retry time allows, and polls the dial and the rig-keyed transmit state every RADIO_POLL_SECONDS.
 * Between polls it reports only whether the rig is still open, through NoteRadioCommand. Apart
 * from InitRadioWatch's reset, only Answered and Failed change reachable, so Back or Lost come out
 * just on a transition. Each answer empties said, which lets FirstSaying hold back repeated
 * failure lines until then.
 */
#include "radio/radio_watch.h"

namespace {

// A radio with a dial to read: not a bare serial PTT line.
bool HasDial(const RigSettings& settings) { return settings.model != 0 || !settings.rigctld.empty(); }

RadioChange Answered(RadioWatch& watch)
{
    const bool wasReachable = watch.state.reachable;
    watch.state.reachable = true;
    watch.state.everAnswered = true;
    watch.state.lastError.clear();
    watch.said.clear();
    return wasReachable ? RadioChange::None : RadioChange::Back;
}

RadioChange Failed(RadioWatch& watch, const RigControl& rig)
{
    const bool wasReachable = watch.state.reachable;
    watch.state.reachable = false;
    watch.state.pttKnown = false;
    watch.state.dialHz = 0.0;
    // When the rig gives no new text, the earlier reason is kept.
    if (!rig.lastError.empty())
        watch.state.lastError = rig.lastError;
    return wasReachable ? RadioChange::Lost : RadioChange::None;
}

// Reads the dial and the transmit state; false (the rig closed) on a failure.
bool Poll(RadioWatch& watch, RigControl& rig)
{
    // With only a serial PTT line there is no dial to read, and dialHz stays as it was.
    if (HasDial(rig.settings)) {
        double hz = 0.0;
        if (!ReadRigFrequency(rig, hz))
            return false;
        watch.state.dialHz = hz;
    }
    // Only rig-keyed PTT is read back; with RTS, DTR or VOX, pttKnown stays false.
    if (rig.settings.ptt == PttMethod::Rig) {
        bool on = false;
        if (!ReadRigPtt(rig, on))
            return false;
        watch.state.pttKnown = true;
        watch.state.pttOn = on;
    }
    return true;
}

}  // namespace

void InitRadioWatch(RadioWatch& watch, const RigControl& rig)
{
    watch = RadioWatch{};
    watch.state.wanted = RigWanted(rig.settings);
    watch.state.name = rig.name;
}

RadioChange WatchRadio(RadioWatch& watch, RigControl& rig, double monoSeconds)
{
    if (!watch.state.wanted)
        return RadioChange::None;
    // A rig closed by a failed command while last seen reachable is first reported Lost; the
    // reconnect waits for a later call.
    if (!rig.rig) {
        if (watch.state.reachable)
            return Failed(watch, rig);
        // This is also false while the retry time has not come; reachable is already false here,
        // so Failed returns None.
        if (!EnsureRigOpen(rig, monoSeconds))
            return Failed(watch, rig);
        watch.state.name = rig.name;
        watch.nextPollSeconds = monoSeconds;  // read at once what the radio is on
    }
    // Here the rig is open, so between polls this counts as an answer.
    if (monoSeconds < watch.nextPollSeconds)
        return NoteRadioCommand(watch, rig);
    watch.nextPollSeconds = monoSeconds + RADIO_POLL_SECONDS;
    watch.state.name = rig.name;
    // A failed read closes the rig inside RigControl, so the next call takes the reconnect path.
    return Poll(watch, rig) ? Answered(watch) : Failed(watch, rig);
}

RadioChange NoteRadioCommand(RadioWatch& watch, const RigControl& rig)
{
    if (!watch.state.wanted)
        return RadioChange::None;
    // A null handle, as a failed command leaves it, counts as a failure.
    return rig.rig ? Answered(watch) : Failed(watch, rig);
}

// insert's second is true only when the line was not in the set yet.
bool FirstSaying(RadioWatch& watch, const std::string& line) { return watch.said.insert(line).second; }
