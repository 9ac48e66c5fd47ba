#pragma once

// The channel measurement's state: what one block reports, the window of
// recent blocks it keeps, and the stage's whole state.

#include <cstdint>
#include <string>

#include "sounder/measure/channel_estimate.h"
#include "sounder/measure/clock_track.h"
#include "sounder/measure/path_fit.h"
#include "sounder/measure/preamble_search.h"
#include "sounder/measure/probe_gains.h"
#include "sounder/measure/reference_pulse.h"
#include "sounder/measure/repetition_noise.h"
#include "sounder/measure/source_judge.h"
#include "sounder/measure/span_check.h"
#include "sounder/measure/two_lag_spread.h"
#include "sounder/measure/window_fit.h"

// Whether a block's measurements can be trusted. Only Tracking blocks carry
// values: the others give none rather than wrong ones.
enum class MeasurementState {
    Acquiring,  // no beacon, or the paths found but not yet placed in the frame beyond doubt
    Tracking,   // the paths followed and placed: the values stand
    Gap,        // the block's history holds a dropout (a run of digital silence)
    Ambiguous,  // a path the preamble cannot place: its delay could be one period (12.9 ms) off
};

// The measurement stage: runs after the block pipeline on the same baseband
// signal and writes only its own state. Every value below is NaN when the
// block gives none (no beacon detected, a window not yet filled, or a block
// that is not Tracking).
struct BlockMeasurement {
    MeasurementState state = MeasurementState::Acquiring;
    bool detected = false;         // a path stood above the noise floor in this block
    double timingMs = 0.0;         // earliest path's arrival in the frame, 0..1024/rate [ms, receiver clock]
    double snrDb = 0.0;            // signal over noise in 3 kHz [dB]; capped at SNR_CEILING_DB
    double carrierOffsetHz = 0.0;  // received carrier above nominal [Hz], over CARRIER_WINDOW_SECONDS
    double dopplerSpreadHz = 0.0;  // 2σ of the Doppler power spectrum [Hz], over DOPPLER_WINDOW_SECONDS
    double delaySpreadMs = 0.0;    // RMS delay spread of the paths' power-delay profile [ms]
    double delayWindowMs = 0.0;    // narrowest delay span holding 90 % of that power [ms]
    double clockOffsetPpm = 0.0;   // sample-clock offset left after the correction [ppm], over CLOCK_WINDOW_SECONDS
    int pathCount = 0;             // 0..4 (0 and no value when not Tracking)
    double pathDelayMs[MAX_PATHS] = {};  // from the earliest path, in order of delay [ms]
    double pathPowerDb[MAX_PATHS] = {};  // relative to the strongest path [dB, ≤ 0]
    bool foreign = false;                // measured as a STANAG 4285 transmission (its probes too)
};

inline constexpr double SNR_CEILING_DB = 60.0;
inline constexpr double CARRIER_WINDOW_SECONDS = 10.0;
inline constexpr double DOPPLER_WINDOW_SECONDS = 20.0;
inline constexpr int CARRIER_WINDOW_BLOCKS = 94;   // 10 s at 9600 Hz
inline constexpr int DOPPLER_WINDOW_BLOCKS = 188;  // 20 s
inline constexpr int LOST_AFTER_BLOCKS = 10;       // blocks without a beacon before the anchor is searched afresh
// A dropout: this many baseband samples in a row without a trace of signal
// or noise (a lost capture buffer filled with zeros; a live signal, even a
// quiet one, always has noise). The history holds three blocks, so a dropout
// spoils the block it is in and the two after it.
inline constexpr int DROPOUT_ZERO_SAMPLES = 16;
inline constexpr int GAP_BLOCKS = 3;
// Blocks after the span was placed in which an undecided path still counts
// as the evidence gathering, not as ambiguous.
inline constexpr int PLACING_BLOCKS = 30;
// Blocks of evidence before a placement is trusted at all.
inline constexpr int FIRST_PLACED_BLOCKS = 3;
// The span of delays is centred on the paths; it is moved when their centre
// lies more than SPAN_OFF_SAMPLES from the anchor for SPAN_OFF_BLOCKS
// tracking blocks in a row (a path fading for a moment need not move it), or
// twice that in one block.
inline constexpr int SPAN_OFF_SAMPLES = 4;
inline constexpr int SPAN_OFF_BLOCKS = 20;
// The widest spread of paths placed beyond doubt [baseband samples]: 10.6 ms,
// the period less the pulse's tails at either end.
inline constexpr int SPAN_HOLDS_SAMPLES = CHANNEL_LAGS - 11;

// One block's contribution to the sliding windows.
struct WindowEntry {
    bool valid = false;
    Complex frameLag;           // Σ gain(n) conj(gain(n−1)) over paths seen in both frames
    double framePower = 0.0;    // Σ (|gain(n)|² + |gain(n−1)|²) / 2 − their noise, same paths
    double frameSeconds = 0.0;  // time between the two frames' estimates [s]
    double fineHz = 0.0;        // carrier offset from the frame-to-frame phase [Hz]
    Complex periodLag;          // preamble periodicity sums (PeriodSums.lagged)
    double periodPower = 0.0;   // their power less the noise
    double shiftHz =
        0.0;  // the mixer's shift off the carrier where its preamble lay [Hz] (automatic frequency correction)
    // The Doppler spread's own sums: the paths followed through the fades
    // their detection misses, the periodicity sums of such blocks included.
    int spreadPairs = 0;             // paths paired with the frame before (0: none)
    Complex spreadLag;               // as frameLag
    double spreadPower = 0.0;        // as framePower
    double spreadSeconds = 0.0;      // as frameSeconds
    Complex spreadPeriodLag;         // as periodLag
    double spreadPeriodPower = 0.0;  // as periodPower
    TwoLagSums twoLags;              // the estimate's products over three frames
    ProbeSums probes;                // a STANAG 4285 transmission's consecutive probes, 20 ms apart
};

