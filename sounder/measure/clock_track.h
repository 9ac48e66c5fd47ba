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

inline constexpr int CLOCK_TRACKS = 8;     // paths followed at once
inline constexpr int CLOCK_POINTS = 2813;  // 300 s of blocks at 9600 Hz
inline constexpr double CLOCK_WINDOW_SECONDS = 300.0;
inline constexpr double CLOCK_MIN_SECONDS = 20.0;  // the first estimate after this much data
// An arrival within this of a track's predicted arrival continues it (paths
// closer than 0.5 ms are not resolved as two; ±10,000 ppm drifts 0.1 ms a block).
inline constexpr double CLOCK_MATCH_MS = 0.2;

struct TimingTrack {
    int id = -1;                 // unique over the run; −1: slot unused
    double lastArrivalMs = 0.0;  // arrival in the frame when last seen, 0..frame [ms]
    double unwrappedMs = 0.0;    // the same, continued past the frame's wraps [ms]
    std::int64_t lastBlock = 0;  // block it was last seen in
};

struct ClockTrack {
    double frameMs = 0.0;       // one block of the receiver's clock [ms]
    double blockSeconds = 0.0;  // [s]
    TimingTrack tracks[CLOCK_TRACKS];
    int nextId = 0;
    double driftPerBlockMs = 0.0;  // smoothed arrival step per block on one track [ms]
    // The window's points, oldest first from `next − count`.
    double time[CLOCK_POINTS] = {};     // [s]
    double arrival[CLOCK_POINTS] = {};  // unwrapped arrival on its track [ms]
    double weight[CLOCK_POINTS] = {};   // the path's SNR, linear
    int track[CLOCK_POINTS] = {};       // track id
    int next = 0;
    int count = 0;
};

void InitClockTrack(ClockTrack& clock, std::int32_t sampleRate);
// The strongest path's arrival in block `block`, 0..frame [ms], and its SNR (linear).
void AddClockPoint(ClockTrack& clock, std::int64_t block, double arrivalMs, double snr);
// The slope over the window in ppm (receiver's clock fast: positive); NaN
// before CLOCK_MIN_SECONDS of points.
double ClockOffsetPpm(const ClockTrack& clock, std::int64_t block);
// The same fit written plainly, every point's sums picked by track through
// memory; ClockOffsetPpm's results are these bit for bit. For reading and for tests.
double ClockOffsetPpmPlain(const ClockTrack& clock, std::int64_t block);
// Forgets the points (the tracks go on): the clock's rate changed.
void ClearClockPoints(ClockTrack& clock);
