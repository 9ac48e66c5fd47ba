#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer_handling.h"
#include "wav_input.h"

// A recording cut into capture buffers, as the sound card would deliver it:
// 1024 samples (2048 bytes, little-endian) a buffer, the last one partly
// recorded and zero beyond.
struct ReplaySource {
    WavInput input;
    std::uint8_t buffer[CAPTURE_BUFFER_BYTES] = {};  // the buffer filled last
    std::int64_t buffersDelivered = 0;               // buffers filled so far
};

// Opens `path` at `sampleRate`; on failure a one-line reason naming the file.
bool OpenReplaySource(ReplaySource& source, const std::string& path, std::int32_t sampleRate, std::string& error);
// Fills `source.buffer` with the next 1024 samples; returns the recorded byte
// count (0 once the recording has ended).
std::size_t NextReplayBuffer(ReplaySource& source);
void CloseReplaySource(ReplaySource& source);

// How many buffers a live device would have filled `elapsedSeconds` after
// capture started: one per 1024 / sampleRate seconds, rounded down.
std::int64_t BuffersDueAfter(double elapsedSeconds, std::int32_t sampleRate);
