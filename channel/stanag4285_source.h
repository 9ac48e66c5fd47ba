#pragma once

// hf-channel's own input when no recording is given: a STANAG 4285
// transmission made from the frame (common/stanag4285_frame) with the
// beacon's pulse and level, PSK at 2400 symbols/s on 1800 Hz.
#include <cstdint>
#include <string>
#include <vector>

#include "common/stanag4285_frame.h"

inline constexpr std::int32_t SOURCE_SAMPLE_RATE = 9600;

struct SourceSettings {
    const Stanag4285Mode* mode = nullptr;
    double seconds = 60.0;
    std::string dataPath;  // empty: random data drawn from the seed
};

// Reads the data file (uncoded modes only: the code is not built); false with
// a one-line reason.
bool ReadSourceData(const SourceSettings& settings, std::vector<unsigned char>& data, std::string& error);
// The transmission at SOURCE_SAMPLE_RATE, full scale 1, as the beacon's WAV
// file reads: whole 16-bit steps of 16000 per unit symbol.
std::vector<double> MakeStanag4285Signal(const SourceSettings& settings, std::uint64_t seed,
                                         std::vector<unsigned char> data);
