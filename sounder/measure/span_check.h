#pragma once

#include "sounder/measure/channel_estimate.h"
#include "sounder/measure/reference_pulse.h"
#include "sounder/measure/window_fit.h"

// Where each path's preamble really lies. The channel estimate is cyclic
// over one preamble period (31 symbols, 12.9 ms): a path 7 ms after the
// anchor looks exactly like one 5.9 ms before it. The preamble itself is
// not cyclic, though: its 80 symbols start and end somewhere, and data
// (unknown, uncorrelated with the period) lies on either side. So for every
// path the received samples are compared with the path's periodic waveform
// over the period just before the path's preamble as fitted, its first
// period, its last period and the period just after it: a path truly one
// period later shows its waveform after the preamble's end and none in its
// first period; one period earlier, before its start and none in its last.
// The evidence is summed over blocks per lag of the span (paths keep their
// lag while the anchor is followed), so that weak paths are placed too.

// A period shift is decided when its evidence stands this many standard
// deviations from the midpoint between "shifted" (+1) and "in place" (−1).
inline constexpr double SHIFT_DECISION_SIGMAS = 4.0;
// Weight of each block's evidence in its average (about 10 blocks).
inline constexpr double SHIFT_SMOOTHING = 0.1;

struct SpanCheck {
    // Per lag of the span (index as the channel estimate's), weighted sums of
    // the evidence that a path there lies one period later / earlier than
    // fitted (each −1 in place, +1 shifted), and the weights [1/variance].
    double later[CHANNEL_LAGS] = {};
    double earlier[CHANNEL_LAGS] = {};
    double weight[CHANNEL_LAGS] = {};
};

// A path's placement as the evidence has it so far: where the estimate put
// it unless the evidence says otherwise (shifted, beyond doubt) or leans the
// other way (unknown).
enum class PathPlacement { InPlace, PeriodLater, PeriodEarlier, Unknown };

void ResetSpanCheck(SpanCheck& check);
// The anchor moved by `samples` (a path's lag moves by −samples).
void MoveSpanCheck(SpanCheck& check, int samples);
// Ages the evidence and adds this block's for the window fit's paths, the
// history's samples derotated by `offsetCyclesPerSample` about the estimate
// window's centre, as the estimate was. Where the anchor lies too early in
// the history for a period before its preamble, the next frame's preamble
// is compared, with the paths' gains fitted on it (a fading channel's
// gains of a frame before would not describe it).
void AddSpanEvidence(SpanCheck& check, const ChannelEstimator& estimator, const WindowFitter& fitter,
                     const ReferencePulse& pulse, int anchor, double offsetCyclesPerSample, const WindowFit& fit);
PathPlacement PlacementAt(const SpanCheck& check, double delay);
