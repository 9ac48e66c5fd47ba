#pragma once

#include <cstdint>

// Block geometry of the receiver: one block is one beacon frame when both ends
// run at the same sample rate (four input samples per symbol).
inline constexpr int FRAME_SYMBOLS = 256;
inline constexpr int FRAME_DATA_SYMBOLS = 176;
inline constexpr int FRAME_SAMPLES = 4 * FRAME_SYMBOLS;         // input samples per block
inline constexpr int HALF_FRAME_SAMPLES = FRAME_SAMPLES / 2;    // baseband samples per block
inline constexpr int BASEBAND_LENGTH = 3 * HALF_FRAME_SAMPLES;  // three blocks, oldest first

// Symbols of amplitude 0.01, held as the single-precision value widened.
inline constexpr double REFERENCE_AMPLITUDE = static_cast<double>(0.01f);
