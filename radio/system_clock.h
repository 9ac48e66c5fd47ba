#pragma once

#include <string>

// Whether the kernel holds the system clock synchronised to a time source
// (an NTP or PTP daemon steering it); both ends of a schedule need it.
enum class ClockSync {
    Synchronised,
    Unsynchronised,  // the kernel says the clock is not steered
    Unknown,         // the kernel could not be asked
};

ClockSync SystemClockSync();
// A one-line warning for Unsynchronised and Unknown; empty when synchronised.
std::string ClockSyncWarning(ClockSync sync);
