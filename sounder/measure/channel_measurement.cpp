#include "sounder/measure/channel_measurement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/pi.h"
#include "sounder/measure/channel_windows.h"

void InitChannelMeasurement(ChannelMeasurement& m, std::int32_t sampleRate, double carrierPhaseStep)
{
    m.sampleRate = sampleRate;
    m.blockSeconds = static_cast<double>(FRAME_SAMPLES) / sampleRate;
    InitReferencePulse(m.pulse);
    m.preamblePower = PreamblePowerPerSample(m.pulse);
    InitChannelEstimator(m.estimator, carrierPhaseStep);
    InitClockTrack(m.clock, sampleRate);
    InitPreambleSearch(m.search);
    InitWindowFitter(m.windowFitter);
    BuildScrambler(m.scrambler);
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
        case PathPlacement::PeriodLater:
            unwrapped[i] += 2 * PREAMBLE_PERIOD;
            shifted = true;
            break;
        case PathPlacement::PeriodEarlier:
            unwrapped[i] -= 2 * PREAMBLE_PERIOD;
            shifted = true;
            break;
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
void FitAt(ChannelMeasurement& m, int anchor, int found, bool firstAttempt, PeriodSums& period, double& referenceHz,
           WindowEntry& entry)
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
void DescribeBlock(ChannelMeasurement& m, int anchor, const PeriodSums& period, double referenceHz, WindowEntry& entry,
                   bool tracking)
{
    const int strongest = Strongest(m.fit.gain, m.fit.count);
    BlockMeasurement& r = m.result;
    DescribePaths(m, anchor);
    CompareNoiseEstimates(m, period);
    r.snrDb = SnrDb(m);

    entry.periodPower = period.power - PERIOD_PAIRS * m.basebandNoise;
    CompareWithPreviousFrame(m, anchor, referenceHz, entry);
    RememberPaths(m, anchor);
    FollowSpreadPaths(m, anchor, true, period, entry);
    if (m.foreign || m.detectSource) {
        // Every path the spread follows, a faded one too: a path left out of
        // the fit leaves its probe and its data in the others' samples.
        double delay[MAX_PATHS] = {};
        for (int i = 0; i < m.spreadCount; ++i)
            delay[i] = m.spreadPosition[i] - anchor;
        FitProbeGains(m.estimator, m.pulse, m.scrambler, anchor, referenceHz * 2.0 / m.sampleRate, delay, m.spreadCount,
                      m.probeGains);
        entry.probes = SumProbePairs(m.probeGains);
    }
    if (m.detectSource) {
        const SourceVerdict verdict = JudgeSource(m.sourceJudge, m.probeGains, m.basebandNoise, r.snrDb);
        if (verdict != SourceVerdict::Unsure)
            m.foreign = verdict == SourceVerdict::Stanag4285;
    }
    UpdateSpreadAndOffset(m);

    if (!tracking)
        return;
    AddClockPoint(m.clock, m.blocks, ArrivalMs(m, anchor + m.fit.delay[strongest]),
                  Power(m.window.gain[strongest]) / (m.window.gainNoise[strongest] * m.basebandNoise));
    r.clockOffsetPpm = ClockOffsetPpm(m.clock, m.blocks);
}

}  // namespace

namespace {

void MeasureBlockSteps(ChannelMeasurement& m, const Complex* newestBaseband)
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
    m.estimateBlock = m.blocks;
    m.estimateAnchor = anchor;
    m.estimateReferenceHz = referenceHz;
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

}  // namespace

void MeasureBlock(ChannelMeasurement& m, const Complex* newestBaseband)
{
    MeasureBlockSteps(m, newestBaseband);
    m.result.foreign = m.foreign;
}

void RestartClockEstimate(ChannelMeasurement& m) { ClearClockPoints(m.clock); }

void RestartChannelMeasurement(ChannelMeasurement& m)
{
    StartAcquiring(m);
    for (WindowEntry& entry : m.windows)
        entry = WindowEntry{};
    m.averageLagNoise = 0.0;  // the new band's noise floor is its own
    m.sourceJudge = SourceJudge{};
}

void SetMixerShift(ChannelMeasurement& m, double shiftHz) { m.mixerShiftHz = shiftHz; }

void SetForeignSource(ChannelMeasurement& m, bool foreign) { m.foreign = foreign; }

void SetSourceDetection(ChannelMeasurement& m, bool detect)
{
    m.detectSource = detect;
    m.sourceJudge = SourceJudge{};
}

void RecordMixerShift(ChannelMeasurement& m)
{
    std::copy(m.historyShiftHz + 1, m.historyShiftHz + 4, m.historyShiftHz);
    m.historyShiftHz[3] = m.mixerShiftHz;
}
