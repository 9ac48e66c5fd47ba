#pragma once

#include <cstdint>

// The sample-clock offset from the drift of the paths' arrival in the frame.
// Each block gives the strongest path's arrival; arrivals are sorted into
// tracks, one per path (a path's arrival moves only by the drift from block
// to block), and one straight line is fitted through all tracks with a slope
// of their own but an offset each: when the strongest path fades and another
// takes over, its arrival starts a track of its own instead of a jump in one.
// Points are weighed by the path's SNR (the arrival's noise variance goes as
// its inverse).

inline constexpr int CLOCK_TRACKS = 8;              // paths followed at once
inline constexpr int CLOCK_POINTS = 2813;           // 300 s of blocks at 9600 Hz
inline constexpr double CLOCK_WINDOW_SECONDS = 300.0;
inline constexpr double CLOCK_MIN_SECONDS = 20.0;   // the first estimate after this much data
// An arrival within this of a track's predicted arrival continues it (paths
// closer than 0.5 ms are not resolved as two; ±10,000 ppm drifts 0.1 ms a block).
inline constexpr double CLOCK_MATCH_MS = 0.2;

struct TimingTrack {
    int id = -1;                    // unique over the run; −1: slot unused
    double lastArrivalMs = 0.0;     // arrival in the frame when last seen, 0..frame [ms]
    double unwrappedMs = 0.0;       // the same, continued past the frame's wraps [ms]
    std::int64_t lastBlock = 0;     // block it was last seen in
};

// One track's weighted sums over its points in the window: t from the sums'
// reference time, y from the track's first arrival in them.
struct ClockSums {
    int id = -1;          // track id
    int points = 0;       // points in the sums
    double y0 = 0.0;      // [ms]
    double w = 0.0, t = 0.0, y = 0.0, tt = 0.0, ty = 0.0;
};
// Tracks with points in the window whose sums are kept; with more (paths that
// come and go every few blocks) the estimate sums the points afresh.
inline constexpr int CLOCK_SUM_TRACKS = 128;

struct ClockTrack {
    double frameMs = 0.0;           // one block of the receiver's clock [ms]
    double blockSeconds = 0.0;      // [s]
    TimingTrack tracks[CLOCK_TRACKS];
    int nextId = 0;
    double driftPerBlockMs = 0.0;   // smoothed arrival step per block on one track [ms]
    // The window's points, oldest first from `next − count`.
    double time[CLOCK_POINTS] = {};     // [s]
    double arrival[CLOCK_POINTS] = {};  // unwrapped arrival on its track [ms]
    double weight[CLOCK_POINTS] = {};   // the path's SNR, linear
    int track[CLOCK_POINTS] = {};       // track id
    int next = 0;
    int count = 0;
    // The window's sums, kept as points come and go, so that an estimate
    // need not go through the 2813 points: the newest `summed` points (those
    // not yet past the window) with a weight above 0, by track.
    ClockSums sums[CLOCK_SUM_TRACKS];
    int sumTracks = 0;              // sums[0..sumTracks) in use
    int summed = 0;                 // 0..count
    int summedPoints = 0;           // of those, the points with a weight above 0
    double referenceSeconds = 0.0;  // the sums' time origin [s]
    bool sumsKept = true;           // false: too many tracks; the estimate sums the points
    int addedSinceRebuild = 0;      // points added since the sums were last summed afresh
};

void InitClockTrack(ClockTrack& clock, std::int32_t sampleRate);
// The strongest path's arrival in block `block`, 0..frame [ms], and its SNR (linear).
void AddClockPoint(ClockTrack& clock, std::int64_t block, double arrivalMs, double snr);
// The slope over the window in ppm (receiver's clock fast: positive); NaN
// before CLOCK_MIN_SECONDS of points. From the kept sums when they hold the
// window for `block` (after AddClockPoint for that block), else as below.
double ClockOffsetPpm(const ClockTrack& clock, std::int64_t block);
// The same summed afresh over the window's points (the reference the kept
// sums are tested against; they agree to rounding).
double ClockOffsetPpmFromPoints(const ClockTrack& clock, std::int64_t block);
// Forgets the points (the tracks go on): the clock's rate changed.
void ClearClockPoints(ClockTrack& clock);
