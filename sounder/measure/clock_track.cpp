#include "sounder/measure/clock_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sounder/dsp/dsp_constants.h"

namespace {

// Weight of each one-block step on a track in the smoothed drift per block.
constexpr double DRIFT_SMOOTHING = 0.02;
// Tracks with different ids in one window at most (more only when paths come
// and go every few blocks: the oldest tracks' points are then left out).
constexpr int WINDOW_TRACKS = 64;
// Above this SNR a path's arrival is limited by the pulse model, not by noise.
constexpr double MAX_WEIGHT = 1000.0;
constexpr int MIN_POINTS = 10;

// The frame's arrival is told modulo the block (1024 samples of the
// receiver's clock) but the frame lasts 1024 samples of the sender's: when
// the arrival wraps, the frame seen is the next (or previous) one, a block
// plus one block's drift away.
double Unwrap(const ClockTrack& c, double raw)
{
    if (raw > c.frameMs / 2)
        return raw - c.frameMs - c.driftPerBlockMs;
    if (raw < -c.frameMs / 2)
        return raw + c.frameMs + c.driftPerBlockMs;
    return raw;
}

// The track whose predicted arrival lies nearest `arrivalMs`, or −1.
int MatchTrack(const ClockTrack& c, std::int64_t block, double arrivalMs)
{
    int best = -1;
    double nearest = CLOCK_MATCH_MS;
    for (int k = 0; k < CLOCK_TRACKS; ++k) {
        const TimingTrack& t = c.tracks[k];
        if (t.id < 0)
            continue;
        const double predicted = c.driftPerBlockMs * static_cast<double>(block - t.lastBlock);
        const double miss = std::fabs(Unwrap(c, arrivalMs - t.lastArrivalMs) - predicted);
        if (miss < nearest) {
            nearest = miss;
            best = k;
        }
    }
    return best;
}

}  // namespace

void InitClockTrack(ClockTrack& clock, std::int32_t sampleRate)
{
    clock = ClockTrack{};
    clock.frameMs = FRAME_SAMPLES * 1000.0 / sampleRate;
    clock.blockSeconds = static_cast<double>(FRAME_SAMPLES) / sampleRate;
}

void AddClockPoint(ClockTrack& c, std::int64_t block, double arrivalMs, double snr)
{
    int k = MatchTrack(c, block, arrivalMs);
    if (k >= 0) {
        TimingTrack& t = c.tracks[k];
        const double step = Unwrap(c, arrivalMs - t.lastArrivalMs);
        if (block - t.lastBlock == 1)
            c.driftPerBlockMs += DRIFT_SMOOTHING * (step - c.driftPerBlockMs);
        t.unwrappedMs += step;
    } else {  // a path not followed yet: it takes the slot seen least recently
        k = 0;
        for (int j = 1; j < CLOCK_TRACKS; ++j)
            if (c.tracks[j].id < 0 || (c.tracks[k].id >= 0 && c.tracks[j].lastBlock < c.tracks[k].lastBlock))
                k = j;
        c.tracks[k].id = c.nextId++;
        c.tracks[k].unwrappedMs = arrivalMs;
    }
    TimingTrack& t = c.tracks[k];
    t.lastArrivalMs = arrivalMs;
    t.lastBlock = block;
    c.time[c.next] = static_cast<double>(block) * c.blockSeconds;
    c.arrival[c.next] = t.unwrappedMs;
    c.weight[c.next] = std::min(snr, MAX_WEIGHT);
    c.track[c.next] = t.id;
    c.next = (c.next + 1) % CLOCK_POINTS;
    c.count = std::min(c.count + 1, CLOCK_POINTS);
}

