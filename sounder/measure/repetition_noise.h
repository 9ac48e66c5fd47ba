#pragma once

// The noise from the preamble's repetition. The preamble repeats every 31
// symbols, so whatever reached the receiver through any linear chain (paths,
// a radio's filter, its slowly moving gain) comes again one period later;
// what differs between the periods is noise. The SNR's noise comes from
// this where the paths' model leaves signal in its residual (a filter's
// response is not a set of discrete paths).
#include "sounder/measure/channel_estimate.h"
#include "sounder/measure/reference_pulse.h"

struct RepetitionNoise {
    bool valid = false;
    double noise = 0.0;   // noise power of one baseband sample
    double signal = 0.0;  // the beacon's power in one baseband sample, noise removed
};

// Per sample of the pure region's first period, the second's least-squares
// residual on it has this many samples' worth of noise per unit (1 + |g|²):
// the pairs less the one complex dimension the fitted gain g takes, which
// holds more than one sample's noise since the front end correlates
// neighbouring samples.
double RepetitionResidualSamples();
RepetitionNoise NoiseFromRepetition(const PeriodSums& sums);
// The periodic preamble's power in one baseband sample for a unit path.
double PreamblePowerPerSample(const ReferencePulse& pulse);
