/*
 * Handles the receiver window's events on one ReceiverState: dialog start, each filled capture
 * buffer, the offset arrows, the gain slider, mouse, buttons and destroy. HandleInitDialog has to
 * run first: it fills defaults and builds the receive chain before it starts capture, whose
 * buffers then reach OnCaptureBuffer. Each finished block is drawn and counted, then feeds
 * automatic clock and frequency correction, then the afterBlock callbacks. The sample-rate offset
 * lives in the settings, the resampler and the shown label at once, and the handlers here that
 * change it bring all three in step.
 */
#include "sounder/app/receiver_handlers.h"

#include <cmath>
#include <cstdio>

#include "sounder/receiver/parallel_receiver.h"
#include "sounder/app/receiver_layout.h"

// Window pixel rectangles with exclusive bounds: the correlogram zone is x 0 to 524, y 55 to 247.
bool InCorrelogramZone(std::uint16_t x, std::uint16_t y) { return x < 525 && y > 54 && y < 248; }

// The correlation zone is x 0 to 517, y 421 to 479, so it never overlaps the correlogram zone.
bool InCorrelationZone(std::uint16_t x, std::uint16_t y) { return x < 518 && y > 420 && y < 480; }

std::string FormatOneDecimal(long double value)
{
    // Halves round away from zero, so -1.25 gives -13 tenths.
    const long double tenths = std::round(value * 10.0L);  // halves away from zero
    // Infinite or NaN input shows as "0.0" rather than as inf or nan text.
    if (!std::isfinite(tenths)) {
        return "0.0";
    }
    // The digits come from the magnitude and the sign is added by hand: -13 tenths gives whole 1,
    // decimal 3, "-1.3"; -0.04 rounds to -0 tenths, which is not below zero, so it prints "0.0"
    // with no minus.
    const long double magnitude = std::fabs(tenths);
    const long double whole = std::floor(magnitude / 10.0L);
    const int decimal = static_cast<int>(magnitude - whole * 10.0L);
    char text[64];
    std::snprintf(text, sizeof text, "%s%.0Lf.%d", (tenths < 0 ? "-" : ""), whole, decimal);
    return text;
}

// Reference row 100 and cursor y 150 give 26.7 × (100 − 150) / 256 ≈ −5.21 ms, which the label
// shows as −5.2.
float DelayMilliseconds(std::int32_t referenceRow, std::int32_t y)
{
    // 26.7 ms over 256 rows: one row is 0.1043 ms; above the reference reads positive.
    return static_cast<float>(static_cast<double>(26.7f) * (referenceRow - y) / 256.0);
}

void ShowClockOffset(ReceiverState& state)
{
    // The offset is a fraction, scaled by 1e6 for the label: 1.5e-6 shows as "1.5 ppm".
    state.offsetLabelText = FormatOneDecimal(state.settings.sampleRateOffset * 1e6L) + " ppm";
}

// Builds a fresh chain from the current settings, with the resampler starting at the current
// offset; calling it mid-run also drops the chain lock.
void InitReceiveChain(ReceiverState& state)
{
    InitReceiverDsp(state.dsp, state.settings);
    state.chainLock = ChainLock{};
    state.frequencyCorrection.shiftHz = 0.0;  // the new chain mixes at the carrier
    UseSplitKalmanUpdate(state.dsp, state.kalmanThreads, state.threads);
    InitClockResampler(state.resampler, state.settings.sampleRateOffset);
}

// Also forgets the clock correction's estimates, which were made on the chain being replaced; a
// replay calls this at each gap marked in the recording.
void RestartReceiveChain(ReceiverState& state)
{
    InitReceiveChain(state);
    ForgetClockEstimates(state.clockCorrection, nullptr);
}

