#include "clock_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp_constants.h"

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

// Ring index of the oldest of the newest `n` points.
int OldestOf(const ClockTrack& c, int n) { return ((c.next - n) % CLOCK_POINTS + CLOCK_POINTS) % CLOCK_POINTS; }

// Adds point i to its track's sums (sign 1) or takes it out (−1); a point
// without weight counts in no sums.
void SumPoint(ClockTrack& c, int i, int sign)
{
    if (!(c.weight[i] > 0) || !c.sumsKept)
        return;
    int k = 0;
    while (k < c.sumTracks && c.sums[k].id != c.track[i])
        ++k;
    if (k == c.sumTracks) {
        if (k == CLOCK_SUM_TRACKS || !std::isfinite(c.arrival[i])) {
            c.sumsKept = false;
            return;
        }
        c.sums[k] = ClockSums{};
        c.sums[k].id = c.track[i];
        c.sums[k].y0 = c.arrival[i];
        ++c.sumTracks;
    }
    ClockSums& s = c.sums[k];
    const double w = sign * c.weight[i], t = c.time[i] - c.referenceSeconds, y = c.arrival[i] - s.y0;
    s.points += sign;
    s.w += w;
    s.t += w * t;
    s.y += w * y;
    s.tt += w * t * t;
    s.ty += w * t * y;
    if (s.points == 0)
        s = c.sums[--c.sumTracks];  // the track has left the window: its rounding leaves with it
}

// The oldest summed point leaves the sums.
void DropOldest(ClockTrack& c)
{
    const int i = OldestOf(c, c.summed);
    SumPoint(c, i, -1);
    c.summedPoints -= c.weight[i] > 0 ? 1 : 0;
    --c.summed;
}

// The sums afresh from the summed points, about `now`: the running sums'
// rounding does not pile up, and t stays within a few windows of 0.
void RebuildSums(ClockTrack& c, double now)
{
    c.sumTracks = 0;
    c.sumsKept = true;
    c.referenceSeconds = now;
    c.addedSinceRebuild = 0;
    for (int k = 0, i = OldestOf(c, c.summed); k < c.summed; ++k, i = (i + 1) % CLOCK_POINTS)
        SumPoint(c, i, 1);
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
    const double now = static_cast<double>(block) * c.blockSeconds;
    if (c.summed == CLOCK_POINTS)  // the oldest point, about to be overwritten, is still summed
        DropOldest(c);
    if (c.summedPoints == 0)  // nothing summed: the sums start afresh here
        RebuildSums(c, now);
    const int i = c.next;
    c.time[i] = now;
    c.arrival[i] = t.unwrappedMs;
    c.weight[i] = std::min(snr, MAX_WEIGHT);
    c.track[i] = t.id;
    c.next = (c.next + 1) % CLOCK_POINTS;
    c.count = std::min(c.count + 1, CLOCK_POINTS);
    ++c.summed;
    c.summedPoints += c.weight[i] > 0 ? 1 : 0;
    SumPoint(c, i, 1);
    while (c.summed > 0 && c.time[OldestOf(c, c.summed)] < now - CLOCK_WINDOW_SECONDS)
        DropOldest(c);
    if (++c.addedSinceRebuild >= CLOCK_POINTS || now - c.referenceSeconds > 2 * CLOCK_WINDOW_SECONDS)
        RebuildSums(c, now);
}

