#pragma once

#include <cstdint>

#include "common/complex.h"

// Pulse shaping and up-mixing: one symbol in, four 16-bit samples out.
inline constexpr int SAMPLES_PER_SYMBOL = 4;
inline constexpr int HISTORY_LENGTH = 12;    // symbols
inline constexpr int POLYPHASE_LENGTH = 44;  // taps: 11 symbol slots × 4 output phases
inline constexpr int BASE_TAP_COUNT = 43;
inline constexpr double OUTPUT_SCALE = 16000.0;

extern const double BASE_TAPS[BASE_TAP_COUNT];

struct Waveform {
    double polyphaseTaps[POLYPHASE_LENGTH] = {};
    Complex symbolHistory[HISTORY_LENGTH] = {};  // slot 0 oldest, 11 newest
    double carrierPhase = 0.0;                   // rad, kept below 2π by one subtraction
    double carrierFrequency = 1800.0;            // Hz
    std::int32_t sampleRate = 9600;              // samples per second
};

void BuildPolyphaseTaps(Waveform& waveform);
// Sets π, the taps, the carrier and rate; history and phase start at zero.
void InitWaveform(Waveform& waveform, std::int32_t sampleRate, double carrierFrequency);
void ModulateSymbol(Waveform& waveform, std::int16_t* out, Complex symbol);
