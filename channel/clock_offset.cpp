/*
 * Resamples a stream through libsamplerate so that its sample clock runs ppm fast. Init sets the
 * ratio and, for a nonzero ppm, creates the converter and its float buffers; Process feeds the
 * input in PIECE-sized chunks and appends whatever the converter returns; Free releases the
 * converter. Process may be called many times, with `last` set only on the final call so that the
 * converter's buffered tail is flushed.
 */
#include "channel/clock_offset.h"

#include <algorithm>

#include <samplerate.h>

namespace {

constexpr std::size_t PIECE = 4096;  // input samples handed to the converter at a time

}  // namespace

bool InitClockOffset(ClockOffset& clock, double ppm, std::string& error)
{
    // Freeing first lets Init run again on the same object without leaking the previous converter.
    FreeClockOffset(clock);
    clock.ppm = ppm;
    // Example: 100 ppm gives a ratio of 1.0001, so 10000 input samples come out as about 10001.
    clock.ratio = 1.0 + ppm * 1e-6;
    // No converter is made, so Process copies the input through unchanged.
    if (ppm == 0.0)
        return true;
    int status = 0;
    clock.converter = src_new(SRC_SINC_BEST_QUALITY, 1, &status);
    if (!clock.converter) {
        error = std::string("clock-offset resampler: ") + src_strerror(status);
        return false;
    }
    clock.in.resize(PIECE);
    clock.out.resize(PIECE * 2 + 64);
    return true;
}

void FreeClockOffset(ClockOffset& clock)
{
    if (clock.converter)
        src_delete(static_cast<SRC_STATE*>(clock.converter));
    clock.converter = nullptr;
}

void ProcessClockOffset(ClockOffset& clock, const double* input, std::size_t count, bool last,
                        std::vector<double>& output)
{
    if (!clock.converter) {
        output.insert(output.end(), input, input + count);
        return;
    }
    std::size_t used = 0;
    for (;;) {
        // When the converter takes fewer than n samples, `used` grows by less and the next pass
        // hands the rest on again.
        const std::size_t n = std::min(PIECE, count - used);
        std::copy(input + used, input + used + n, clock.in.begin());
        SRC_DATA data{};
        data.data_in = clock.in.data();
        data.input_frames = static_cast<long>(n);
        data.data_out = clock.out.data();
        data.output_frames = static_cast<long>(clock.out.size());
        data.src_ratio = clock.ratio;
        // End of input is flagged only on the final chunk of the final call; after that, passes
        // with n = 0 keep draining the converter.
        data.end_of_input = last && used + n == count ? 1 : 0;
        if (src_process(static_cast<SRC_STATE*>(clock.converter), &data) != 0)
            return;  // cannot happen with a valid ratio and buffers; the output just ends
        output.insert(output.end(), clock.out.begin(), clock.out.begin() + data.output_frames_gen);
        used += static_cast<std::size_t>(data.input_frames_used);
        const bool drained = data.end_of_input && data.output_frames_gen == 0;
        // Without `last`, return once every input sample is taken; with it, return only when a
        // pass yields no more output.
        if ((used == count && !data.end_of_input) || drained)
            return;
    }
}
