#pragma once

#include <cstdint>

#include "common/complex.h"
#include "sounder/display/constellation.h"
#include "sounder/display/correlogram.h"
#include "sounder/display/doppler_display.h"
#include "sounder/display/local_clock.h"
#include "sounder/dsp/operator_switches.h"
#include "sounder/display/picture.h"
#include "sounder/receiver/receive_pipeline.h"
#include "sounder/display/tune_display.h"

// The receiver's six drawing areas and the state of the displays drawn in them.
struct ReceiverDisplays {
    Picture correlogram;      // 517 × 192
    Picture timeAxis;         // 535 × 30
    Picture correlationPlot;  // 518 × 60
    Picture dopplerPlot;      // 520 × 70
    Picture tunePlot;         // 70 × 70
    Picture constellation;    // 100 × 100
    CorrelogramDisplay correlogramState;
    DopplerDisplay dopplerState;
    TuneDisplay tuneState;
    ConstellationDisplay constellationState;
};

// Makes the six pictures (filled with the current button-face colour) and
// zeroes the displays' state. Call after SetPictureDefaults.
void InitReceiverDisplays(ReceiverDisplays& displays);

// What one block's displays read from the receive chain.
struct BlockDisplayInput {
    std::int32_t framePos = 0;                  // frame start, lag 0..511
    const float* correlogramHistory = nullptr;  // CORRELOGRAM_HISTORY_LENGTH levels, after this block's shift
    const float* lagMagnitude = nullptr;        // CORRELATION_LAGS magnitudes of this block
    const Complex* displaySignal = nullptr;     // DISPLAY_SIGNAL_LENGTH samples
    const Complex* equaliserOutputs = nullptr;  // 177 entries, 1..176 used (read only with the DFE on)
    double displayDopplerHz = 0.0;              // the previous block's Doppler value [Hz]
};

// Draws one block, in order: the correl-o-gram (time axis, column, show,
// correlation plot), the tune display with ⌊2 × displayDopplerHz⌋, the
// Doppler display with ⌊3 × displayDopplerHz⌋ (which sets a time scale below
// 1 to 1), and the constellation, whose data points are the equaliser's
// outputs 1..176 when dfeEnabled is +1 and otherwise the display signal's
// 177 symbol positions from framePos + 160.
void DrawReceiverDisplays(ReceiverDisplays& displays, const BlockDisplayInput& input, const OperatorSwitches& switches,
                          std::int32_t& correlogramTimeScale, const LocalClock& clock);

// The same for the block the receive chain has just processed (after
// ProcessSample returned true); reads only `dsp`.
void DrawBlockDisplays(ReceiverDisplays& displays, const ReceiverDsp& dsp, const OperatorSwitches& switches,
                       std::int32_t& correlogramTimeScale, const LocalClock& clock);
