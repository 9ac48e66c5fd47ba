#include "sounder/measure/channel_measurement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/pi.h"

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();
// The noise bandwidth SNR is stated in [Hz].
constexpr double SNR_BANDWIDTH_HZ = 3000.0;
// Below this frame-to-frame correlation the Doppler spread is taken from the
// preamble's periodicity (31 symbols apart) instead: fast fading.
constexpr double FRAME_CORRELATION_FLOOR = 0.3;
// The same for the Doppler spread: below it the frame-to-frame correlation
// is taken no longer. The magnitude of a window's sum of lag products is
// biased up by about 1/√(pairs) of their power whatever the correlation: at
// 0.3 that read 2 paths of 5 Hz 17 % low.
constexpr double SPREAD_FRAME_CORRELATION_FLOOR = 0.5;
constexpr int MIN_WINDOW_BLOCKS = 10;
// Weight of each block's noise floor in its average over blocks (about 8
// blocks). One block's floor, from 15 quiet lags, is ±1 dB: a path threshold
// on it alone lets noise through 50 times as often as on the exact floor.
constexpr double FLOOR_SMOOTHING = 0.125;
// The middle of the preamble's samples that the periodicity sums and the
// window fit use, from the frame's start [baseband samples]: where the
// mixer's shift is taken for them.
constexpr int PREAMBLE_MIDDLE = 2 * PURE_FIRST_SYMBOL + PREAMBLE_PERIOD + PERIOD_PAIRS / 2;
// One preamble period [input samples].
constexpr double PERIOD_INPUT_SAMPLES = 4.0 * PREAMBLE_PERIOD;

double WrapPhase(double a) { return a - 2 * PI * std::floor((a + PI) / (2 * PI)); }

// Doppler spread 2σ [Hz] of a Gaussian Doppler power spectrum whose fading
// correlation at lag `seconds` is rho: ρ = exp(−2π²σ²τ²).
double SpreadFromCorrelation(double rho, double seconds)
{
    if (!(rho < 1.0))
        return 0.0;
    return std::sqrt(-2.0 * std::log(std::max(rho, 1e-9))) / (PI * seconds);
}

void ClearResult(BlockMeasurement& r)
{
    r = BlockMeasurement{};
    r.timingMs = r.snrDb = r.carrierOffsetHz = r.dopplerSpreadHz = NO_VALUE;
    r.delaySpreadMs = r.delayWindowMs = r.clockOffsetPpm = NO_VALUE;
    for (int i = 0; i < MAX_PATHS; ++i)
        r.pathDelayMs[i] = r.pathPowerDb[i] = NO_VALUE;
}

// A path at `position` baseband samples from the history's start arrives this
// far into the frame [ms, 0..frame].
double ArrivalMs(const ChannelMeasurement& m, double position)
{
    const double frameMs = FRAME_SAMPLES * 1000.0 / m.sampleRate;
    const double arrival = std::fmod(position * 2000.0 / m.sampleRate, frameMs);
    return arrival < 0 ? arrival + frameMs : arrival;
}

// Paths in order of delay, relative delays and powers, spreads and timing.
void DescribePaths(ChannelMeasurement& m, int anchor)
{
    const PathFit& fit = m.fit;
    BlockMeasurement& r = m.result;
    int order[MAX_PATHS] = {};
    for (int i = 0; i < fit.count; ++i) {  // insertion by delay
        int j = i;
        for (; j > 0 && fit.delay[order[j - 1]] > fit.delay[i]; --j)
            order[j] = order[j - 1];
        order[j] = i;
    }
    const double msPerSample = 2000.0 / m.sampleRate;  // one baseband sample [ms]
    const double first = fit.delay[order[0]];
    double strongest = 0.0, total = 0.0, mean = 0.0, square = 0.0;
    double power[MAX_PATHS], delay[MAX_PATHS];
    for (int k = 0; k < fit.count; ++k) {
        power[k] = Power(fit.gain[order[k]]);
        delay[k] = (fit.delay[order[k]] - first) * msPerSample;
        strongest = std::max(strongest, power[k]);
        total += power[k];
        mean += power[k] * delay[k];
        square += power[k] * delay[k] * delay[k];
    }
    r.pathCount = fit.count;
    for (int k = 0; k < fit.count; ++k) {
        r.pathDelayMs[k] = delay[k];
        r.pathPowerDb[k] = 10 * std::log10(power[k] / strongest);
    }
    mean /= total;
    r.delaySpreadMs = std::sqrt(std::max(0.0, square / total - mean * mean));
    double window = delay[fit.count - 1];
    for (int i = 0; i < fit.count; ++i) {
        double sum = 0.0;
        for (int j = i; j < fit.count; ++j) {
            sum += power[j];
            if (sum >= 0.9 * total) {
                window = std::min(window, delay[j] - delay[i]);
                break;
            }
        }
    }
    r.delayWindowMs = window;
    r.timingMs = ArrivalMs(m, anchor + first);
}

