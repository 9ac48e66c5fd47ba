#pragma once

// What a channel recording keeps of one block: the channel estimate as the
// measurement stage left it, with what gives it meaning. Taken right after
// the block's measurement (the stage's state moves on with the next block).

#include "common/complex.h"
#include "sounder/measure/channel_state.h"

struct ChannelSnapshot {
    bool estimated = false;                 // the block gave an estimate (else taps are zeros)
    Complex taps[CHANNEL_LAGS] = {};        // the estimate, lags FIRST_LAG.. [beacon-level units × the pulse]
    double firstTapMs = 0.0;                // tap 0's delay from the receiver's frame start [ms]
    double referenceHz = 0.0;               // carrier offset the estimate was derotated by [Hz]
    double noisePower = 0.0;                // one tap's noise power [taps' units²]; 0: not known yet
    double preambleBeforeEndSamples = 0.0;  // input samples from the preamble's middle to the block's end
};

// The block just measured (after MeasureBlock).
void TakeChannelSnapshot(const ChannelMeasurement& m, ChannelSnapshot& snapshot);
// The system's pulse at the taps' lags (tap −FIRST_LAG at lag 0), CHANNEL_LAGS values.
void SystemPulseAtTaps(const ReferencePulse& pulse, double* out);
