/*
 * Fits each probe's path gains by linear least squares at the delays given. FitProbeGains runs
 * FitProbe on every probe in turn. FitProbe builds each path's waveform from the known probe
 * symbols and the pulse, solves the normal equations with SolveHermitian and adds its residual to
 * the shared ProbeGains. SumProbePairs then pairs consecutive probes, and AddProbeSums totals them
 * over blocks.
 */
#include "sounder/measure/probe_gains.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "common/pi.h"

namespace {

using Cx = std::complex<double>;

// Solves the Hermitian system a·x = b (n ≤ MAX_PATHS) by Gauss–Jordan and
// gives the inverse's diagonal; false when it is singular.
bool SolveHermitian(Cx (&a)[MAX_PATHS][MAX_PATHS], Cx* b, int n, double* inverseDiagonal)
{
    // Starting from the identity and taking the same swaps and eliminations as a, this ends as a's
    // inverse. Its diagonal scales each gain's noise.
    Cx inverse[MAX_PATHS][MAX_PATHS] = {};
    for (int i = 0; i < n; ++i)
        inverse[i][i] = 1.0;
    // Uses partial pivoting. A pivot under 1e-12, as from two paths at one delay with identical
    // waveforms, counts as singular.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (std::abs(a[pivot][col]) < 1e-12)
            return false;
        std::swap(a[col], a[pivot]);
        std::swap(inverse[col], inverse[pivot]);
        std::swap(b[col], b[pivot]);
        const Cx p = a[col][col];
        for (int k = 0; k < n; ++k) {
            a[col][k] /= p;
            inverse[col][k] /= p;
        }
        b[col] /= p;
        // Clears the column both above and below the pivot, so b ends as the solution itself.
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const Cx f = a[r][col];
            for (int k = 0; k < n; ++k) {
                a[r][k] -= f * a[col][k];
                inverse[r][k] -= f * inverse[col][k];
            }
            b[r] -= f * b[col];
        }
    }
    for (int i = 0; i < n; ++i)
        inverseDiagonal[i] = inverse[i][i].real();
    return true;
}

// The probe's waveform through a path of unit gain at `delay`, at history sample `n`.
Cx ProbeWaveform(const ReferencePulse& pulse, const Scrambler& scrambler, int anchor, int probe, double delay, int n)
{
    Cx sum = 0.0;
    for (int i = 0; i < PROBE_LENGTH; ++i) {
        const int position = ProbeStart(probe) + i;
        // Symbol i sits at baseband sample anchor + 2·position. Symbols 31 or more samples from n
        // are skipped, since the cyclic table would otherwise wrap them back in.
        const double x = n - anchor - 2.0 * position - delay;
        if (std::fabs(x) >= CHANNEL_LAGS / 2)
            continue;
        const Complex c = KnownSymbolAt(scrambler, position);
        sum += Cx(c.re, c.im) * PulseAt(pulse, x);
    }
    return sum;
}