double SnrDb(const ChannelMeasurement& m)
{
    const double signal = std::max(0.0, WindowSignalPower(m.window, m.pulse));
    const double ceiling = std::pow(10.0, SNR_CEILING_DB / 10);
    // Input noise variance σ² per sample is N0·rate/2; the baseband carries σ²·Σ taps².
    const double n3k = 2.0 * m.basebandNoise / m.pulse.noiseGain / m.sampleRate * SNR_BANDWIDTH_HZ;
    const double s = signal * m.pulse.transmitPower;
    const double snr = n3k > 0 ? std::min(s / n3k, ceiling) : ceiling;
    // No signal left once the noise is removed: no ratio to state.
    return snr > 0 ? 10 * std::log10(snr) : NO_VALUE;
}

// The mixer's shift at `position` in the history [baseband samples from its start; Hz].
double MixerShiftAt(const ChannelMeasurement& m, double position)
{
    const int block = std::clamp(static_cast<int>(std::floor(position / HALF_FRAME_SAMPLES)) + 1, 0, 3);
    return m.historyShiftHz[block];
}

// The mixer's mean shift over the frame before `position` [Hz]: what it
// turned between a path's estimates in two frames.
double PairShiftHz(const ChannelMeasurement& m, double position)
{
    const double inLater = position - HALF_FRAME_SAMPLES * std::floor(position / HALF_FRAME_SAMPLES);
    const double later = MixerShiftAt(m, position), earlier = MixerShiftAt(m, position - HALF_FRAME_SAMPLES);
    if (later == earlier)
        return later;
    return (inLater * later + (HALF_FRAME_SAMPLES - inLater) * earlier) / HALF_FRAME_SAMPLES;
}

// Frame-to-frame products of the gains of paths seen in both frames.
void CompareWithPreviousFrame(ChannelMeasurement& m, int anchor, double referenceHz, WindowEntry& entry)
{
    double strongest = 0.0, strongestPosition = 0.0;
    for (int i = 0; i < m.fit.count; ++i) {
        const double position = anchor + m.fit.delay[i];
        const Complex gain = m.window.gain[i];
        for (int j = 0; j < m.previousCount; ++j) {
            const double moved = position - m.previousPosition[j];
            if (std::fabs(moved) > 1.0)
                continue;
            const Complex z = MulConj(gain, m.previousGain[j]);
            entry.frameLag.re += z.re;
            entry.frameLag.im += z.im;
            entry.framePower += 0.5 * (Power(gain) + Power(m.previousGain[j]) -
                                       m.window.gainNoise[i] * m.basebandNoise - m.previousGainNoise[j]);
            if (Power(z) > strongest) {
                strongest = Power(z);
                strongestPosition = position;
                entry.frameSeconds = (HALF_FRAME_SAMPLES + moved) * 2.0 / m.sampleRate;
            }
        }
    }
    if (strongest == 0.0)
        return;
    entry.valid = true;
    const double turned = std::atan2(entry.frameLag.im, entry.frameLag.re);
    const double expected = 2 * PI * referenceHz * entry.frameSeconds;
    entry.fineHz = referenceHz + WrapPhase(turned - expected) / (2 * PI * entry.frameSeconds);
    // The mixer's turning between the two frames is added back: the
    // received offset is the baseband's plus the shift.
    // The lag product is kept on the shift of the entry's periodicity sums.
    const double pairShiftHz = PairShiftHz(m, strongestPosition + PREAMBLE_MIDDLE);
    if (pairShiftHz != 0.0)
        entry.fineHz += pairShiftHz;
    if (pairShiftHz != entry.shiftHz) {
        const double turn = 2 * PI * (pairShiftHz - entry.shiftHz) * entry.frameSeconds;
        entry.frameLag = Mul(entry.frameLag, {std::cos(turn), std::sin(turn)});
    }
}

// The spread's paths this block: those detected (none in a missed block)
// and the ones followed before that none of them is.
// A path the detection has not seen for LOST_AFTER_BLOCKS is followed no
// longer: a fade passes by then, and a path seen once by mistake (noise,
// or a smeared estimate while the clock correction moves) would otherwise be
// followed for good, its noise-only gains pairing as decorrelation.
PathFit SpreadPaths(const ChannelMeasurement& m, int anchor, bool detected, int* unseen)
{
    PathFit paths;
    if (detected)
        for (int i = 0; i < m.fit.count; ++i) {
            unseen[paths.count] = 0;
            paths.delay[paths.count++] = m.fit.delay[i];
        }
    for (int j = 0; j < m.spreadCount && paths.count < MAX_PATHS; ++j) {
        const double delay = m.spreadPosition[j] - anchor;
        bool known = delay < FIRST_LAG || delay > FIRST_LAG + CHANNEL_LAGS - 1;  // outside the estimate
        for (int i = 0; i < paths.count && !known; ++i)
            known = std::fabs(paths.delay[i] - delay) <= 1.0;
        if (!known && m.spreadUnseen[j] + 1 < LOST_AFTER_BLOCKS) {
            unseen[paths.count] = m.spreadUnseen[j] + 1;
            paths.delay[paths.count++] = delay;
        }
    }
    return paths;
}

