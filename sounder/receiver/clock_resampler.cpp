/*
 * Resets the resampler and forwards capture buffers through it into the chain. PackCaptureBuffer
 * lays out samples as capture bytes, and CopyCaptureSamples reads them back into `captureSamples`.
 * HandleFilledBuffer runs ResampleWithMeasurementCopy, sending each output sample and its
 * measurement copy to ProcessResampledSample.
 */
#include "sounder/receiver/clock_resampler.h"

#include <algorithm>

#include "common/pcm16.h"

void InitClockResampler(ClockResampler& resampler, long double sampleRateOffset)
{
    resampler = ClockResampler{};
    resampler.sampleRateOffset = sampleRateOffset;
    // The measurement copy starts afresh along with the chain's state.
    InitMeasurementResampler(resampler.measurementCopy);
}

std::size_t PackCaptureBuffer(const std::int16_t* samples, std::size_t count, std::uint8_t* buffer)
{
    // Samples past 1024 are dropped; the return counts bytes, 2 per sample.
    count = std::min<std::size_t>(count, CAPTURE_BUFFER_SAMPLES);
    // Zero-filling first makes the unrecorded tail read as silence.
    std::fill(buffer, buffer + CAPTURE_BUFFER_BYTES, 0);
    PackPcm16(samples, count, buffer);
    return 2 * count;
}

void CopyCaptureSamples(ClockResampler& resampler, const std::uint8_t* buffer, std::size_t bufferBytes)
{
    // Reads never go past 2048 bytes; entry 1024 is not written and stays 0.
    const std::size_t bytes = std::min(bufferBytes, CAPTURE_BUFFER_BYTES);
    for (int i = 0; i < CAPTURE_BUFFER_SAMPLES; ++i)
        resampler.captureSamples[i] = Pcm16At(buffer, bytes, static_cast<std::size_t>(i));
}

int HandleFilledBuffer(ClockResampler& resampler, ReceiverDsp& dsp, const OperatorSwitches& switches,
                       const std::uint8_t* buffer, std::size_t bufferBytes, std::size_t recordedBytes,
                       const BlockCallback& onBlock)
{
    return ResampleWithMeasurementCopy(resampler, buffer, bufferBytes, recordedBytes,
                                       [&](double s, double m, int inputIndex) {
                                           // `onBlock` may be empty; then completed blocks go
                                           // unreported.
                                           if (ProcessResampledSample(resampler, dsp, switches, s, m) && onBlock)
                                               onBlock(inputIndex);
                                       });
}
