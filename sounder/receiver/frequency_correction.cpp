/*
 * Slews the mixer's shift towards the measured carrier offset, or back to 0 Hz when disabled, and
 * decides when a report line notes a new shift.
 */
#include "sounder/receiver/frequency_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void InitFrequencyCorrection(FrequencyCorrection& correction, bool enabled)
{
    correction = FrequencyCorrection{};
    correction.enabled = enabled;
}

bool FrequencyCorrectionBlock(FrequencyCorrection& correction, ReceiverDsp& dsp)
{
    double target = 0.0;
    if (correction.enabled) {
        const BlockMeasurement& m = dsp.result.measurement;
        // Only the enabled path needs a measurement, so a disabled correction returns to 0 Hz even
        // without a beacon.
        if (!m.detected || !std::isfinite(m.carrierOffsetHz))
            return false;
        target = m.carrierOffsetHz;
    }
    // From 0 Hz towards 35 Hz the shift moves 2 Hz a block. The last step is the exact remainder,
    // so the change reaches 0.
    const double change = std::clamp(target - correction.shiftHz, -MAX_SHIFT_CHANGE_HZ, MAX_SHIFT_CHANGE_HZ);
    if (change == 0.0)
        return false;
    correction.shiftHz += change;
    ShiftMixingFrequency(dsp, correction.shiftHz);
    return true;
}

std::string FrequencyCorrectionText(double shiftHz)
{
    char text[96];
    std::snprintf(text, sizeof text, "automatic frequency correction: the mixer at the carrier %+.2f Hz", shiftHz);
    return text;
}

bool FrequencyNoteDue(FrequencyNotes& notes, double blockShiftHz, std::string& line)
{
    // A move of more than 1 Hz since the previous block counts as slewing, so notes wait until the
    // shift settles.
    const bool slewing = std::fabs(blockShiftHz - notes.previousHz) > 0.5 * MAX_SHIFT_CHANGE_HZ;
    notes.previousHz = blockShiftHz;
    // Once settled, a note needs at least 0.5 Hz of movement since the last note.
    if (slewing || std::fabs(blockShiftHz - notes.notedHz) < NOTE_CHANGE_HZ)
        return false;
    notes.notedHz = blockShiftHz;
    line = FrequencyCorrectionText(blockShiftHz);
    return true;
}