// The spread's frame-to-frame sums of one block: its paths' gains fitted in
// the window and paired with the frame before's, as CompareWithPreviousFrame
// pairs the detected ones; and the block's periodicity sums, also when the
// detection missed it in a fade.
void FollowSpreadPaths(ChannelMeasurement& m, int anchor, bool detected, const PeriodSums& period, WindowEntry& entry)
{
    if (m.missedBlocks >= LOST_AFTER_BLOCKS) {
        m.spreadCount = 0;
        return;
    }
    int unseen[MAX_PATHS] = {};
    const PathFit paths = SpreadPaths(m, anchor, detected, unseen);
    // Only a fade needs a fit of its own: the detected paths' fit is the same.
    const bool ownFit = !detected || paths.count > m.fit.count;
    if (ownFit)
        FitWindow(m.windowFitter, m.pulse, m.estimate, paths, m.spreadWindow);
    const WindowFit& w = ownFit ? m.spreadWindow : m.window;
    // The noise from the fit of every followed path: the detected paths'
    // fit leaves a path it missed in its residual, which read two paths of
    // 4 Hz 30 % low through the periodicity's power.
    const double noise = w.noisePower;
    entry.spreadPeriodLag = period.lagged;
    entry.spreadPeriodPower = period.power - PERIOD_PAIRS * noise;
    double strongest = 0.0, strongestPosition = 0.0;
    for (int i = 0; i < paths.count; ++i) {
        const double position = anchor + paths.delay[i];
        for (int j = 0; j < m.spreadCount; ++j) {
            const double moved = position - m.spreadPosition[j];
            if (std::fabs(moved) > 1.0)
                continue;
            const Complex z = MulConj(w.gain[i], m.spreadGain[j]);
            entry.spreadLag.re += z.re;
            entry.spreadLag.im += z.im;
            entry.spreadPower += 0.5 * (Power(w.gain[i]) + Power(m.spreadGain[j]) -
                                        w.gainNoise[i] * noise - m.spreadGainNoise[j]);
            ++entry.spreadPairs;
            if (Power(z) > strongest) {
                strongest = Power(z);
                strongestPosition = position;
                entry.spreadSeconds = (HALF_FRAME_SAMPLES + moved) * 2.0 / m.sampleRate;
            }
        }
    }
    if (entry.spreadPairs > 0) {
        const double pairShiftHz = PairShiftHz(m, strongestPosition + PREAMBLE_MIDDLE);
        if (pairShiftHz != entry.shiftHz) {
            const double turn = 2 * PI * (pairShiftHz - entry.shiftHz) * entry.spreadSeconds;
            entry.spreadLag = Mul(entry.spreadLag, {std::cos(turn), std::sin(turn)});
        }
    }
    m.spreadCount = paths.count;
    for (int i = 0; i < paths.count; ++i) {
        m.spreadPosition[i] = anchor + paths.delay[i];
        m.spreadGain[i] = w.gain[i];
        m.spreadUnseen[i] = unseen[i];
        m.spreadGainNoise[i] = w.gainNoise[i] * noise;
    }
}

void RememberPaths(ChannelMeasurement& m, int anchor)
{
    m.previousCount = m.fit.count;
    for (int i = 0; i < m.fit.count; ++i) {
        m.previousPosition[i] = anchor + m.fit.delay[i];
        m.previousGain[i] = m.window.gain[i];
        m.previousGainNoise[i] = m.window.gainNoise[i] * m.basebandNoise;
    }
}

const WindowEntry& EntryBack(const ChannelMeasurement& m, int back)
{
    return m.windows[(m.windowNext - 1 - back + 2 * DOPPLER_WINDOW_BLOCKS) % DOPPLER_WINDOW_BLOCKS];
}

// A window entry's lag product over `seconds`, measured with the mixer at
// `shiftHz`, as the block's mixer would have seen it: the baseband's carrier
// sat shiftHz − mixerShiftHz higher.
Complex OnBlocksShift(const ChannelMeasurement& m, Complex lag, double shiftHz, double seconds)
{
    if (shiftHz == m.estimateShiftHz)
        return lag;
    const double turn = 2 * PI * (shiftHz - m.estimateShiftHz) * seconds;
    return Mul(lag, {std::cos(turn), std::sin(turn)});
}

