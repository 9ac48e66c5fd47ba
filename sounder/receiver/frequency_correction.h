#pragma once

#include <string>

#include "sounder/receiver/receive_pipeline.h"

// The automatic frequency correction (--afc): the receiver's mixer follows
// the measurement stage's carrier offset, so that the frame search, the
// Doppler estimate and the equaliser see the beacon near 0 Hz wherever it
// lies within the measurement's reach (±rate/248 about the mixer: ±38.7 Hz at
// 9600 Hz). The frame search's 80-symbol correlation is not derotated and
// holds only to about ±10 Hz; the measurement's own preamble search reaches
// the whole range.
//
// The shift moves towards the latest measured offset by at most
// MAX_SHIFT_CHANGE_HZ a block. Its phase runs on, so a change turns only the
// slope: a frame straddling the change sees its second part off by the
// change, which the equaliser's decision-directed tracking follows. The
// measured offset is that of the received signal (the measurement adds the
// shift back), so the loop only slews to it and has no dynamics of its own;
// once there it follows a drifting beacon, also past the measurement's reach
// about the nominal carrier.
inline constexpr double MAX_SHIFT_CHANGE_HZ = 2.0;  // [Hz a block]: 35 Hz in 18 blocks (1.9 s)
inline constexpr double NOTE_CHANGE_HZ = 0.5;       // a note when the settled shift moved this far [Hz]

struct FrequencyCorrection {
    bool enabled = false;
    double shiftHz = 0.0;  // the mixer's shift off the carrier, asked for the next block [Hz]
};

void InitFrequencyCorrection(FrequencyCorrection& correction, bool enabled);
// After every block, with the block's measurement in dsp: moves the mixer
// towards the measured offset (when the block gives one); switched off, back
// towards 0 Hz at the same pace. Returns true when it moved the mixer.
bool FrequencyCorrectionBlock(FrequencyCorrection& correction, ReceiverDsp& dsp);

// What the '#' lines of the report and the log have said.
struct FrequencyNotes {
    double previousHz = 0.0;  // the shift of the block before [Hz]
    double notedHz = 0.0;     // the shift the last note gave [Hz]
};
// With each block's shift (ReceiverDsp::mixerShiftHz), in block order: true,
// with `line`, when a slew has ended at a new shift or the settled shift has
// moved NOTE_CHANGE_HZ since the last note.
bool FrequencyNoteDue(FrequencyNotes& notes, double blockShiftHz, std::string& line);
// "automatic frequency correction: the mixer at the carrier +35.00 Hz"
std::string FrequencyCorrectionText(double shiftHz);
