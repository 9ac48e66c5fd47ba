#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 16-bit mono PCM through a temporary file beside `path` that is
// renamed over it only when complete: a failure leaves nothing half-written.
// On failure returns false and puts a one-line reason in `error`.
bool WriteWavMono16(const std::string& path, std::int32_t sampleRate, const std::vector<std::int16_t>& samples,
                    std::string& error);