// Carrier offset from the sum of preamble periodicity sums [Hz].
double PeriodicityHz(const ChannelMeasurement& m, Complex sum)
{
    return std::atan2(sum.im, sum.re) * m.sampleRate / (2 * PI * PERIOD_INPUT_SAMPLES);
}

// The same over the preamble periods of the last `blocks` blocks.
double PeriodicityHz(const ChannelMeasurement& m, int blocks)
{
    Complex sum;
    for (int b = 0; b < blocks; ++b) {
        const WindowEntry& e = EntryBack(m, b);
        const Complex lag = OnBlocksShift(m, e.periodLag, e.shiftHz, PERIOD_INPUT_SAMPLES / m.sampleRate);
        sum.re += lag.re;
        sum.im += lag.im;
    }
    return PeriodicityHz(m, sum);
}

}  // namespace

namespace {

// Window sums over the last `blocks` entries.
struct WindowSums {
    int frames = 0;
    Complex frameLag;
    double framePower = 0.0;
    double frameSeconds = 0.0;
    double fineWeight = 0.0, fineSum = 0.0;
    Complex periodLag;
    double periodPower = 0.0;
    int spreadPairs = 0;         // blocks with spread pairs
    Complex spreadLag;
    double spreadPower = 0.0;
    double spreadSeconds = 0.0;
    Complex spreadPeriodLag;
    double spreadPeriodPower = 0.0;
};

// The weight of the carrier window's `b`-th newest frame-to-frame phase (of
// `blocks`): a parabola over the window. A plain mean of the phase steps is
// the last phase less the first over the window (the steps between cancel),
// √(K/6) = 4 times the bound for K = 94; the parabola's is the straight line
// through all the phases, which reaches it at high SNR.
double CarrierStepWeight(int b, int blocks)
{
    if (b >= blocks)
        return 0.0;
    const double x = (b + 0.5 - 0.5 * blocks) / (0.5 * blocks);
    return 1.0 - x * x;
}

void AddEntry(const ChannelMeasurement& m, WindowSums& s, const WindowEntry& e, double fineShape)
{
    const Complex periodLag = OnBlocksShift(m, e.periodLag, e.shiftHz, PERIOD_INPUT_SAMPLES / m.sampleRate);
    s.periodLag.re += periodLag.re;
    s.periodLag.im += periodLag.im;
    s.periodPower += e.periodPower;
    const Complex spreadPeriodLag = OnBlocksShift(m, e.spreadPeriodLag, e.shiftHz, PERIOD_INPUT_SAMPLES / m.sampleRate);
    s.spreadPeriodLag.re += spreadPeriodLag.re;
    s.spreadPeriodLag.im += spreadPeriodLag.im;
    s.spreadPeriodPower += e.spreadPeriodPower;
    if (e.spreadPairs > 0) {
        ++s.spreadPairs;
        const Complex spreadLag = OnBlocksShift(m, e.spreadLag, e.shiftHz, e.spreadSeconds);
        s.spreadLag.re += spreadLag.re;
        s.spreadLag.im += spreadLag.im;
        s.spreadPower += e.spreadPower;
        s.spreadSeconds += e.spreadSeconds;
    }
    if (!e.valid)
        return;
    ++s.frames;
    const Complex frameLag = OnBlocksShift(m, e.frameLag, e.shiftHz, e.frameSeconds);
    s.frameLag.re += frameLag.re;
    s.frameLag.im += frameLag.im;
    s.framePower += e.framePower;
    s.frameSeconds += e.frameSeconds;
    const double w = fineShape * std::sqrt(Power(e.frameLag));
    s.fineWeight += w;
    s.fineSum += w * e.fineHz;
}

// Sums over the last `blocks` entries, newest first; `newest` gets the sums
// of the newest `newestBlocks` of them on the way (the carrier's window lies
// within the Doppler spread's).
WindowSums SumWindow(const ChannelMeasurement& m, int blocks, int newestBlocks, WindowSums& newest)
{
    WindowSums s;
    newest = s;
    for (int b = 0; b < blocks; ++b) {
        AddEntry(m, s, EntryBack(m, b), CarrierStepWeight(b, newestBlocks));
        if (b + 1 == newestBlocks)
            newest = s;
    }
    return s;
}

// The number of valid entries among the last `blocks`: SumWindow's `frames`.
int CountFrames(const ChannelMeasurement& m, int blocks)
{
    int frames = 0;
    for (int b = 0; b < blocks; ++b)
        frames += EntryBack(m, b).valid ? 1 : 0;
    return frames;
}

// 2σ [Hz] from the window's spread sums: the frame-to-frame correlation of
// the followed paths' gains, or, when that falls below
// FRAME_CORRELATION_FLOOR (fast fading), the preamble periodicity's 12.9 ms
// apart. NaN when neither holds anything.
double SpreadOfWindow(const ChannelMeasurement& m, const WindowSums& s)
{
    const double frameRho = s.spreadPower > 0 ? std::sqrt(Power(s.spreadLag)) / s.spreadPower : 0.0;
    if (frameRho >= SPREAD_FRAME_CORRELATION_FLOOR && s.spreadPairs > 0)
        return SpreadFromCorrelation(frameRho, s.spreadSeconds / s.spreadPairs);
    if (s.spreadPeriodPower > 0)
        return SpreadFromCorrelation(std::sqrt(Power(s.spreadPeriodLag)) / s.spreadPeriodPower,
                                     PERIOD_INPUT_SAMPLES / m.sampleRate);
    return NO_VALUE;
}

void UpdateSpreadAndOffset(ChannelMeasurement& m)
{
    BlockMeasurement& r = m.result;
    const int held = static_cast<int>(std::min<std::int64_t>(m.blocks, DOPPLER_WINDOW_BLOCKS));
    const int carrierBlocks = std::min(held, CARRIER_WINDOW_BLOCKS);
    WindowSums carrier;
    const WindowSums doppler = SumWindow(m, held, carrierBlocks, carrier);
    if (doppler.frames < MIN_WINDOW_BLOCKS)
        return;
    const double frameRho = doppler.framePower > 0 ? std::sqrt(Power(doppler.frameLag)) / doppler.framePower : 0.0;
    const bool fast = frameRho < FRAME_CORRELATION_FLOOR;
    r.dopplerSpreadHz = SpreadOfWindow(m, doppler);

    if (fast || carrier.frames < MIN_WINDOW_BLOCKS || carrier.fineWeight <= 0) {
        r.carrierOffsetHz = PeriodicityHz(m, carrier.periodLag);
        if (m.estimateShiftHz != 0.0)  // the received offset, not what the mixer left of it
            r.carrierOffsetHz += m.estimateShiftHz;
    } else
        r.carrierOffsetHz = carrier.fineSum / carrier.fineWeight;
}

// The reference for derotation and for the frame-to-frame phase's ambiguity
// (±rate/2048 Hz): the periodicity over the carrier window once it holds the
// beacon, the preamble search's averaged periodicity before, where the
// search finds the beacon best (the span's anchor need not lie on a path).
// The mixer's shift is the one of the block where the preamble at `anchor` lies.
double ReferenceOffset(ChannelMeasurement& m, const PeriodSums& period, int anchor, int found, WindowEntry& entry)
{
    entry.periodLag = period.lagged;
    m.estimateShiftHz = MixerShiftAt(m, anchor + PREAMBLE_MIDDLE);
    entry.shiftHz = m.estimateShiftHz;
    const int held = static_cast<int>(std::min<std::int64_t>(m.blocks, CARRIER_WINDOW_BLOCKS));
    if (CountFrames(m, held) >= MIN_WINDOW_BLOCKS)
        return PeriodicityHz(m, held);
    return SearchOffsetHz(m.search, found, m.sampleRate);
}

}  // namespace

