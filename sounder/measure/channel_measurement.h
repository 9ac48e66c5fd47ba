#pragma once

#include <cstdint>
#include <string>

#include "channel_estimate.h"
#include "clock_track.h"
#include "path_fit.h"
#include "preamble_search.h"
#include "reference_pulse.h"
#include "window_fit.h"

// The measurement stage: runs after the block pipeline on the same baseband
// signal and writes only its own state. Every value below is NaN when the
// block gives none (no beacon detected, or a window not yet filled).
struct BlockMeasurement {
    bool detected = false;           // a path stood above the noise floor in this block
    double timingMs = 0.0;           // earliest path's arrival in the frame, 0..1024/rate [ms, receiver clock]
    double snrDb = 0.0;              // signal over noise in 3 kHz [dB]; capped at SNR_CEILING_DB
    double carrierOffsetHz = 0.0;    // received carrier above nominal [Hz], over CARRIER_WINDOW_SECONDS
    double dopplerSpreadHz = 0.0;    // 2σ of the Doppler power spectrum [Hz], over DOPPLER_WINDOW_SECONDS
    double delaySpreadMs = 0.0;      // RMS delay spread of the paths' power-delay profile [ms]
    double delayWindowMs = 0.0;      // narrowest delay span holding 90 % of that power [ms]
    double clockOffsetPpm = 0.0;     // sample-clock offset left after the correction [ppm], over CLOCK_WINDOW_SECONDS
    int pathCount = 0;               // 0..4
    double pathDelayMs[MAX_PATHS] = {};  // from the earliest path, in order of delay [ms]
    double pathPowerDb[MAX_PATHS] = {};  // relative to the strongest path [dB, ≤ 0]
};

inline constexpr double SNR_CEILING_DB = 60.0;
inline constexpr double CARRIER_WINDOW_SECONDS = 10.0;
inline constexpr double DOPPLER_WINDOW_SECONDS = 20.0;
inline constexpr int CARRIER_WINDOW_BLOCKS = 94;   // 10 s at 9600 Hz
inline constexpr int DOPPLER_WINDOW_BLOCKS = 188;  // 20 s
inline constexpr int LOST_AFTER_BLOCKS = 10;       // blocks without a beacon before the anchor is searched afresh

// One block's contribution to the sliding windows.
struct WindowEntry {
    bool valid = false;
    Complex frameLag;            // Σ gain(n) conj(gain(n−1)) over paths seen in both frames
    double framePower = 0.0;     // Σ (|gain(n)|² + |gain(n−1)|²) / 2 − their noise, same paths
    double frameSeconds = 0.0;   // time between the two frames' estimates [s]
    double fineHz = 0.0;         // carrier offset from the frame-to-frame phase [Hz]
    Complex periodLag;           // preamble periodicity sums (PeriodSums.lagged)
    double periodPower = 0.0;    // their power less the noise
    double shiftHz = 0.0;        // the mixer's shift off the carrier where its preamble lay [Hz] (automatic frequency correction)
    // The Doppler spread's own sums: the paths followed through the fades
    // their detection misses, the periodicity sums of such blocks included.
    int spreadPairs = 0;         // paths paired with the frame before (0: none)
    Complex spreadLag;           // as frameLag
    double spreadPower = 0.0;    // as framePower
    double spreadSeconds = 0.0;  // as frameSeconds
    Complex spreadPeriodLag;     // as periodLag
    double spreadPeriodPower = 0.0;  // as periodPower
};

struct ChannelMeasurement {
    std::int32_t sampleRate = 9600;   // samples per second
    ReferencePulse pulse;
    ChannelEstimator estimator;
    PreambleSearch search;
    PathFit fit;
    WindowFitter windowFitter;
    WindowFit window;                     // this block's gains refitted in the window
    Complex estimate[CHANNEL_LAGS] = {};     // this block's channel by the period's inverse, lags FIRST_LAG.. [beacon-level units]
    Complex correlation[CHANNEL_LAGS] = {};  // the same by correlation over two periods, for the path fit
    double lagNoise = 0.0;                // noise power of one correlation lag, this block's quiet lags
    double averageLagNoise = 0.0;         // the same averaged over blocks (weight FLOOR_SMOOTHING)
    double basebandNoise = 0.0;           // noise power of one baseband sample, this block (from the window fit)

    // The previous block's paths, for the frame-to-frame phase.
    int previousCount = 0;
    double previousPosition[MAX_PATHS] = {};  // anchor + delay [baseband samples]
    Complex previousGain[MAX_PATHS] = {};       // window-fit gains
    double previousGainNoise[MAX_PATHS] = {};   // their noise power [beacon-level units²]

    // The paths the Doppler spread follows: those detected, and through a
    // fade that the detection misses (the beacon not yet lost) the ones
    // detected before it, their gains fitted where they were. The pairs in
    // a fade carry much of the decorrelation: without them the spread read
    // 5 % low for one path and 10 % for two, even at 40 dB.
    int spreadCount = 0;
    double spreadPosition[MAX_PATHS] = {};  // anchor + delay [baseband samples]
    Complex spreadGain[MAX_PATHS] = {};     // window-fit gains
    double spreadGainNoise[MAX_PATHS] = {}; // their noise power [beacon-level units²]
    WindowFit spreadWindow;                 // this block's fit of those paths

    WindowEntry windows[DOPPLER_WINDOW_BLOCKS];  // newest at windowNext − 1
    int windowNext = 0;
    int trackedAnchor = 0;           // strongest path's position in the last detected block, 0..511
    int missedBlocks = LOST_AFTER_BLOCKS;  // blocks since the last detection (the anchor is followed below LOST_AFTER_BLOCKS)

    ClockTrack clock;               // the paths' arrivals for the clock offset
    double blockSeconds = 0.0;   // 1024 / sampleRate
    std::int64_t blocks = 0;

    // The automatic frequency correction's shift of the receiver's mixer:
    // the baseband's carrier offset is the received one less the shift of
    // the block the samples came from. The preamble measured lies one or two
    // blocks back in the history, so the shifts of those blocks are kept.
    // The windows' sums are turned onto the measured preamble's shift, and
    // that is added back to the reported offset.
    double mixerShiftHz = 0.0;         // the shift from the next block on [Hz]
    double historyShiftHz[4] = {};     // the shifts of the block before the history and of its three, oldest first [Hz]
    double estimateShiftHz = 0.0;      // the shift where this block's preamble lies [Hz]

    BlockMeasurement result;
};

void InitChannelMeasurement(ChannelMeasurement& m, std::int32_t sampleRate, double carrierPhaseStep);
// After ProcessBlock: `newestBaseband` is the block's 512 new baseband samples
// (the pipeline's history from 1024, not yet derotated). Fills m.result.
void MeasureBlock(ChannelMeasurement& m, const Complex* newestBaseband);
// The receiver's mixer runs `shiftHz` above the carrier from the next block on.
void SetMixerShift(ChannelMeasurement& m, double shiftHz);
// MeasureBlock's first step: the newest block's shift joins the history's.
void RecordMixerShift(ChannelMeasurement& m);
// The receiver's clock correction changed: the clock estimate's straight
// line starts again from the next block (the timing before it ran at another
// rate); the timing track itself goes on.
void RestartClockEstimate(ChannelMeasurement& m);

// The report's columns for the measurements, after the pipeline's own.
const char* MeasurementReportHeader();
// ",v,v,..." for one block (a leading comma, empty fields for NaN).
std::string FormatMeasurementColumns(const BlockMeasurement& r);
// Appends `v` with 17 significant digits, exactly as printf's "%.17g" writes it.
void AppendG17(std::string& text, double v);
