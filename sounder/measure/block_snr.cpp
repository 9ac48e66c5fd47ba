#include "sounder/measure/block_snr.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sounder/measure/channel_windows.h"

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();
// The noise bandwidth SNR is stated in [Hz].
constexpr double SNR_BANDWIDTH_HZ = 3000.0;

}  // namespace

void CompareNoiseEstimates(ChannelMeasurement& m, const PeriodSums& period)
{
    m.repetition = NoiseFromRepetition(period);
    if (!m.repetition.valid)
        return;
    if (m.averageRepetitionNoise == 0.0) {
        m.averageRepetitionNoise = m.repetition.noise;
        m.averageModelNoise = m.basebandNoise;
    } else {
        // An impulse is not the noise floor: a block enters the averages at
        // most at NOISE_STEP times them (a rise of the floor still comes
        // through, by that factor every block).
        const double repetition = std::min(m.repetition.noise, NOISE_STEP * m.averageRepetitionNoise);
        const double model = std::min(m.basebandNoise, NOISE_STEP * m.averageModelNoise);
        m.averageRepetitionNoise += FLOOR_SMOOTHING * (repetition - m.averageRepetitionNoise);
        m.averageModelNoise += FLOOR_SMOOTHING * (model - m.averageModelNoise);
    }
    const double ratio = m.averageModelNoise / m.averageRepetitionNoise;
    m.signalBeyondModel = m.signalBeyondModel ? ratio > MODEL_HOLDS : ratio > MODEL_MISSES;
}

double SnrDb(const ChannelMeasurement& m)
{
    if (m.signalBeyondModel && m.repetition.valid) {
        const double ceiling = std::pow(10.0, SNR_CEILING_DB / 10);
        // The noise is steady where the signal fades: its average over the
        // blocks (37 pairs a block scatter it by ±1 dB), against this
        // block's signal.
        const double noise = m.averageRepetitionNoise;
        const double n3k = 2.0 * noise / m.pulse.noiseGain / m.sampleRate * SNR_BANDWIDTH_HZ;
        const double s = (m.repetition.signal + m.repetition.noise - noise) / m.preamblePower * m.pulse.transmitPower;
        const double snr = std::min(s / n3k, ceiling);
        return snr > 0 ? 10 * std::log10(snr) : NO_VALUE;
    }
    const double signal = std::max(0.0, WindowSignalPower(m.window, m.pulse));
    const double ceiling = std::pow(10.0, SNR_CEILING_DB / 10);
    // Input noise variance σ² per sample is N0·rate/2; the baseband carries σ²·Σ taps².
    const double n3k = 2.0 * m.basebandNoise / m.pulse.noiseGain / m.sampleRate * SNR_BANDWIDTH_HZ;
    const double s = signal * m.pulse.transmitPower;
    const double snr = n3k > 0 ? std::min(s / n3k, ceiling) : ceiling;
    // No signal left once the noise is removed: no ratio to state.
    return snr > 0 ? 10 * std::log10(snr) : NO_VALUE;
}
