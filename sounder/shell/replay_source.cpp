#include "replay_source.h"

#include <algorithm>
#include <cmath>
#include <iterator>

bool OpenReplaySource(ReplaySource& source, const std::string& path, std::int32_t sampleRate, std::string& error)
{
    source.buffersDelivered = 0;
    return OpenWavInput(source.input, path, sampleRate, error);
}

void PackCaptureSamples(const std::int16_t* samples, std::size_t count, std::uint8_t* bytes)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

std::size_t NextReplayBuffer(ReplaySource& source)
{
    std::int16_t samples[CAPTURE_BUFFER_SAMPLES];
    const std::size_t count = ReadWavInput(source.input, samples, CAPTURE_BUFFER_SAMPLES);
    std::fill(std::begin(source.buffer), std::end(source.buffer), std::uint8_t{0});
    PackCaptureSamples(samples, count, source.buffer);
    if (count > 0) {
        ++source.buffersDelivered;
    }
    return 2 * count;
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
    return static_cast<std::int64_t>(std::floor(elapsedSeconds * sampleRate / CAPTURE_BUFFER_SAMPLES));
}
