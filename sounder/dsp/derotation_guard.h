#pragma once

// The frame derotation works in place on the baseband history, and reaches
// past the block into samples the next block's frame search reads again:
// with the frame one preamble period (31 symbols) before the next frame's
// preamble, the search there finds the preamble's repeat (49 of its 80
// symbols) on samples no derotation has touched, while the true preamble lies
// in the part the wrong step has smeared. With fewer than 32 Doppler bits the
// Doppler estimate at that lag pairs only data with preamble symbols, and as
// the frame repeats (the same message, the same scrambler) it gives the same
// wrong step every block: the chain stays on that lock for good, its Doppler
// fixed tens of Hz off, its correlation flat, while the beacon is received
// well (a beacon switched off and on whose frame comes back near a block's
// start gets there).
//
// The guard keeps the samples the next search reads as they were before the
// derotation. When those hold a preamble clearly stronger than the one found
// on the derotated history, at another lag, for several blocks in a row, the
// derotation left over from the block before is undone and the search runs
// on the samples as received. Otherwise nothing changes: the history stays
// derotated as ever, and every result is as without the guard.

#include <cstdint>

#include "common/complex.h"
#include "sounder/dsp/dsp_constants.h"

// The undisturbed peak must stand this many times above the one found (the
// repeat's 49 of 80 symbols give 2.7 at most)...
inline constexpr double HIDDEN_PEAK_RATIO = 2.0;
// ...at the same lag (within this many samples), for this many blocks in a row.
inline constexpr int HIDDEN_LAG_SLACK = 2;
inline constexpr int HIDDEN_BLOCKS = 3;
// A step under this [Hz] cannot hide a preamble: over its 80 symbols it
// turns the phase too little to halve the peak (that takes about 13 Hz),
// and the repeat's is 0.375 of it. Below it nothing is kept or checked.
inline constexpr double HIDING_STEP_HZ = 8.0;

struct DerotationGuard {
    bool kept = false;  // unrotated holds the samples the next block's search reads
    // This block's baseband samples 512..1535 before the derotation: the
    // next block's 0..1023.
    Complex unrotated[2 * HALF_FRAME_SAMPLES] = {};
    int hiddenBlocks = 0;     // blocks in a row with a stronger preamble under the derotation
    int hiddenLag = -1;       // its lag
    std::int64_t undone = 0;  // blocks whose left-over derotation was undone
};

void InitDerotationGuard(DerotationGuard& guard);
// Before the block's derotation at `stepHz` (its Doppler): keeps what the
// next search will read, when the step is large enough to hide a preamble.
void KeepUnrotated(DerotationGuard& guard, const Complex* basebandSignal, double stepHz);
// Before the block's frame search: undoes the left-over derotation of the
// history (samples 0..1023) when it has hidden a clearly stronger preamble
// for HIDDEN_BLOCKS blocks in a row. True when it did.
bool UndoHidingDerotation(DerotationGuard& guard, Complex* basebandSignal, const double* preambleReferenceRe);