struct ChannelMeasurement {
    std::int32_t sampleRate = 9600;  // samples per second
    ReferencePulse pulse;
    ChannelEstimator estimator;
    PreambleSearch search;
    PathFit fit;
    WindowFitter windowFitter;
    WindowFit window;  // this block's gains refitted in the window
    Complex estimate[CHANNEL_LAGS] =
        {};  // this block's channel by the period's inverse, lags FIRST_LAG.. [beacon-level units]
    Complex correlation[CHANNEL_LAGS] = {};  // the same by correlation over two periods, for the path fit
    double lagNoise = 0.0;                   // noise power of one correlation lag, this block's quiet lags
    double averageLagNoise = 0.0;            // the same averaged over blocks (weight FLOOR_SMOOTHING)
    double basebandNoise = 0.0;              // noise power of one baseband sample, this block (from the window fit)
    // The noise as the preamble's repetition gives it, and both estimates
    // averaged over blocks (weight FLOOR_SMOOTHING): where the paths' fit
    // leaves clearly more than the repetition, the fit misses signal (a
    // radio's filter) and the SNR takes the repetition's signal and noise.
    double preamblePower = 0.0;  // PreamblePowerPerSample
    RepetitionNoise repetition;
    double averageRepetitionNoise = 0.0;
    double averageModelNoise = 0.0;
    bool signalBeyondModel = false;

    // The previous block's paths, for the frame-to-frame phase.
    int previousCount = 0;
    double previousPosition[MAX_PATHS] = {};   // anchor + delay [baseband samples]
    Complex previousGain[MAX_PATHS] = {};      // window-fit gains
    double previousGainNoise[MAX_PATHS] = {};  // their noise power [beacon-level units²]

    // The paths the Doppler spread follows: those detected, and through a
    // fade that the detection misses (the beacon not yet lost) the ones
    // detected before it, their gains fitted where they were. The pairs in
    // a fade carry much of the decorrelation: without them the spread read
    // 5 % low for one path and 10 % for two, even at 40 dB.
    int spreadCount = 0;
    double spreadPosition[MAX_PATHS] = {};   // anchor + delay [baseband samples]
    Complex spreadGain[MAX_PATHS] = {};      // window-fit gains
    int spreadUnseen[MAX_PATHS] = {};        // blocks since the detection last saw each (0: this one)
    double spreadGainNoise[MAX_PATHS] = {};  // their noise power [beacon-level units²]
    WindowFit spreadWindow;                  // this block's fit of those paths
    EarlierEstimates earlierEstimates;       // the two frames before's, for the two-lag spread

    WindowEntry windows[DOPPLER_WINDOW_BLOCKS];  // newest at windowNext − 1
    int windowNext = 0;
    // The span's anchor: the centre of the paths' delays, 0..511.
    int trackedAnchor = 0;
    int missedBlocks =
        LOST_AFTER_BLOCKS;      // blocks since the last detection (the anchor is followed below LOST_AFTER_BLOCKS)
    bool placed = false;        // the span was placed on the paths since the last acquisition
    int placedBlocks = 0;       // blocks since it was placed
    int provisionalBlocks = 0;  // blocks in the windows since the last tracking one, placement undecided
    int lateBlocks = 0;         // tracking blocks in a row with the paths' centre off the anchor
    SpanCheck span;             // where each path's preamble lies, per lag of the span
    int gapBlocks = 0;          // blocks whose history still holds the last dropout

    ClockTrack clock;           // the paths' arrivals for the clock offset
    double blockSeconds = 0.0;  // 1024 / sampleRate
    std::int64_t blocks = 0;

    // The automatic frequency correction's shift of the receiver's mixer:
    // the baseband's carrier offset is the received one less the shift of
    // the block the samples came from. The preamble measured lies one or two
    // blocks back in the history, so the shifts of those blocks are kept.
    // The windows' sums are turned onto the measured preamble's shift, and
    // that is added back to the reported offset.
    double mixerShiftHz = 0.0;      // the shift from the next block on [Hz]
    double historyShiftHz[4] = {};  // the shifts of the block before the history and of its three, oldest first [Hz]
    double estimateShiftHz = 0.0;   // the shift where this block's preamble lies [Hz]

    // Where this block's channel estimate was taken (for channel recordings):
    // the block it belongs to (none: an earlier one), its anchor and the
    // carrier offset it was derotated by.
    std::int64_t estimateBlock = -1;
    int estimateAnchor = 0;
    double estimateReferenceHz = 0.0;

    // A STANAG 4285 transmission rather than our beacon (SetForeignSource):
    // its probes give the paths' gains three more times a frame.
    bool foreign = false;
    Scrambler scrambler;
    ProbeGains probeGains;  // this block's
    // SetSourceDetection: `foreign` follows what the probes say, frame by frame.
    bool detectSource = false;
    SourceJudge sourceJudge;

    BlockMeasurement result;
};