void InitChannelMeasurement(ChannelMeasurement& m, std::int32_t sampleRate, double carrierPhaseStep)
{
    m.sampleRate = sampleRate;
    m.blockSeconds = static_cast<double>(FRAME_SAMPLES) / sampleRate;
    InitReferencePulse(m.pulse);
    InitChannelEstimator(m.estimator, carrierPhaseStep);
    InitClockTrack(m.clock, sampleRate);
    InitPreambleSearch(m.search);
    InitWindowFitter(m.windowFitter);
    ClearResult(m.result);
}

namespace {

// A run of DROPOUT_ZERO_SAMPLES samples that are exactly zero: the front end's
// low-pass turns any input but digital silence into non-zero samples.
bool HoldsDropout(const Complex* baseband)
{
    int run = 0;
    for (int i = 0; i < HALF_FRAME_SAMPLES; ++i) {
        run = baseband[i].re == 0.0 && baseband[i].im == 0.0 ? run + 1 : 0;
        if (run >= DROPOUT_ZERO_SAMPLES)
            return true;
    }
    return false;
}

// Forget where the beacon was: after a dropout the timing may have jumped
// (samples lost, or silence inserted), so the search starts afresh.
void StartAcquiring(ChannelMeasurement& m)
{
    InitPreambleSearch(m.search);
    ResetSpanCheck(m.span);
    m.missedBlocks = LOST_AFTER_BLOCKS;
    m.placed = false;
    m.previousCount = 0;
    m.spreadCount = 0;
    m.lateBlocks = 0;
    m.provisionalBlocks = 0;
}

// Moves the span's anchor by `samples` (paths' delays from it move the other way).
void MoveSpan(ChannelMeasurement& m, int anchor, long samples)
{
    const long moved = anchor + samples;
    m.trackedAnchor = static_cast<int>(((moved % HALF_FRAME_SAMPLES) + HALF_FRAME_SAMPLES) % HALF_FRAME_SAMPLES);
    MoveSpanCheck(m.span, static_cast<int>(samples));
}

double EarliestDelay(const double* delay, int count)
{
    double earliest = delay[0];
    for (int i = 1; i < count; ++i)
        earliest = std::min(earliest, delay[i]);
    return earliest;
}

double LatestDelay(const double* delay, int count)
{
    double latest = delay[0];
    for (int i = 1; i < count; ++i)
        latest = std::max(latest, delay[i]);
    return latest;
}

int Strongest(const Complex* gain, int count)
{
    int strongest = 0;
    for (int i = 1; i < count; ++i)
        if (Power(gain[i]) > Power(gain[strongest]))
            strongest = i;
    return strongest;
}

// Paths within this of the strongest [baseband samples] lie well inside a
// span centred on it, clear of the ends where the pulse's tails reach the
// data around the preamble.
constexpr double WELL_INSIDE = CHANNEL_LAGS / 2 - 8;

// Where the span's anchor belongs: on the strongest path while every path
// lies well inside the span around it, else midway between the earliest and
// the latest path, so that both lie as far from the span's ends as they can.
// `onStrongest` tells which.
double SpanCentre(const double* delay, const Complex* gain, int count, bool& onStrongest)
{
    const double strongest = delay[Strongest(gain, count)];
    const double earliest = EarliestDelay(delay, count), latest = LatestDelay(delay, count);
    onStrongest = earliest >= strongest - WELL_INSIDE && latest <= strongest + WELL_INSIDE;
    return onStrongest ? strongest : 0.5 * (earliest + latest);
}

double SpanCentre(const double* delay, const Complex* gain, int count)
{
    bool onStrongest = false;
    return SpanCentre(delay, gain, count, onStrongest);
}

// Places the span on this block's paths, centred on them. The evidence of
// where paths lie starts afresh.
void PlaceSpan(ChannelMeasurement& m, int anchor, double centre)
{
    MoveSpan(m, anchor, std::lround(centre));
    ResetSpanCheck(m.span);
    m.placed = true;
    m.placedBlocks = 0;
    m.lateBlocks = 0;
    m.previousCount = 0;
}

// The blocks before this one that entered the sliding windows while the
// paths' placement was still being decided: a path placed a period off
// spoilt them (data in the estimate's window), so they leave the windows.
void ForgetProvisionalBlocks(ChannelMeasurement& m)
{
    const int count = std::min(m.provisionalBlocks, DOPPLER_WINDOW_BLOCKS - 1);
    for (int back = 1; back <= count; ++back)
        m.windows[(m.windowNext - 1 - back + 2 * DOPPLER_WINDOW_BLOCKS) % DOPPLER_WINDOW_BLOCKS] = WindowEntry{};
    m.provisionalBlocks = 0;
}

// Whether this block's paths lie where the Doppler spread followed them
// through the blocks before (within a sample).
bool WhereFollowed(const ChannelMeasurement& m, int anchor)
{
    for (int i = 0; i < m.fit.count; ++i)
        for (int j = 0; j < m.spreadCount; ++j)
            if (std::fabs(anchor + m.fit.delay[i] - m.spreadPosition[j]) <= 1.0)
                return true;
    return false;
}

// The `missed` blocks before this one, in which the spread followed the paths
// where they had been: when the beacon is then found elsewhere, it had moved
// (samples lost in the capture), not faded, and those blocks paired the
// paths' last gains with data and noise, which read as decorrelation for the
// whole window. Their spread sums leave the window.
void ForgetFollowedMisses(ChannelMeasurement& m, int missed)
{
    const int count = std::min(missed, DOPPLER_WINDOW_BLOCKS - 1);
    for (int back = 1; back <= count; ++back) {
        WindowEntry& e = m.windows[(m.windowNext - 1 - back + 2 * DOPPLER_WINDOW_BLOCKS) % DOPPLER_WINDOW_BLOCKS];
        e.spreadPairs = 0;
        e.spreadLag = {};
        e.spreadPower = 0.0;
        e.spreadSeconds = 0.0;
        e.spreadPeriodLag = {};
        e.spreadPeriodPower = 0.0;
    }
}

// Checks the span against where the paths' preambles lie. Returns the
// block's state; moves the span when a path lies a period away from where
// the cyclic estimate put it, or the earliest path has left the span's lead.
MeasurementState CheckSpan(ChannelMeasurement& m, int anchor, double offsetCyclesPerSample)
{
    AddSpanEvidence(m.span, m.estimator, m.windowFitter, m.pulse, anchor, offsetCyclesPerSample, m.window);
    ++m.placedBlocks;
    double unwrapped[MAX_PATHS];
    bool shifted = false, undecided = false;
    for (int i = 0; i < m.window.count; ++i) {
        unwrapped[i] = m.fit.delay[i];
        switch (PlacementAt(m.span, m.fit.delay[i])) {
        case PathPlacement::PeriodLater: unwrapped[i] += 2 * PREAMBLE_PERIOD; shifted = true; break;
        case PathPlacement::PeriodEarlier: unwrapped[i] -= 2 * PREAMBLE_PERIOD; shifted = true; break;
        case PathPlacement::Unknown: undecided = true; break;
        case PathPlacement::InPlace: break;
        }
    }
    if (shifted) {
        // Paths further apart than the span holds: the estimate cannot
        // separate them from their copies a period away.
        if (LatestDelay(unwrapped, m.window.count) - EarliestDelay(unwrapped, m.window.count) > SPAN_HOLDS_SAMPLES)
            return MeasurementState::Ambiguous;
        PlaceSpan(m, anchor, SpanCentre(unwrapped, m.window.gain, m.window.count));
        ForgetProvisionalBlocks(m);
        return MeasurementState::Acquiring;
    }
    if (undecided)
        return m.placedBlocks < PLACING_BLOCKS ? MeasurementState::Acquiring : MeasurementState::Ambiguous;
    if (m.placedBlocks < FIRST_PLACED_BLOCKS)
        return MeasurementState::Acquiring;
    // On the strongest path the anchor follows it from block to block; on
    // the middle of a wide spread it waits until the paths have moved.
    bool onStrongest = false;
    const double centre = SpanCentre(m.fit.delay, m.fit.gain, m.fit.count, onStrongest);
    m.lateBlocks = std::fabs(centre) > SPAN_OFF_SAMPLES ? m.lateBlocks + 1 : 0;
    if (onStrongest || std::fabs(centre) > 2 * SPAN_OFF_SAMPLES || m.lateBlocks >= SPAN_OFF_BLOCKS) {
        MoveSpan(m, anchor, std::lround(centre));
        m.lateBlocks = 0;
    }
    return MeasurementState::Tracking;
}

// The fit at `anchor`: the carrier reference, the correlation, the paths.
void FitAt(ChannelMeasurement& m, int anchor, int found, bool firstAttempt, PeriodSums& period,
           double& referenceHz, WindowEntry& entry)
{
    period = SumPeriodPairs(m.estimator, anchor);
    referenceHz = ReferenceOffset(m, period, anchor, found, entry);
    CorrelateChannel(m.estimator, anchor, referenceHz * 2.0 / m.sampleRate, m.correlation);
    m.lagNoise = LagNoiseFloor(m.correlation);
    if (firstAttempt && m.averageLagNoise == 0.0)
        m.averageLagNoise = m.lagNoise;
    else if (firstAttempt)
        m.averageLagNoise += FLOOR_SMOOTHING * (m.lagNoise - m.averageLagNoise);
    // The block's own floor still counts when the noise rises faster than its average.
    FitPaths(m.pulse, m.correlation, std::max(m.lagNoise, m.averageLagNoise), m.fit);
}

// The block's values from the fit at `anchor`, and its entries in the
// sliding windows; the clock's only from a tracking block.
void DescribeBlock(ChannelMeasurement& m, int anchor, const PeriodSums& period, double referenceHz,
                   WindowEntry& entry, bool tracking)
{
    const int strongest = Strongest(m.fit.gain, m.fit.count);
    BlockMeasurement& r = m.result;
    DescribePaths(m, anchor);
    r.snrDb = SnrDb(m);

    entry.periodPower = period.power - PERIOD_PAIRS * m.basebandNoise;
    CompareWithPreviousFrame(m, anchor, referenceHz, entry);
    RememberPaths(m, anchor);
    FollowSpreadPaths(m, anchor, true, period, entry);
    UpdateSpreadAndOffset(m);

    if (!tracking)
        return;
    AddClockPoint(m.clock, m.blocks, ArrivalMs(m, anchor + m.fit.delay[strongest]),
                  Power(m.window.gain[strongest]) / (m.window.gainNoise[strongest] * m.basebandNoise));
    r.clockOffsetPpm = ClockOffsetPpm(m.clock, m.blocks);
}

}  // namespace

