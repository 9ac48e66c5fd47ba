/*
 * Feeds one received block to the correl-o-gram, tune, Doppler and constellation displays.
 * InitReceiverDisplays sizes the six pictures and resets each display's state. DrawBlockDisplays
 * gathers pointers and values from ReceiverDsp into a BlockDisplayInput and calls
 * DrawReceiverDisplays, which draws the displays in a fixed order. correlogramTimeScale is passed
 * by reference to both the correl-o-gram and the Doppler display. The static asserts stop the
 * build if the receive chain's arrays change from the lengths the displays read.
 */
#include "sounder/display/block_displays.h"

// The displays read these arrays at these lengths.
static_assert(sizeof(FrameSearch::correlogramHistory) / sizeof(float) == CORRELOGRAM_HISTORY_LENGTH);
static_assert(sizeof(FrameSearch::lagMagnitude) / sizeof(float) == CORRELATION_LAGS);
static_assert(sizeof(ReceiverDsp::displaySignal) / sizeof(Complex) == DISPLAY_SIGNAL_LENGTH);
// 177 means entry 0 plus the 176 data symbols; the DFE path skips entry 0 with the +1.
static_assert(sizeof(BlockResult::equaliserOutputs) / sizeof(Complex) == 177);

namespace {
// The DFE path draws these 176 points; the raw-signal path draws one more, 177.
constexpr int DATA_SYMBOLS = 176;
constexpr int DATA_OFFSET = 160;  // baseband samples from the frame start to the first data symbol
}  // namespace

void InitReceiverDisplays(ReceiverDisplays& displays)
{
    InitPicture(displays.correlogram, CORRELOGRAM_WIDTH, CORRELOGRAM_HEIGHT);
    InitPicture(displays.timeAxis, TIME_AXIS_WIDTH, TIME_AXIS_HEIGHT);
    InitPicture(displays.correlationPlot, CORRELATION_PLOT_WIDTH, CORRELATION_PLOT_HEIGHT);
    InitPicture(displays.dopplerPlot, DOPPLER_PLOT_WIDTH, DOPPLER_PLOT_HEIGHT);
    InitPicture(displays.tunePlot, TUNE_PLOT_WIDTH, TUNE_PLOT_HEIGHT);
    InitPicture(displays.constellation, CONSTELLATION_SIZE, CONSTELLATION_SIZE);
    InitCorrelogramDisplay(displays.correlogramState);
    InitDopplerDisplay(displays.dopplerState);
    InitTuneDisplay(displays.tuneState);
    InitConstellationDisplay(displays.constellationState);
}

void DrawReceiverDisplays(ReceiverDisplays& displays, const BlockDisplayInput& input, const OperatorSwitches& switches,
                          std::int32_t& correlogramTimeScale, const LocalClock& clock)
{
    DrawCorrelogram(displays.correlogramState, displays.correlogram, displays.timeAxis, displays.correlationPlot,
                    input.correlogramHistory, input.lagMagnitude, correlogramTimeScale, switches.correlationMarker,
                    clock);
    // For example 1.2 Hz gives 2 for the tune display and 3 for the Doppler display; -1.2 Hz gives
    // -3 and -4.
    DrawTuneDisplay(displays.tuneState, displays.tunePlot, FloorToInt32(2.0 * input.displayDopplerHz));
    DrawDopplerDisplay(displays.dopplerState, displays.dopplerPlot, FloorToInt32(3.0 * input.displayDopplerHz),
                       correlogramTimeScale);
    // Limiting framePos to 0..511 keeps the raw data reads in range: the last is 511 + 160 + 2 ×
    // 176 = 1023, inside the 1024 display samples.
    const int framePos = input.framePos < 0 ? 0 : (input.framePos > 511 ? 511 : input.framePos);
    // Only exactly 1 selects the equaliser outputs; any other value draws the display signal at
    // stride 2, two samples per symbol.
    if (switches.dfeEnabled == 1)
        DrawConstellation(displays.constellationState, displays.constellation, framePos, input.displaySignal,
                          input.equaliserOutputs + 1, DATA_SYMBOLS, 1);
    else
        DrawConstellation(displays.constellationState, displays.constellation, framePos, input.displaySignal,
                          input.displaySignal + framePos + DATA_OFFSET, DATA_SYMBOLS + 1, 2);
}

void DrawBlockDisplays(ReceiverDisplays& displays, const ReceiverDsp& dsp, const OperatorSwitches& switches,
                       std::int32_t& correlogramTimeScale, const LocalClock& clock)
{
    // Holds pointers into dsp, not copies, so dsp must stay unchanged until the draw returns.
    BlockDisplayInput input;
    input.framePos = dsp.result.framePos;
    input.correlogramHistory = dsp.search.correlogramHistory;
    input.lagMagnitude = dsp.search.lagMagnitude;
    input.displaySignal = dsp.displaySignal;
    input.equaliserOutputs = dsp.result.equaliserOutputs;
    input.displayDopplerHz = dsp.result.displayDopplerHz;
    DrawReceiverDisplays(displays, input, switches, correlogramTimeScale, clock);
}