void HandleInitDialog(ReceiverState& state, const StartCaptureFunction& startCapture)
{
    ApplySettingsDefaults(state.settings);
    state.offsetUpDownPosition = RoundToInt32(state.settings.sampleRateOffset);
    ShowClockOffset(state);
    OperatorSwitches& switches = state.switches;
    // The DFE and CRC switches start at -1 and each button press negates them, so they only
    // alternate between -1 and 1.
    switches.dfeEnabled = -1;
    switches.crcEnabled = -1;
    switches.inputGain = 1.0f;
    switches.dopplerBitsScale = 2.0f;
    // Zero is taken as unset and becomes 1, the same value as the "no averaging" button.
    if (switches.dataBitAverage == 0) {
        switches.dataBitAverage = 1;
    }
    InitReceiveChain(state);
    InitReceiverDisplays(state.displays);
    std::string failureText;
    // A failed start ends the window with the failure text as its alert.
    if (!startCapture(state, failureText)) {
        state.alertText = failureText;
        state.endWindow = true;
    }
}

namespace {

void DrawBlock(ReceiverState& state)
{
    const ReceiverDsp& dsp = state.dsp;
    if (state.drawDisplays)
        DrawBlockDisplays(state.displays, dsp, state.switches, state.settings.correlogramTimeScale, state.clock);
    // The message box text is copied only when this block set one; otherwise the previous text
    // stays.
    if (dsp.result.messageBoxSet) {
        state.messageBoxText = dsp.result.messageBoxText;
        state.messageBoxChanged = true;
    }
    // Counts every block, drawn or not; a replay's recording clock reads this count for its time
    // axis.
    ++state.blocks;
}

// The automatic correction moves the offset as the arrows would, shown in the same box.
void CorrectClock(ReceiverState& state)
{
    ClockCorrection& correction = state.clockCorrection;
    if (!correction.enabled)
        return;
    // ClockCorrectionBlock may move settings.sampleRateOffset; only when it reports a change are
    // the resampler and the label brought up to it.
    if (ClockCorrectionBlock(correction, state.dsp.result.measurement, state.settings.sampleRateOffset,
                             *state.dsp.measurementState) == ClockCorrectionChange::None)
        return;
    state.resampler.sampleRateOffset = state.settings.sampleRateOffset;
    ShowClockOffset(state);
}

}  // namespace

void OnCaptureBuffer(ReceiverState& state, const std::uint8_t* buffer, std::size_t bufferBytes,
                     std::size_t recordedBytes)
{
    // Per finished block the order is fixed: draw and count, then clock correction, then frequency
    // correction, so afterBlock callbacks see the state after both corrections.
    HandleFilledBuffer(state.resampler, state.dsp, state.switches, buffer, bufferBytes, recordedBytes,
                       [&state](int inputIndex) {
                           DrawBlock(state);
                           CorrectClock(state);
                           FrequencyCorrectionBlock(state.frequencyCorrection, state.dsp);
                           for (const auto& call : state.afterBlock)
                               call(inputIndex);
                       });
}

void HandleOffsetStep(ReceiverState& state, std::int32_t iDelta)
{
    // One arrow step is 0.2 ppm: iDelta 1 adds 1/5,000,000 = 2e-7, and the sum is clamped to
    // ±MAX_SAMPLE_RATE_OFFSET.
    long double offset = state.settings.sampleRateOffset + static_cast<long double>(iDelta) / 5000000.0L;
    if (offset > MAX_SAMPLE_RATE_OFFSET) {
        offset = MAX_SAMPLE_RATE_OFFSET;
    } else if (offset < -MAX_SAMPLE_RATE_OFFSET) {
        offset = -MAX_SAMPLE_RATE_OFFSET;
    }
    state.settings.sampleRateOffset = offset;
    state.resampler.sampleRateOffset = offset;
    ShowClockOffset(state);
    // The estimate so far was measured against the old offset.
    if (state.clockCorrection.enabled)
        ForgetClockEstimates(state.clockCorrection, state.dsp.measurementState.get());
}

void SetAutomaticClockCorrection(ReceiverState& state, bool enabled)
{
    // Without measurement state only the flag is set; with it, the correction is switched together
    // with that state.
    if (state.dsp.measurementState)
        SetClockCorrectionEnabled(state.clockCorrection, enabled, *state.dsp.measurementState);
    else
        state.clockCorrection.enabled = enabled;
}