// One probe's gains; false when its samples are too few.
bool FitProbe(const ChannelEstimator& e, const ReferencePulse& pulse, const Scrambler& scrambler, int anchor,
              double offsetCyclesPerSample, const double* delay, int count, int probe, ProbeGains& gains)
{
    const double earliest = *std::min_element(delay, delay + count);
    const double latest = *std::max_element(delay, delay + count);
    // The window starts and ends a symbol inside where the latest path's first probe symbol and
    // the earliest path's last fall. For example, delays −3.4 and 5.2 give first = anchor +
    // 2·start + 8 and last = anchor + 2·start + 24. That is 17 samples, against the 8 that two
    // paths need.
    const int first = anchor + 2 * ProbeStart(probe) + static_cast<int>(std::ceil(latest)) + 2;
    const int last = anchor + 2 * (ProbeStart(probe) + PROBE_LENGTH - 1) + static_cast<int>(std::floor(earliest)) - 2;
    const int samples = last - first + 1;
    if (samples < PROBE_SAMPLES_PER_PATH * count + 4 || first < 0 || last >= BASEBAND_LENGTH)
        return false;
    // The channel estimate's window is derotated about its centre: the same phase reference here.
    const double centre = anchor + 2 * ESTIMATE_FIRST_SYMBOL + PREAMBLE_PERIOD - 0.5;
    Cx normal[MAX_PATHS][MAX_PATHS] = {}, projected[MAX_PATHS] = {};
    Cx y[2 * PROBE_LENGTH], waveform[2 * PROBE_LENGTH][MAX_PATHS];
    // Each sample is derotated, then its waveforms accumulate into the normal matrix PᴴP and the
    // projection Pᴴy.
    for (int n = first; n <= last; ++n) {
        const double turn = -2 * PI * offsetCyclesPerSample * (n - centre);
        y[n - first] = Cx(e.history[n].re, e.history[n].im) * std::polar(1.0, turn);
        for (int p = 0; p < count; ++p)
            waveform[n - first][p] = ProbeWaveform(pulse, scrambler, anchor, probe, delay[p], n);
        for (int p = 0; p < count; ++p) {
            projected[p] += std::conj(waveform[n - first][p]) * y[n - first];
            for (int q = 0; q < count; ++q)
                normal[p][q] += std::conj(waveform[n - first][p]) * waveform[n - first][q];
        }
    }
    double inverseDiagonal[MAX_PATHS] = {};
    if (!SolveHermitian(normal, projected, count, inverseDiagonal))
        return false;
    // The noise per sample is the residual over samples − count degrees of freedom. Each gain's
    // noise is that value times its inverse diagonal entry.
    double residual = 0.0, modelled = 0.0;
    for (int i = 0; i < samples; ++i) {
        Cx model = 0.0;
        for (int p = 0; p < count; ++p)
            model += projected[p] * waveform[i][p];
        residual += std::norm(y[i] - model);
        modelled += std::norm(model);
    }
    gains.residual += residual;
    gains.modelled += modelled;
    gains.freedom += samples - count;
    const double noise = residual / (samples - count);
    for (int p = 0; p < count; ++p) {
        gains.gain[probe][p] = {projected[p].real(), projected[p].imag()};
        gains.gainNoise[probe][p] = noise * inverseDiagonal[p];
    }
    gains.samples = samples;
    return true;
}

}  // namespace

void FitProbeGains(const ChannelEstimator& estimator, const ReferencePulse& pulse, const Scrambler& scrambler,
                   int anchor, double offsetCyclesPerSample, const double* delay, int count, ProbeGains& gains)
{
    gains = ProbeGains{};
    gains.count = count;
    if (count <= 0)
        return;
    // A failing probe stops the loop here, leaving valid false with the earlier probes' gains and
    // residual sums still in place.
    for (int probe = 0; probe < PROBE_COUNT; ++probe)
        if (!FitProbe(estimator, pulse, scrambler, anchor, offsetCyclesPerSample, delay, count, probe, gains))
            return;
    gains.valid = true;
}

ProbeSums SumProbePairs(const ProbeGains& g)
{
    ProbeSums sums;
    if (!g.valid)
        return sums;
    // Multiplies each path's gain at probe k+1 by the conjugate of its gain at k, so three probes
    // and two paths give four pairs. The power term has each gain's noise estimate removed.
    for (int k = 0; k + 1 < PROBE_COUNT; ++k)
        for (int p = 0; p < g.count; ++p) {
            const Complex z = MulConj(g.gain[k + 1][p], g.gain[k][p]);
            sums.lag = Add(sums.lag, z);
            sums.power +=
                0.5 * (Power(g.gain[k][p]) + Power(g.gain[k + 1][p]) - g.gainNoise[k][p] - g.gainNoise[k + 1][p]);
            ++sums.pairs;
        }
    return sums;
}

void AddProbeSums(ProbeSums& sum, const ProbeSums& entry)
{
    sum.pairs += entry.pairs;
    // Blocks without pairs, such as invalid ones, add only zeros and are not counted.
    sum.blocks += entry.pairs > 0 ? 1 : 0;
    sum.lag = Add(sum.lag, entry.lag);
    sum.power += entry.power;
}
