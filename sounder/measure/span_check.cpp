#include "sounder/measure/span_check.h"

#include <cmath>
#include <complex>
#include <utility>

#include "common/pi.h"

namespace {

constexpr int PERIOD = 2 * PREAMBLE_PERIOD;            // one period [baseband samples]
constexpr int PREAMBLE_SAMPLES = 2 * PREAMBLE_LENGTH;  // the whole preamble [baseband samples]
// Samples left out at each end of a compared period: the pulse's tails
// reach across the preamble's edges.
constexpr int EDGE_MARGIN = 4;
// The estimate window's first sample from the anchor.
constexpr int WINDOW_START = 2 * ESTIMATE_FIRST_SYMBOL;

int LagIndex(double delay)
{
    const long lag = std::lround(delay) - FIRST_LAG;
    return static_cast<int>(((lag % CHANNEL_LAGS) + CHANNEL_LAGS) % CHANNEL_LAGS);
}

// Samples a comparison may read: from a period and a half before the anchor's
// preamble to a period and a half after it.
constexpr int DEROTATED_SAMPLES = PREAMBLE_SAMPLES + 3 * PERIOD + 2;

// The paths as fitted, their waveforms over one period.
struct Paths {
    int count = 0;
    int start[MAX_PATHS] = {};  // history index of each path's preamble start
    Complex gain[MAX_PATHS];
    double waveform[MAX_PATHS][WINDOW_SAMPLES];
    int windowStart = 0;  // history index of the estimate window's first sample
    // The history's samples around the preamble, derotated by the carrier
    // offset about the anchor's estimate window's centre (where the gains
    // were fitted), from history index `first` on.
    int first = 0;
    std::complex<double> derotated[DEROTATED_SAMPLES];
};

using Cx = std::complex<double>;

// How much of path p's fitted waveform the samples from `start` (a history
// index, one period less its margins) hold: 1 where its preamble is, 0 where
// its data is. All paths' waveforms are fitted there together, each with an
// amplitude of its own: a partial period of a stronger path correlates with
// a weaker one's waveform enough to mislead a plain correlation, and where
// another path's preamble lies is not known beyond doubt either.
struct Presence {
    double amplitude = 0.0;  // Re of path p's fitted amplitude
    double variance = 0.0;   // its noise variance
};

// Another path's preamble may begin or end every period from its start as
// fitted (its start is certain only up to whole periods), and 36 samples
// later (the preamble is 160 samples, 36 more than two periods).

// Columns of the fit: path p's waveform, and each other path's in pieces
// between the places its preamble may begin or end, each piece an amplitude
// of its own (where a path's data begins, its piece is 0).
constexpr int MAX_COLUMNS = 1 + 3 * (MAX_PATHS - 1);
// A piece shorter than this joins the one before (a few samples of a pulse's
// tail are no column of their own).
constexpr int MIN_PIECE = 4;

Presence PresenceAt(const Paths& paths, int p, int start)
{
    const int first = start + EDGE_MARGIN, end = start + PERIOD - EDGE_MARGIN;
    // Column of each path at each sample: p is column 0; the others' pieces follow.
    int column[MAX_PATHS] = {};
    int pieceStart[MAX_PATHS] = {};
    int k = 1;
    for (int q = 0; q < paths.count; ++q)
        if (q != p) {
            column[q] = k++;
            pieceStart[q] = first;
        }
    // Every model is its path's gain times a real waveform: the sums are
    // taken over the waveforms, the gains put in at the end.
    double ww[MAX_COLUMNS][MAX_COLUMNS] = {}, wyRe[MAX_COLUMNS] = {}, wyIm[MAX_COLUMNS] = {};
    Complex columnGain[MAX_COLUMNS];
    double received = 0.0;
    constexpr int compared = PERIOD - 2 * EDGE_MARGIN;
    const auto wrap = [](int x) { return ((x % PERIOD) + PERIOD) % PERIOD; };
    int i = wrap(first - paths.windowStart);  // the waveforms' sample, stepped along
    int sinceStart[MAX_PATHS];                // each path's sample from its start, in the period
    for (int q = 0; q < paths.count; ++q)
        sinceStart[q] = wrap(first - paths.start[q]);
    for (int n = first; n < end; ++n) {
        const Cx y = paths.derotated[n - paths.first];
        int at[MAX_PATHS];
        double w[MAX_PATHS];
        for (int q = 0; q < paths.count; ++q) {
            const bool edge = sinceStart[q] == 0 || sinceStart[q] == PREAMBLE_SAMPLES - 2 * PERIOD;
            if (q != p && edge && n > first && n - pieceStart[q] >= MIN_PIECE && end - n >= MIN_PIECE &&
                k < MAX_COLUMNS) {
                column[q] = k++;
                pieceStart[q] = n;
            }
            at[q] = q == p ? 0 : column[q];
            columnGain[at[q]] = paths.gain[q];
            w[q] = paths.waveform[q][i];
            sinceStart[q] = sinceStart[q] + 1 == PERIOD ? 0 : sinceStart[q] + 1;
        }
        i = i + 1 == PERIOD ? 0 : i + 1;
        for (int q = 0; q < paths.count; ++q) {
            for (int r = 0; r < paths.count; ++r)
                ww[at[q]][at[r]] += w[q] * w[r];
            wyRe[at[q]] += w[q] * y.real();
            wyIm[at[q]] += w[q] * y.imag();
        }
        received += y.real() * y.real() + y.imag() * y.imag();
    }
    Cx g[MAX_COLUMNS][MAX_COLUMNS], b[MAX_COLUMNS];
    for (int c = 0; c < k; ++c) {
        const Cx gc(columnGain[c].re, columnGain[c].im);
        for (int d = 0; d < k; ++d)
            g[c][d] = std::conj(gc) * Cx(columnGain[d].re, columnGain[d].im) * ww[c][d];
        b[c] = std::conj(gc) * Cx(wyRe[c], wyIm[c]);
    }
    p = 0;  // path p is column 0 from here on
    // g·a = b by Gauss–Jordan, with the unit vector of p alongside for [g⁻¹]pp.
    Cx unit[MAX_COLUMNS] = {};
    unit[p] = 1.0;
    for (int c = 0; c < k; ++c) {
        int pivot = c;
        for (int r = c + 1; r < k; ++r)
            if (std::abs(g[r][c]) > std::abs(g[pivot][c]))
                pivot = r;
        if (std::abs(g[pivot][c]) == 0.0)
            return {};
        for (int j = 0; j < k; ++j)
            std::swap(g[c][j], g[pivot][j]);
        std::swap(b[c], b[pivot]);
        std::swap(unit[c], unit[pivot]);
        for (int r = 0; r < k; ++r) {
            if (r == c)
                continue;
            const Cx f = g[r][c] / g[c][c];
            for (int j = c; j < k; ++j)
                g[r][j] -= f * g[c][j];
            b[r] -= f * b[c];
            unit[r] -= f * unit[c];
        }
    }
    Presence presence;
    presence.amplitude = (b[p] / g[p][p]).real();
    // Everything received but the model counts as noise (the paths' data
    // among it); neighbouring samples' noise is correlated: twice the
    // white-noise variance, half of it in the real part.
    const double inverse = (unit[p] / g[p][p]).real();
    presence.variance = received / compared * inverse;
    return presence;
}

// The paths' gains over the compared preamble's own estimate window, by
// least squares on their waveforms. The compared preamble is the next
// frame's where the anchor's lies too early in the history for a period
// before it: a frame (107 ms) later a fading channel has decorrelated, and
// the anchor's gains would find no path anywhere, in its preamble or out.
void RefitGains(Paths& paths)
{
    const int k = paths.count;
    double ww[MAX_PATHS][MAX_PATHS] = {};
    Cx wy[MAX_PATHS];
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        const Cx y = paths.derotated[paths.windowStart + i - paths.first];
        for (int q = 0; q < k; ++q) {
            for (int r = 0; r < k; ++r)
                ww[q][r] += paths.waveform[q][i] * paths.waveform[r][i];
            wy[q] += paths.waveform[q][i] * y;
        }
    }
    // ww·g = wy by Gaussian elimination (ww is positive definite for paths apart).
    for (int c = 0; c < k; ++c) {
        if (!(ww[c][c] > 0))
            return;  // the fitted gains stay
        for (int r = c + 1; r < k; ++r) {
            const double f = ww[r][c] / ww[c][c];
            for (int j = c; j < k; ++j)
                ww[r][j] -= f * ww[c][j];
            wy[r] -= f * wy[c];
        }
    }
    Cx g[MAX_PATHS];
    for (int c = k - 1; c >= 0; --c) {
        Cx sum = wy[c];
        for (int j = c + 1; j < k; ++j)
            sum -= ww[c][j] * g[j];
        g[c] = sum / ww[c][c];
    }
    for (int q = 0; q < k; ++q)
        paths.gain[q] = Complex{g[q].real(), g[q].imag()};
}

}  // namespace