void MeasureBlock(ChannelMeasurement& m, const Complex* newestBaseband)
{
    AppendBasebandBlock(m.estimator, newestBaseband);
    RecordMixerShift(m);
    ++m.blocks;
    ClearResult(m.result);
    WindowEntry& entry = m.windows[m.windowNext];
    entry = WindowEntry{};
    m.windowNext = (m.windowNext + 1) % DOPPLER_WINDOW_BLOCKS;
    if (HoldsDropout(newestBaseband)) {
        StartAcquiring(m);
        m.gapBlocks = GAP_BLOCKS;
    }
    // The search's pairs lie in the history's first block: its averages
    // turn as that block's mixer shift changes (the baseband's carrier moves
    // the other way).
    if (m.historyShiftHz[1] != m.historyShiftHz[0])
        TurnPreambleSearch(m.search, m.historyShiftHz[0] - m.historyShiftHz[1], m.sampleRate);
    UpdatePreambleSearch(m.search, m.estimator);
    if (m.gapBlocks > 0) {
        --m.gapBlocks;
        m.result.state = MeasurementState::Gap;
        return;
    }
    if (m.blocks < 3) {  // the history holds three blocks
        m.previousCount = 0;
        return;
    }
    // Once the beacon has been found, the span placed on its paths is
    // followed; the preamble search's anchor is the fallback.
    const int found = BestAnchor(m.search);
    if (m.missedBlocks >= LOST_AFTER_BLOCKS)
        m.placed = false;  // lost: the span is placed afresh where the search finds the beacon
    const bool following = m.placed;
    int anchor = following ? m.trackedAnchor : found;
    PeriodSums period;
    double referenceHz = 0.0;
    FitAt(m, anchor, found, true, period, referenceHz, entry);
    if (m.fit.count == 0 && anchor != found) {
        // Nothing at the span: where the search finds the beacon, the span
        // is placed afresh; a block with nothing there either is a miss (a
        // deep fade) and the span stays.
        const int tracked = anchor;
        const PeriodSums trackedPeriod = period;
        const double trackedReferenceHz = referenceHz, trackedShiftHz = m.estimateShiftHz;
        anchor = found;
        FitAt(m, anchor, found, false, period, referenceHz, entry);
        if (m.fit.count > 0) {
            m.placed = false;
        } else {
            // A miss at the span: its sums and reference stand, not the search's.
            anchor = tracked;
            period = trackedPeriod;
            referenceHz = trackedReferenceHz;
            m.estimateShiftHz = entry.shiftHz = trackedShiftHz;
            entry.periodLag = period.lagged;
        }
    }
    EstimateChannel(m.estimator, anchor, referenceHz * 2.0 / m.sampleRate, m.estimate);
    FitWindow(m.windowFitter, m.pulse, m.estimate, m.fit, m.window);
    if (m.window.count == 0) {
        m.previousCount = 0;
        entry.periodLag = {};
        ++m.missedBlocks;
        FollowSpreadPaths(m, anchor, false, period, entry);
        // A fade amid undecided blocks follows their placement: it goes with them.
        if (m.provisionalBlocks > 0)
            ++m.provisionalBlocks;
        return;
    }
    const int missed = m.missedBlocks;
    m.missedBlocks = 0;
    m.basebandNoise = m.window.noisePower;
    m.result.detected = true;
    if (!m.placed) {
        if (missed > 0 && m.spreadCount > 0 && !WhereFollowed(m, anchor))
            ForgetFollowedMisses(m, missed);
        // A placement given up before it was confirmed: its blocks leave the
        // windows as they do when the span check moves it.
        ForgetProvisionalBlocks(m);
        PlaceSpan(m, anchor, SpanCentre(m.fit.delay, m.fit.gain, m.fit.count));
        entry.periodLag = {};
        m.spreadCount = 0;  // the spread's pairs are of consecutive frames only
        return;
    }
    const MeasurementState state = CheckSpan(m, anchor, referenceHz * 2.0 / m.sampleRate);
    // While the placement is being decided (not just moved), the block
    // enters the windows provisionally: most placements hold, and the
    // windows then fill from the first blocks with the beacon.
    const bool provisional = state == MeasurementState::Acquiring && m.placedBlocks > 0;
    if (state != MeasurementState::Tracking && !provisional) {
        m.result.state = state;
        // Undecided blocks whose placement the check could not confirm.
        ForgetProvisionalBlocks(m);
        m.previousCount = 0;
        m.spreadCount = 0;
        entry.periodLag = {};
        return;
    }
    DescribeBlock(m, anchor, period, referenceHz, entry, state == MeasurementState::Tracking);
    if (state == MeasurementState::Tracking) {
        m.provisionalBlocks = 0;
    } else {
        ++m.provisionalBlocks;
        ClearResult(m.result);
        m.result.detected = true;
    }
    m.result.state = state;
}

void RestartClockEstimate(ChannelMeasurement& m) { ClearClockPoints(m.clock); }

void RestartChannelMeasurement(ChannelMeasurement& m)
{
    StartAcquiring(m);
    for (WindowEntry& entry : m.windows)
        entry = WindowEntry{};
    m.averageLagNoise = 0.0;  // the new band's noise floor is its own
}

void SetMixerShift(ChannelMeasurement& m, double shiftHz) { m.mixerShiftHz = shiftHz; }

void RecordMixerShift(ChannelMeasurement& m)
{
    std::copy(m.historyShiftHz + 1, m.historyShiftHz + 4, m.historyShiftHz);
    m.historyShiftHz[3] = m.mixerShiftHz;
}
