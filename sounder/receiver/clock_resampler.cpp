#include "sounder/receiver/clock_resampler.h"

#include <algorithm>

void InitClockResampler(ClockResampler& resampler, long double sampleRateOffset)
{
    resampler = ClockResampler{};
    resampler.sampleRateOffset = sampleRateOffset;
    InitMeasurementResampler(resampler.measurementCopy);
}

std::size_t PackCaptureBuffer(const std::int16_t* samples, std::size_t count, std::uint8_t* buffer)
{
    count = std::min<std::size_t>(count, CAPTURE_BUFFER_SAMPLES);
    std::fill(buffer, buffer + CAPTURE_BUFFER_BYTES, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[i]);
        buffer[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        buffer[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return 2 * count;
}

void CopyCaptureSamples(ClockResampler& resampler, const std::uint8_t* buffer, std::size_t bufferBytes)
{
    const std::size_t bytes = std::min(bufferBytes, CAPTURE_BUFFER_BYTES);
    for (int i = 0; i < CAPTURE_BUFFER_SAMPLES; ++i) {
        const std::size_t lo = 2 * static_cast<std::size_t>(i);
        const unsigned low = lo < bytes ? buffer[lo] : 0u;
        const unsigned high = lo + 1 < bytes ? buffer[lo + 1] : 0u;
        resampler.captureSamples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
}

int HandleFilledBuffer(ClockResampler& resampler, ReceiverDsp& dsp, const OperatorSwitches& switches,
                       const std::uint8_t* buffer, std::size_t bufferBytes, std::size_t recordedBytes,
                       const BlockCallback& onBlock)
{
    return ResampleWithMeasurementCopy(resampler, buffer, bufferBytes, recordedBytes,
                                       [&](double s, double m, int inputIndex) {
                                           if (ProcessResampledSample(resampler, dsp, switches, s, m) && onBlock)
                                               onBlock(inputIndex);
                                       });
}