void ResetSpanCheck(SpanCheck& check) { check = SpanCheck{}; }

void MoveSpanCheck(SpanCheck& check, int samples)
{
    SpanCheck moved;
    for (int k = 0; k < CHANNEL_LAGS; ++k) {
        const int to = k - samples;
        if (to < 0 || to >= CHANNEL_LAGS)
            continue;  // a lag that left the span: what lies there now is another path
        moved.later[to] = check.later[k];
        moved.earlier[to] = check.earlier[k];
        moved.weight[to] = check.weight[k];
    }
    check = moved;
}

void AddSpanEvidence(SpanCheck& check, const ChannelEstimator& e, const WindowFitter& fitter,
                     const ReferencePulse& pulse, int anchor, double offsetCyclesPerSample, const WindowFit& fit)
{
    for (int k = 0; k < CHANNEL_LAGS; ++k) {
        check.later[k] *= 1.0 - SHIFT_SMOOTHING;
        check.earlier[k] *= 1.0 - SHIFT_SMOOTHING;
        check.weight[k] *= 1.0 - SHIFT_SMOOTHING;
    }
    // The period before the preamble needs a period of history before the
    // anchor: the frame before's preamble is one block (512 samples) earlier.
    const int base = anchor < PERIOD + CHANNEL_LAGS ? anchor + HALF_FRAME_SAMPLES : anchor;
    Paths paths;
    paths.count = fit.count;
    paths.windowStart = base + WINDOW_START;
    // The gains are the anchor's frame's: a frame later the carrier offset
    // has turned them on (the derotation's centre stays at the anchor's window).
    paths.first = base - PERIOD - PERIOD / 2;
    const double centre = anchor + WINDOW_START + 0.5 * (WINDOW_SAMPLES - 1);
    const double turn = -2 * PI * offsetCyclesPerSample;
    // Mul, not std::complex's product: that checks every product for
    // infinities in a library call, a third of the stage's time here.
    const Complex step{std::cos(turn), std::sin(turn)};
    const double start = turn * (paths.first - centre);
    Complex rotor{std::cos(start), std::sin(start)};
    for (int i = 0; i < DEROTATED_SAMPLES; ++i, rotor = Mul(rotor, step)) {
        const Complex y = Mul(e.history[paths.first + i], rotor);
        paths.derotated[i] = Cx(y.re, y.im);
    }
    for (int p = 0; p < fit.count; ++p) {
        PathWaveform(fitter, pulse, fit.delay[p], paths.waveform[p]);
        paths.start[p] = base + static_cast<int>(std::lround(fit.delay[p]));
        paths.gain[p] = fit.gain[p];
    }
    if (base != anchor)
        RefitGains(paths);
    for (int p = 0; p < fit.count; ++p) {
        const auto at = [&](int offset) { return PresenceAt(paths, p, paths.start[p] + offset); };
        const Presence before = at(-PERIOD), first = at(0), last = at(PREAMBLE_SAMPLES - PERIOD),
                       after = at(PREAMBLE_SAMPLES);
        const double laterVariance = first.variance + after.variance;
        const double earlierVariance = before.variance + last.variance;
        if (!(laterVariance > 0) || !(earlierVariance > 0))
            continue;
        const int k = LagIndex(fit.delay[p]);
        // One weight for both (the larger variance), so that they share a σ.
        const double w = 1.0 / std::fmax(laterVariance, earlierVariance);
        check.later[k] += w * (after.amplitude - first.amplitude);
        check.earlier[k] += w * (before.amplitude - last.amplitude);
        check.weight[k] += w;
    }
}

PathPlacement PlacementAt(const SpanCheck& check, double delay)
{
    const int k = LagIndex(delay);
    double later = 0.0, earlier = 0.0, weight = 0.0;
    for (int d = -1; d <= 1; ++d) {  // a path between lags leaves its evidence on either
        const int i = (k + d + CHANNEL_LAGS) % CHANNEL_LAGS;
        later += check.later[i];
        earlier += check.earlier[i];
        weight += check.weight[i];
    }
    if (!(weight > 0))
        return PathPlacement::InPlace;
    const double sigma = 1.0 / std::sqrt(weight);
    later /= weight;
    earlier /= weight;
    const double needed = SHIFT_DECISION_SIGMAS * sigma;
    if (later > needed && later > earlier)
        return PathPlacement::PeriodLater;
    if (earlier > needed)
        return PathPlacement::PeriodEarlier;
    // The data around a weak path's preamble, the same every frame while the
    // message is, can pull its evidence well away from −1 for good: a path
    // stays where the cyclic estimate puts it unless its evidence leans the
    // other way.
    if (later > 0 || earlier > 0)
        return PathPlacement::Unknown;
    return PathPlacement::InPlace;
}