// One slope through every track's points, an offset per track: per track the
// weighted sums, then Σ(Sty − St·Sy/W) / Σ(Stt − St²/W). Its slope in ms per
// s is 1000 ppm.
double ClockOffsetPpmPlain(const ClockTrack& c, std::int64_t block)
{
    const double now = static_cast<double>(block) * c.blockSeconds;
    const double oldest = now - CLOCK_WINDOW_SECONDS;
    // The points in the window: how many, the newest track, the earliest time.
    int newest = std::numeric_limits<int>::min();
    double earliest = now;
    int points = 0;
    for (int i = 0; i < c.count; ++i)
        if (c.time[i] >= oldest && c.weight[i] > 0) {
            newest = std::max(newest, c.track[i]);
            earliest = std::min(earliest, c.time[i]);
            ++points;
        }
    if (points < MIN_POINTS || now - earliest < CLOCK_MIN_SECONDS)
        return std::numeric_limits<double>::quiet_NaN();
    // Per track, in the order the points lie in the arrays: the weighted sums
    // of t (from now) and y (from the track's first point, which keeps their
    // precision). Tracks more than WINDOW_TRACKS older than the newest are
    // left out.
    struct Sums {
        double w = 0, t = 0, y = 0, tt = 0, ty = 0;  // Σw, Σwt, Σwy, Σwt², Σwty
        double y0 = 0;                               // the track's first arrival, y's origin [ms]
    } sums[WINDOW_TRACKS];
    for (int i = 0; i < c.count; ++i) {
        const int slot = newest - c.track[i];
        if (!(c.time[i] >= oldest && c.weight[i] > 0) || slot >= WINDOW_TRACKS)
            continue;
        Sums& s = sums[slot];
        if (s.w == 0)
            s.y0 = c.arrival[i];
        const double w = c.weight[i], t = c.time[i] - now, y = c.arrival[i] - s.y0;
        s.w += w;
        s.t += w * t;
        s.y += w * y;
        s.tt += w * t * t;
        s.ty += w * t * y;
    }
    // The common slope, the tracks taken in slot order.
    double num = 0.0, den = 0.0;
    for (const Sums& s : sums)
        if (s.w > 0) {
            num += s.ty - s.t * s.y / s.w;
            den += s.tt - s.t * s.t / s.w;
        }
    return den > 0 ? 1000.0 * num / den : std::numeric_limits<double>::quiet_NaN();
}

// ClockOffsetPpmPlain's sums, each track's in the same order. A run of
// points on one track (the usual case: most blocks continue the track of the
// block before) keeps its sums in registers: each sum then waits on one
// addition per point, where sums picked by track through memory wait on a
// store and a load as well.
double ClockOffsetPpm(const ClockTrack& c, std::int64_t block)
{
    const double now = static_cast<double>(block) * c.blockSeconds;
    const double oldest = now - CLOCK_WINDOW_SECONDS;
    int newest = std::numeric_limits<int>::min();
    double earliest = now;
    int points = 0;
    for (int i = 0; i < c.count; ++i) {
        const bool in = c.time[i] >= oldest && c.weight[i] > 0;
        newest = in ? std::max(newest, c.track[i]) : newest;
        earliest = in ? std::min(earliest, c.time[i]) : earliest;
        points += in ? 1 : 0;
    }
    if (points < MIN_POINTS || now - earliest < CLOCK_MIN_SECONDS)
        return std::numeric_limits<double>::quiet_NaN();
    struct Sums {
        double w = 0, t = 0, y = 0, tt = 0, ty = 0, y0 = 0;
    } sums[WINDOW_TRACKS];
    Sums run;  // the sums of track slot `runSlot`, while its points follow each other
    int runSlot = -1;
    for (int i = 0; i < c.count; ++i) {
        // The points the first pass counted, no others: a point it left out may
        // lie on a track newer than `newest`, which has no slot.
        const int slot = newest - c.track[i];
        if (!(c.time[i] >= oldest && c.weight[i] > 0) || slot >= WINDOW_TRACKS)
            continue;
        if (slot != runSlot) {
            if (runSlot >= 0)
                sums[runSlot] = run;
            run = sums[slot];
            runSlot = slot;
        }
        if (run.w == 0)
            run.y0 = c.arrival[i];  // sums about the track's first point keep their precision
        const double w = c.weight[i], t = c.time[i] - now, y = c.arrival[i] - run.y0;
        run.w += w;
        run.t += w * t;
        run.y += w * y;
        run.tt += w * t * t;
        run.ty += w * t * y;
    }
    if (runSlot >= 0)
        sums[runSlot] = run;
    double num = 0.0, den = 0.0;
    for (const Sums& s : sums)
        if (s.w > 0) {
            num += s.ty - s.t * s.y / s.w;
            den += s.tt - s.t * s.t / s.w;
        }
    return den > 0 ? 1000.0 * num / den : std::numeric_limits<double>::quiet_NaN();
}

void ClearClockPoints(ClockTrack& c)
{
    c.count = 0;
    c.next = 0;
}
