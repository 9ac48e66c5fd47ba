#include "sounder/measure/channel_snapshot.h"

#include <algorithm>

#include "sounder/dsp/front_end.h"
#include "sounder/measure/channel_windows.h"

namespace {

// The preamble's middle in the history: 80 symbols, two samples each.
constexpr int PREAMBLE_MIDDLE_SAMPLES = PREAMBLE_LENGTH;

}  // namespace

void TakeChannelSnapshot(const ChannelMeasurement& m, ChannelSnapshot& s)
{
    s = ChannelSnapshot{};
    // Two input samples a baseband sample, and the front end's low-pass
    // delays the baseband by half its length. A block without an estimate
    // takes the last one's place in the frame (its time and first tap), so
    // that times keep their order and delays their origin.
    s.preambleBeforeEndSamples =
        2.0 * (BASEBAND_LENGTH - m.estimateAnchor - PREAMBLE_MIDDLE_SAMPLES) + 0.5 * (FILTER_TAP_COUNT - 1);
    s.firstTapMs = ArrivalMs(m, m.estimateAnchor + FIRST_LAG);
    s.estimated = m.estimateBlock == m.blocks;
    if (!s.estimated)
        return;
    std::copy(std::begin(m.estimate), std::end(m.estimate), std::begin(s.taps));
    s.referenceHz = m.estimateReferenceHz;
    s.noisePower = m.basebandNoise * m.estimator.lagNoiseGain;
}

void SystemPulseAtTaps(const ReferencePulse& pulse, double* out)
{
    for (int k = 0; k < CHANNEL_LAGS; ++k)
        out[k] = PulseAt(pulse, FIRST_LAG + k);
}
