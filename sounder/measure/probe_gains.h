#pragma once

// A STANAG 4285 transmission's probes as a channel sounder sees them: 16
// known symbols at frame positions 112, 160 and 208 (common/stanag4285_frame),
// so each path's gain three more times per frame, 48 symbols (20 ms) apart,
// where the preamble gives it once a frame (106.7 ms). The data between the
// probes is unknown: each probe's gains are fitted only to the samples every
// path sees from the probe's own symbols (a symbol in from either edge), the
// data's pulse tails left as noise, which the fit's residual measures.

#include "common/complex.h"
#include "common/stanag4285_frame.h"
#include "sounder/measure/channel_estimate.h"
#include "sounder/measure/path_fit.h"
#include "sounder/measure/reference_pulse.h"

// Time between consecutive probes [s] at 2400 symbols/s.
inline constexpr double PROBE_PAIR_SECONDS = PROBE_SPACING / 2400.0;
// Fewest samples a probe's fit takes per path (and 4 more): paths spread
// wider than about 9 symbols (3.8 ms) leave too few and give no probe gains.
inline constexpr int PROBE_SAMPLES_PER_PATH = 2;
// Share of the window's frames whose probes must give gains for the spread
// to come from them: where the paths lie too far apart for the probes, the
// blocks that give gains are those where the fit holds one path of several,
// with the other's signal in its samples (7 ms apart at 30 Hz: 12 % low).
inline constexpr double PROBE_COVERAGE = 0.9;

struct ProbeGains {
    bool valid = false;                             // the paths leave enough samples in every probe
    int count = 0;                                  // paths, as the window fit gave them
    Complex gain[PROBE_COUNT][MAX_PATHS] = {};      // [beacon-level units], phase as the window fit's
    double gainNoise[PROBE_COUNT][MAX_PATHS] = {};  // noise power of each gain (data tails included)
    int samples = 0;                                // samples each probe's fit took
    // Over the probes: what the fits left and what they modelled, and the
    // residual's degrees of freedom (samples less paths). A frame whose known
    // symbols are not there (our beacon's message) leaves a residual near
    // what it models, whatever the noise.
    double residual = 0.0, modelled = 0.0;
    int freedom = 0;
};

// The pairs of consecutive probes (0–1, 1–2) summed over the paths.
struct ProbeSums {
    int pairs = 0;
    int blocks = 0;      // blocks with pairs, where sums of several blocks are added
    Complex lag;         // Σ gain(k + 1) conj(gain(k))
    double power = 0.0;  // Σ (|gain(k)|² + |gain(k + 1)|²) / 2 less their noise
};

// The gains at the probes of the frame whose preamble starts at `anchor`
// (history index), for the paths at `delay` (baseband samples from the
// anchor), the samples derotated by `offsetCyclesPerSample` about the
// preamble window's centre as the channel estimate is.
void FitProbeGains(const ChannelEstimator& estimator, const ReferencePulse& pulse, const Scrambler& scrambler,
                   int anchor, double offsetCyclesPerSample, const double* delay, int count, ProbeGains& gains);
ProbeSums SumProbePairs(const ProbeGains& gains);
// `entry`, one block's sums, added to `sum`.
void AddProbeSums(ProbeSums& sum, const ProbeSums& entry);
