/*
 * Asks the kernel, without changing anything, whether the system clock is being steered, and turns
 * the answer into a one-line warning.
 */
#include "radio/system_clock.h"

#include <sys/timex.h>

ClockSync SystemClockSync()
{
    // adjtimex only reads with modes 0; every time daemon (chrony, ntpd,
    // systemd-timesyncd) clears STA_UNSYNC while it steers the clock.
    timex state{};
    const int result = ::ntp_adjtime(&state);
    // -1 means the call itself failed, and the state cannot be told.
    if (result == -1)
        return ClockSync::Unknown;
    // Either the returned clock state or the unsynchronised flag counts as not steered.
    if (result == TIME_ERROR || (state.status & STA_UNSYNC))
        return ClockSync::Unsynchronised;
    return ClockSync::Synchronised;
}

std::string ClockSyncWarning(ClockSync sync)
{
    switch (sync) {
    case ClockSync::Synchronised: return {};
    case ClockSync::Unsynchronised:
        return "the system clock is not synchronised (no time daemon steers it): both ends of a schedule must "
               "agree on UTC to within a second; start chrony or systemd-timesyncd";
    case ClockSync::Unknown: break;
    }
    return "cannot tell whether the system clock is synchronised: both ends of a schedule must agree on UTC to "
           "within a second";
}
