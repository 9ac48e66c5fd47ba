#pragma once

#include <cstdint>

// The receiver's operator switches, set to their start values when the window
// initialises and changed only by the operator's controls. On/off switches
// hold +1 or -1 and are flipped by negation.
struct OperatorSwitches {
    std::int32_t dfeEnabled = -1;        // +1: equaliser decides the data symbols
    std::int32_t crcEnabled = -1;        // +1: show only messages whose check digits match
    std::int32_t dataBitAverage = 1;     // averaging length [frames]: 1, 10 or 100
    float dopplerBitsScale = 2.0f;       // Doppler bits / 16: 2.0, 1.0, 0.5 or 0.25
    float inputGain = 1.0f;              // factor on every input sample, 0.0 to 5.0
    std::int32_t correlationMarker = 0;  // lag picked in the correlation plot, -5 to 512
};
