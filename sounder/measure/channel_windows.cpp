#include "sounder/measure/channel_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pi.h"

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();
// Below this frame-to-frame correlation the Doppler spread is taken from the
// preamble's periodicity (31 symbols apart) instead: fast fading.
constexpr double FRAME_CORRELATION_FLOOR = 0.3;
// The same for the Doppler spread: below it the frame-to-frame correlation
// is taken no longer. The magnitude of a window's sum of lag products is
// biased up by about 1/√(pairs) of their power whatever the correlation: at
// 0.3 that read 2 paths of 5 Hz 17 % low.
constexpr double SPREAD_FRAME_CORRELATION_FLOOR = 0.5;
constexpr int MIN_WINDOW_BLOCKS = 10;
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

}  // namespace

void ClearResult(BlockMeasurement& r)
{
    r = BlockMeasurement{};
    r.timingMs = r.snrDb = r.carrierOffsetHz = r.dopplerSpreadHz = NO_VALUE;
    r.delaySpreadMs = r.delayWindowMs = r.clockOffsetPpm = NO_VALUE;
    for (int i = 0; i < MAX_PATHS; ++i)
        r.pathDelayMs[i] = r.pathPowerDb[i] = NO_VALUE;
}

namespace {

// A path at `position` baseband samples from the history's start arrives this
// far into the frame [ms, 0..frame].
}  // namespace

double ArrivalMs(const ChannelMeasurement& m, double position)
{
    const double frameMs = FRAME_SAMPLES * 1000.0 / m.sampleRate;
    const double arrival = std::fmod(position * 2000.0 / m.sampleRate, frameMs);
    return arrival < 0 ? arrival + frameMs : arrival;
}

namespace {

// Paths in order of delay, relative delays and powers, spreads and timing.
}  // namespace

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

namespace {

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
}  // namespace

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

namespace {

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
}  // namespace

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
            entry.spreadPower +=
                0.5 * (Power(w.gain[i]) + Power(m.spreadGain[j]) - w.gainNoise[i] * noise - m.spreadGainNoise[j]);
            ++entry.spreadPairs;
            if (Power(z) > strongest) {
                strongest = Power(z);
                strongestPosition = position;
                entry.spreadSeconds = (HALF_FRAME_SAMPLES + moved) * 2.0 / m.sampleRate;
            }
        }
    }
    if (m.spreadCount == 0)  // followed afresh
        m.earlierEstimates.held = 0;
    AddTwoLagProducts(m.earlierEstimates, m.estimate, anchor, entry.twoLags);
    const double estimateShiftHz = PairShiftHz(m, anchor + PREAMBLE_MIDDLE);
    if (entry.twoLags.triples > 0 && estimateShiftHz != entry.shiftHz) {
        const double turn = 2 * PI * (estimateShiftHz - entry.shiftHz) * m.blockSeconds;
        entry.twoLags.oneFrame = Mul(entry.twoLags.oneFrame, {std::cos(turn), std::sin(turn)});
        entry.twoLags.twoFrames = Mul(entry.twoLags.twoFrames, {std::cos(2 * turn), std::sin(2 * turn)});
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

namespace {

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

// Window sums over the last `blocks` entries.
struct WindowSums {
    int frames = 0;
    Complex frameLag;
    double framePower = 0.0;
    double frameSeconds = 0.0;
    double fineWeight = 0.0, fineSum = 0.0;
    Complex periodLag;
    double periodPower = 0.0;
    int spreadPairs = 0;  // blocks with spread pairs
    Complex spreadLag;
    double spreadPower = 0.0;
    double spreadSeconds = 0.0;
    Complex spreadPeriodLag;
    double spreadPeriodPower = 0.0;
    TwoLagSums twoLags;
    ProbeSums probes;  // over the entries: `blocks` counts those with probe pairs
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
    AddProbeSums(s.probes, e.probes);
    if (e.spreadPairs > 0) {
        ++s.spreadPairs;
        const Complex spreadLag = OnBlocksShift(m, e.spreadLag, e.shiftHz, e.spreadSeconds);
        s.spreadLag.re += spreadLag.re;
        s.spreadLag.im += spreadLag.im;
        s.spreadPower += e.spreadPower;
        s.spreadSeconds += e.spreadSeconds;
    }
    if (e.twoLags.triples > 0) {
        const Complex oneFrame = OnBlocksShift(m, e.twoLags.oneFrame, e.shiftHz, m.blockSeconds);
        const Complex twoFrames = OnBlocksShift(m, e.twoLags.twoFrames, e.shiftHz, 2 * m.blockSeconds);
        s.twoLags.oneFrame.re += oneFrame.re;
        s.twoLags.oneFrame.im += oneFrame.im;
        s.twoLags.twoFrames.re += twoFrames.re;
        s.twoLags.twoFrames.im += twoFrames.im;
        s.twoLags.scatter += e.twoLags.scatter;
        s.twoLags.triples += e.twoLags.triples;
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

// 2σ [Hz] from the window's spread sums: where the paths' model misses
// signal, the ratio of the estimate's products one and two frames apart
// (two_lag_spread.h) while they hold it (not yet tried on a STANAG 4285
// transmission's probes); otherwise the frame-to-frame
// correlation of the followed paths' gains, or, when that falls below
// FRAME_CORRELATION_FLOOR (fast fading), the preamble periodicity's 12.9 ms
// apart. NaN when neither holds anything.
double SpreadOfWindow(const ChannelMeasurement& m, const WindowSums& s)
{
    if (m.signalBeyondModel && !m.foreign) {
        const double spread = SpreadFromTwoLags(s.twoLags, m.blockSeconds, MIN_WINDOW_BLOCKS);
        if (!std::isnan(spread))
            return spread;
    }
    const double frameRho = s.spreadPower > 0 ? std::sqrt(Power(s.spreadLag)) / s.spreadPower : 0.0;
    if (frameRho >= SPREAD_FRAME_CORRELATION_FLOOR && s.spreadPairs > 0)
        return SpreadFromCorrelation(frameRho, s.spreadSeconds / s.spreadPairs);
    // A STANAG 4285 transmission's probes, 20 ms apart: 1.55 times the
    // periodicity's lag, so its decorrelation stands 2.4 times further out of the noise.
    if (m.foreign && s.probes.blocks >= PROBE_COVERAGE * s.frames && s.probes.power > 0)
        return SpreadFromCorrelation(std::sqrt(Power(s.probes.lag)) / s.probes.power, PROBE_PAIR_SECONDS);
    if (s.spreadPeriodPower > 0)
        return SpreadFromCorrelation(std::sqrt(Power(s.spreadPeriodLag)) / s.spreadPeriodPower,
                                     PERIOD_INPUT_SAMPLES / m.sampleRate);
    return NO_VALUE;
}

}  // namespace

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

namespace {

// The reference for derotation and for the frame-to-frame phase's ambiguity
// (±rate/2048 Hz): the periodicity over the carrier window once it holds the
// beacon, the preamble search's averaged periodicity before, where the
// search finds the beacon best (the span's anchor need not lie on a path).
// The mixer's shift is the one of the block where the preamble at `anchor` lies.
}  // namespace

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

namespace {}  // namespace