void SetAutomaticFrequencyCorrection(ReceiverState& state, bool enabled)
{
    state.frequencyCorrection.enabled = enabled;
}

void HandleGainThumbTrack(ReceiverState& state, std::int32_t position)
{
    // The slider runs opposite to the gain: position 0 gives 5.0, 40 gives 1.0 (the start value
    // HandleInitDialog sets), 50 gives 0.0.
    state.switches.inputGain = 5.0f - static_cast<float>(position) / 10.0f;
}

void HandleMouseMove(ReceiverState& state, std::uint16_t x, std::uint16_t y)
{
    // The correlation check comes last, so inside that zone the pointing hand replaces the arrow
    // set here.
    if (InCorrelogramZone(x, y)) {
        state.cursor = CursorKind::Cross;
        state.delayLabelText =
            std::string(DELAY_LABEL_EMPTY) + FormatOneDecimal(DelayMilliseconds(state.referenceRow, y)) + "ms";
    } else {
        state.cursor = CursorKind::Arrow;
        state.delayLabelText = DELAY_LABEL_EMPTY;
    }
    if (InCorrelationZone(x, y)) {
        state.cursor = CursorKind::PointingHand;
    }
}

void HandleLeftButtonUp(ReceiverState& state, std::uint16_t x, std::uint16_t y)
{
    // The cursor stays as it is unless the button is released inside one of the two zones.
    state.cursor = CursorKind::Unchanged;
    if (InCorrelogramZone(x, y)) {
        state.referenceRow = y;
        state.delayLabelText = REFERENCE_SET_TEXT;
        state.cursor = CursorKind::Cross;
    }
    if (InCorrelationZone(x, y)) {
        // The marker sits 5 pixels left of the release point, so x 105 gives 100.
        state.switches.correlationMarker = x - 5;
        state.cursor = CursorKind::PointingHand;
    }
}

ShellRequest HandleCommand(ReceiverState& state, std::int32_t controlId)
{
    OperatorSwitches& switches = state.switches;
    switch (controlId) {
    case ID_DFE_BUTTON: switches.dfeEnabled = -switches.dfeEnabled; break;
    case ID_CRC_BUTTON:
        // Switching CRC also clears any message box text and flags it as changed.
        state.messageBoxText.clear();
        state.messageBoxChanged = true;
        switches.crcEnabled = -switches.crcEnabled;
        break;
    case ID_AVERAGE_NONE: switches.dataBitAverage = 1; break;
    // The 1 s and 10 s choices are 10 and 100, so by these labels one unit is 0.1 s.
    case ID_AVERAGE_1S: switches.dataBitAverage = 10; break;
    case ID_AVERAGE_10S: switches.dataBitAverage = 100; break;
    case ID_DOPPLER_BITS_32: switches.dopplerBitsScale = 2.0f; break;
    case ID_DOPPLER_BITS_16: switches.dopplerBitsScale = 1.0f; break;
    case ID_DOPPLER_BITS_8: switches.dopplerBitsScale = 0.5f; break;
    case ID_DOPPLER_BITS_4: switches.dopplerBitsScale = 0.25f; break;
    // Help and mixer change no state; the request goes back to the window shell.
    case ID_HELP_BUTTON: return ShellRequest::OpenHelp;
    case ID_MIXER_BUTTON: return ShellRequest::StartMixer;
    default: break;
    }
    return ShellRequest::None;
}

void HandleDestroy(ReceiverState& state)
{
    // Destroy can arrive more than once; only the first call saves.
    if (state.destroyed) {
        return;
    }
    state.destroyed = true;
    // Set when a replay failed to start, so a run that processed nothing writes no settings.
    if (state.keepSettingsFile)
        return;
    Settings written = state.settings;
    // With keepStartClockOffset, an offset moved by automatic correction is not saved: a start of
    // 0 corrected to 1e-6 still saves 0.
    if (state.keepStartClockOffset && state.clockCorrection.steps > 0)
        written.sampleRateOffset = state.startClockOffset;
    SaveSettings(written, state.settingsPath, &state.settingsFailure);
}
