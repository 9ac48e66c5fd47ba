#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sounder/display/block_displays.h"
#include "sounder/receiver/chain_lock.h"
#include "sounder/receiver/clock_resampler.h"
#include "sounder/receiver/clock_correction.h"
#include "sounder/receiver/frequency_correction.h"
#include "sounder/dsp/kalman_threads.h"
#include "sounder/display/local_clock.h"
#include "sounder/dsp/operator_switches.h"
#include "sounder/receiver/receive_pipeline.h"
#include "common/settings_file.h"

// The receiver window's event handling without a toolkit: one procedure per
// message the window reacts to. The window forwards each event here and then
// shows what the procedure left in the state (label texts, cursor, message
// box, a failure to report, the request to end the window).

enum class CursorKind {
    Unchanged,     // this event sets no cursor
    Cross,         // over the correl-o-gram
    Arrow,         // elsewhere
    PointingHand,  // over the correlation plot
};

// What a command asks of the desktop, outside the receiver itself.
enum class ShellRequest {
    None,
    OpenHelp,    // open "Sounder.htm" (current directory first, then installed); outcome ignored
    StartMixer,  // start the desktop's sound mixer, detached; failure ignored
};

inline constexpr const char* HELP_PAGE_FILE_NAME = "Sounder.htm";
inline constexpr const char* NO_CAPTURE_DEVICE_TEXT = "No suitable device found";
inline constexpr const char* DELAY_LABEL_EMPTY = "Delay = ";
inline constexpr const char* REFERENCE_SET_TEXT = "Reference set to 0.0ms";

// Correl-o-gram zone: x < 525 and 54 < y < 248 [px, client coordinates].
// Correlation zone: x < 518 and 420 < y < 480.
bool InCorrelogramZone(std::uint16_t x, std::uint16_t y);
bool InCorrelationZone(std::uint16_t x, std::uint16_t y);

struct ReceiverState {
    Settings settings;                              // STANAG.SET; the offset steps change sampleRateOffset
    std::string settingsPath = SETTINGS_FILE_NAME;  // written when the window is destroyed
    OperatorSwitches switches;
    ClockResampler resampler;                 // clock-offset resampler between capture and the chain
    ClockCorrection clockCorrection;          // --auto-clock: the resampler follows the clock estimate (off by default)
    FrequencyCorrection frequencyCorrection;  // --afc: the mixer follows the carrier offset (off by default)
    ReceiverDsp dsp;                          // the receive chain
    ChainLock chainLock;                      // whether the chain is on the beacon the measurement tracks
    int threads = 1;                          // threads the chain may use (>= 1): long equalisers split each
                                              // Kalman update over them (UseSplitKalmanUpdate)
    std::unique_ptr<KalmanThreads> kalmanThreads;  // those threads, when the split is in use
    ReceiverDisplays displays;                     // the six drawing areas and their displays' state
    bool drawDisplays = true;                      // false: a run with no window (headless live) leaves them undrawn
    LocalClock clock;                              // local time for the time-axis labels (system clock by default)
    std::int64_t blocks = 0;                       // blocks processed since the window initialised
    std::int32_t referenceRow = 0;                 // client row [px] of the delay reference
    std::int32_t offsetUpDownPosition = 0;         // position given to the arrows at start
    std::string offsetLabelText;                   // clock offset, "0.0 ppm"
    std::string delayLabelText = DELAY_LABEL_EMPTY;
    CursorKind cursor = CursorKind::Unchanged;  // set by the last mouse event
    std::string messageBoxText;                 // station message box text when messageBoxChanged
    bool messageBoxChanged = false;             // the window copies messageBoxText to the box and clears this
    std::string alertText;                      // a failure to show in an OK-only box (empty: none)
    bool endWindow = false;                     // the window is to end (after alertText is shown)
    bool destroyed = false;                     // the destroy handling has run (settings written once)
    // Called in order after each block is drawn, with the input sample
    // (0..1023) of the buffer that completed it: the campaign's, then the
    // measurements window's or the headless run's.
    std::vector<std::function<void(int inputIndex)>> afterBlock;
    std::string settingsFailure;    // why the settings file could not be written (empty: written)
    bool keepSettingsFile = false;  // a replay that never started leaves STANAG.SET as it was
    // A replay whose automatic clock correction is not to be kept (no
    // --save-clock): once it has taken a step, line 6 is written as it was at start.
    bool keepStartClockOffset = false;
    long double startClockOffset = 0.0L;  // the sample-rate offset at start (fraction, not ppm)
};

// Starts capture for the window; on failure returns false with the text to
// show the operator.
using StartCaptureFunction = std::function<bool(ReceiverState& state, std::string& failureText)>;

// Window initialisation: defaults again, offset shown, switches to their start
// values, the receive chain and the displays, then capture. A capture failure
// leaves its text in alertText and asks for the window to end. The picture
// defaults (desktop colours) must be set before.
void HandleInitDialog(ReceiverState& state, const StartCaptureFunction& startCapture);
// The receive chain and the clock-offset resampler from the settings, as at
// start, with the Kalman update split over state.threads when it pays.
void InitReceiveChain(ReceiverState& state);
// Capture back after a gap (or a replay at the mark of one): the chain
// starts afresh, nothing of the old stream in it, and the automatic clock
// correction's estimates with it.
void RestartReceiveChain(ReceiverState& state);

// One filled capture buffer (`bufferBytes` bytes, the first 2048 used;
// `recordedBytes` of them recorded): through the clock-offset resampler into
// the receive chain, drawing the displays after every completed block; a
// block that sets the station message updates the message box.
void OnCaptureBuffer(ReceiverState& state, const std::uint8_t* buffer, std::size_t bufferBytes,
                     std::size_t recordedBytes);

// One clock-offset step of the arrows: iDelta × 0.2 ppm, kept within ±10,000 ppm.
void HandleOffsetStep(ReceiverState& state, std::int32_t iDelta);
// The automatic clock correction switched on or off (--auto-clock, the
// measurements window's box).
void SetAutomaticClockCorrection(ReceiverState& state, bool enabled);
// The automatic frequency correction switched on or off (--afc, the
// measurements window's box); off, the mixer goes back to the carrier.
void SetAutomaticFrequencyCorrection(ReceiverState& state, bool enabled);

// The gain slider's thumb dragged to `position` (0..50, 0 at the top).
// Moves of the slider by other means change nothing and are not forwarded.
void HandleGainThumbTrack(ReceiverState& state, std::int32_t position);

// Pointer moved / left button released at client (x, y), each taken as the
// unsigned low 16 bits of the coordinate.
void HandleMouseMove(ReceiverState& state, std::uint16_t x, std::uint16_t y);
void HandleLeftButtonUp(ReceiverState& state, std::uint16_t x, std::uint16_t y);

// A button or option clicked; returns what the desktop is to do, if anything.
ShellRequest HandleCommand(ReceiverState& state, std::int32_t controlId);

// The window is going away: writes the settings file (once); a failure
// leaves its reason in settingsFailure for the window to show.
void HandleDestroy(ReceiverState& state);

// The clock-offset label: the offset in ppm with one decimal, " ppm" after.
void ShowClockOffset(ReceiverState& state);

// A value with one decimal, halves rounded away from zero, at least one digit
// before the point, no minus sign on a value that shows as zero: "0.0", "-0.4".
std::string FormatOneDecimal(long double value);
// The delay in ms between the reference row and row y, single precision.
float DelayMilliseconds(std::int32_t referenceRow, std::int32_t y);