double ClockOffsetPpm(const ClockTrack& c, std::int64_t block)
{
    const double now = static_cast<double>(block) * c.blockSeconds;
    const double start = now - CLOCK_WINDOW_SECONDS;
    // The sums must hold exactly the points in the window for this block.
    const int oldest = OldestOf(c, c.summed);
    const bool early = c.summed > 0 && c.time[oldest] < start;
    const bool missing = c.summed < c.count && c.time[(oldest + CLOCK_POINTS - 1) % CLOCK_POINTS] >= start;
    if (!c.sumsKept || early || missing)
        return ClockOffsetPpmFromPoints(c, block);
    if (c.summedPoints < MIN_POINTS)
        return std::numeric_limits<double>::quiet_NaN();
    int i = oldest;
    while (!(c.weight[i] > 0))
        i = (i + 1) % CLOCK_POINTS;
    if (now - std::min(now, c.time[i]) < CLOCK_MIN_SECONDS)
        return std::numeric_limits<double>::quiet_NaN();
    int newest = std::numeric_limits<int>::min();
    for (int k = 0; k < c.sumTracks; ++k)
        newest = std::max(newest, c.sums[k].id);
    // Per track Sty − St·Sy/W and Stt − St²/W (neither depends on the origins
    // of t and y), added newest track first; a track of one point adds
    // nothing but its rounding.
    double num[WINDOW_TRACKS] = {}, den[WINDOW_TRACKS] = {};
    for (int k = 0; k < c.sumTracks; ++k) {
        const ClockSums& s = c.sums[k];
        const int slot = newest - s.id;
        if (slot < WINDOW_TRACKS && s.points > 1) {
            num[slot] = s.ty - s.t * s.y / s.w;
            den[slot] = s.tt - s.t * s.t / s.w;
        }
    }
    double numSum = 0.0, denSum = 0.0;
    for (int slot = 0; slot < WINDOW_TRACKS; ++slot) {
        numSum += num[slot];
        denSum += den[slot];
    }
    return denSum > 0 ? 1000.0 * numSum / denSum : std::numeric_limits<double>::quiet_NaN();
}

// One slope through every track's points, an offset per track: per track the
// weighted sums, then Σ(Sty − St·Sy/W) / Σ(Stt − St²/W). Its slope in ms per
// s is 1000 ppm.
double ClockOffsetPpmFromPoints(const ClockTrack& c, std::int64_t block)
{
    const double now = static_cast<double>(block) * c.blockSeconds;
    int newest = std::numeric_limits<int>::min();
    double earliest = now;
    int points = 0;
    for (int i = 0; i < c.count; ++i)
        if (c.time[i] >= now - CLOCK_WINDOW_SECONDS && c.weight[i] > 0) {
            newest = std::max(newest, c.track[i]);
            earliest = std::min(earliest, c.time[i]);
            ++points;
        }
    if (points < MIN_POINTS || now - earliest < CLOCK_MIN_SECONDS)
        return std::numeric_limits<double>::quiet_NaN();
    struct Sums {
        double w = 0, t = 0, y = 0, tt = 0, ty = 0, y0 = 0;
        int points = 0;
    } sums[WINDOW_TRACKS];
    for (int i = 0; i < c.count; ++i) {
        const int slot = newest - c.track[i];
        if (c.time[i] < now - CLOCK_WINDOW_SECONDS || c.weight[i] <= 0 || slot >= WINDOW_TRACKS)
            continue;
        Sums& s = sums[slot];
        if (s.w == 0)
            s.y0 = c.arrival[i];  // sums about the track's first point keep their precision
        const double w = c.weight[i], t = c.time[i] - now, y = c.arrival[i] - s.y0;
        s.w += w;
        s.t += w * t;
        s.y += w * y;
        s.tt += w * t * t;
        s.ty += w * t * y;
        ++s.points;
    }
    double num = 0.0, den = 0.0;
    for (const Sums& s : sums)
        if (s.points > 1) {
            num += s.ty - s.t * s.y / s.w;
            den += s.tt - s.t * s.t / s.w;
        }
    return den > 0 ? 1000.0 * num / den : std::numeric_limits<double>::quiet_NaN();
}

void ClearClockPoints(ClockTrack& c)
{
    c.count = 0;
    c.next = 0;
    c.summed = 0;
    c.summedPoints = 0;
    c.sumTracks = 0;
    c.sumsKept = true;
}
