#include "sounder/measure/repetition_noise.h"

#include "common/frame_format.h"

double RepetitionResidualSamples()
{
    // The fitted gain's direction is the first period's own signal, whose
    // spectrum is the noise's (both pass the front end's low-pass): the
    // noise it takes is Σₖ c(k)² of one sample, c the noise's correlation.
    double taken = 0.0;
    for (int lag = -PERIOD_PAIRS + 1; lag < PERIOD_PAIRS; ++lag) {
        const double c = BasebandNoiseCorrelation(lag);
        taken += c * c;
    }
    return PERIOD_PAIRS - taken;
}

RepetitionNoise NoiseFromRepetition(const PeriodSums& sums)
{
    // Second period b = g·a + noise: g by least squares, D = Σ|b|² − |Σ conj(a) b|²/Σ|a|²
    // holds (K(1 + |g|²) − taken)·N of noise when the signal repeats exactly.
    RepetitionNoise r;
    if (sums.first <= 0.0)
        return r;
    const double lagged = Power(sums.lagged);
    const double g2 = lagged / (sums.first * sums.first);
    const double residual = sums.second - lagged / sums.first;
    const double samples = PERIOD_PAIRS * (1.0 + g2) - (PERIOD_PAIRS - RepetitionResidualSamples());
    r.noise = residual / samples;
    r.signal = sums.power / PERIOD_PAIRS - r.noise;
    r.valid = r.noise > 0.0;
    return r;
}

double PreamblePowerPerSample(const ReferencePulse& pulse)
{
    // One period of the periodic preamble through a unit path: symbol k at
    // baseband sample 2k, the pulse cyclic over the 62 samples.
    double sum = 0.0;
    for (int n = 0; n < CHANNEL_LAGS; ++n) {
        double y = 0.0;
        for (int k = 0; k < PREAMBLE_PERIOD; ++k)
            y += PREAMBLE[k] * PulseAt(pulse, n - 2 * k);
        sum += y * y;
    }
    return sum / CHANNEL_LAGS;
}
