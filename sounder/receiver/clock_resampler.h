#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "sounder/receiver/measurement_resampler.h"
#include "sounder/dsp/operator_switches.h"
#include "sounder/receiver/receive_pipeline.h"

// One capture buffer: 1024 signed 16-bit little-endian mono samples.
inline constexpr std::size_t CAPTURE_BUFFER_BYTES = 2048;
inline constexpr int CAPTURE_BUFFER_SAMPLES = 1024;

// The clock-offset resampler between the capture buffers and ProcessSample.
// Each output sample interpolates linearly between the previous and the
// current input sample, weighted by the phase, so the stream runs one sample
// behind the input. The phase climbs by the offset per sample; past 1.0 one
// input sample is dropped, below 0.0 one is used twice. A drop or repeat at a
// buffer's edge is carried into the next buffer exactly as one continuous
// stream would take it: a drop at a buffer's last sample is taken by the
// phase alone and the next buffer starts at its first sample.
struct ClockResampler {
    double resamplePhase = 0.0;           // fraction of a sample, about 0..1; never reset
    double previousSample = 0.0;          // last input sample used, scaled to ±1
    long double sampleRateOffset = 0.0L;  // fraction of the nominal rate (1 ppm = 1e-6), within ±0.01
    std::int16_t captureSamples[CAPTURE_BUFFER_SAMPLES + 1] = {};  // this buffer; entry 1024 stays 0
    // The scaled value of the previous buffer's last recorded sample: what a
    // repeat at the first sample of a buffer uses again.
    double lastBufferSample = 0.0;
    // The measurement stage's copy of the same instants (ResampleWithMeasurementCopy);
    // the chain's samples above are made without it.
    MeasurementResampler measurementCopy;
};

// Called after every completed block with the index (0..1023) of the input
// sample of the buffer that completed it.
using BlockCallback = std::function<void(int inputIndex)>;

void InitClockResampler(ClockResampler& resampler, long double sampleRateOffset);

// Lays out `count` (at most 1024) samples as a capture device delivers them:
// little-endian bytes, the rest of the 2048 bytes zero. Returns the recorded bytes.
std::size_t PackCaptureBuffer(const std::int16_t* samples, std::size_t count, std::uint8_t* buffer);

// Copies a capture buffer's samples into the resampler.
void CopyCaptureSamples(ClockResampler& resampler, const std::uint8_t* buffer, std::size_t bufferBytes);

// The resampler alone: copies the buffer and hands every output sample, with
// the index (0..1023) of the input sample it ends on, to `sink`, called as
// sink(double sample, int inputIndex); a sink may change the resampler's
// offset, which then holds from the next sample on. Returns the number of
// output samples. (A template, so that the sink's call is inlined: it runs
// for every sample.)
template <typename Sink>
int ResampleCaptureBuffer(ClockResampler& resampler, const std::uint8_t* buffer, std::size_t bufferBytes,
                          std::size_t recordedBytes, Sink&& sink)
{
    CopyCaptureSamples(resampler, buffer, bufferBytes);
    const int recorded = static_cast<int>(std::min(recordedBytes, CAPTURE_BUFFER_BYTES) / 2);
    const int last = recorded - 1;
    if (last < 0)
        return 0;

    int calls = 0;
    int i = 0;
    while (i <= last) {
        if (resampler.resamplePhase > 1.0) {
            resampler.resamplePhase -= 1.0;
            ++i;
            if (i > last)  // the step lands on the next buffer's first sample
                break;
        }
        if (resampler.resamplePhase < 0.0) {
            resampler.resamplePhase += 1.0;
            --i;  // at the first sample: the previous buffer's last one again
        }
        const double current = i < 0 ? resampler.lastBufferSample : resampler.captureSamples[i] / 32767.0;
        const double s = current * resampler.resamplePhase + resampler.previousSample * (1 - resampler.resamplePhase);
        ++calls;
        sink(s, i < 0 ? 0 : i);
        // The sum formed in extended precision, stored as a double.
        resampler.resamplePhase = static_cast<double>(resampler.resamplePhase + resampler.sampleRateOffset);
        resampler.previousSample = current;
        ++i;
    }
    resampler.lastBufferSample = resampler.captureSamples[last] / 32767.0;
    return calls;
}

// ResampleCaptureBuffer with the measurement's copy of each output beside it:
// sink(double sample, double measurementSample, int inputIndex), the copy
// MEASUREMENT_DELAY_SAMPLES outputs behind; resampler.measurementCopy.corrected
// tells when the chain's outputs have been interpolated.
template <typename Sink>
int ResampleWithMeasurementCopy(ClockResampler& resampler, const std::uint8_t* buffer, std::size_t bufferBytes,
                                std::size_t recordedBytes, Sink&& sink)
{
    AppendCaptureSamples(resampler.measurementCopy, buffer, bufferBytes, recordedBytes);
    return ResampleCaptureBuffer(resampler, buffer, bufferBytes, recordedBytes, [&](double s, int inputIndex) {
        // The phase the chain's output `s` was made with: the resampler moves it on after the sink.
        const double m = NextMeasurementSample(resampler.measurementCopy, resampler.resamplePhase);
        sink(s, m, inputIndex);
    });
}

// One resampled sample into the chain, its measurement copy beside it; true
// when it completed a block. Once the chain's samples are interpolated the
// measurement takes up its copy.
inline bool ProcessResampledSample(ClockResampler& resampler, ReceiverDsp& dsp, const OperatorSwitches& switches,
                                   double sample, double measurementSample)
{
    if (resampler.measurementCopy.corrected)
        TakeUpMeasurementInput(dsp, MEASUREMENT_DELAY_SAMPLES);
    return ProcessSample(dsp, switches, sample, measurementSample);
}

// Feeds one filled capture buffer through the resampler into ProcessSample.
// `buffer` holds the buffer's bytes (only the first 2048 are used; a shorter
// buffer reads as zeros beyond its end); `recordedBytes` of them were recorded
// (whole samples only: an odd last byte is not a sample). This is the one path
// that live capture and replayed recordings take. Returns the number of
// ProcessSample calls.
int HandleFilledBuffer(ClockResampler& resampler, ReceiverDsp& dsp, const OperatorSwitches& switches,
                       const std::uint8_t* buffer, std::size_t bufferBytes, std::size_t recordedBytes,
                       const BlockCallback& onBlock);
