/*
 * Cuts a WAV input into capture buffers, counting the buffers handed out. BuffersDueAfter turns
 * elapsed time into the number of buffers a live device would have filled, which ReplayPlayer
 * compares with buffersDelivered.
 */
#include "replay_source.h"

#include <cmath>

bool OpenReplaySource(ReplaySource& source, const std::string& path, std::int32_t sampleRate, std::string& error)
{
    source.buffersDelivered = 0;
    return OpenWavInput(source.input, path, sampleRate, error);
}

std::size_t NextReplayBuffer(ReplaySource& source)
{
    std::int16_t samples[CAPTURE_BUFFER_SAMPLES];
    const std::size_t count = ReadWavInput(source.input, samples, CAPTURE_BUFFER_SAMPLES);
    const std::size_t recorded = PackCaptureBuffer(samples, count, source.buffer);
    // Only a read that yielded samples is counted, so the call that finds the end leaves
    // buffersDelivered unchanged.
    if (count > 0) {
        ++source.buffersDelivered;
    }
    return recorded;
}

void CloseReplaySource(ReplaySource& source)
{
    CloseWavInput(source.input);
}

std::int64_t BuffersDueAfter(double elapsedSeconds, std::int32_t sampleRate)
{
    if (!(elapsedSeconds > 0.0) || sampleRate <= 0) {
        return 0;
    }
    // Example: 1 s at 9600 Hz gives 9600 / 1024 = 9.375, rounded down to 9 buffers.
    return static_cast<std::int64_t>(std::floor(elapsedSeconds * sampleRate / CAPTURE_BUFFER_SAMPLES));
}
