#pragma once

#include <array>
#include <cstdint>

// The receiver window's fixed layout: every control with its kind, text,
// identifier and place, in creation order. Geometry is in pixels of the
// client area (origin top left, y down) and never scales or moves; the mouse
// zones and the displays depend on these numbers.

inline constexpr int RECEIVER_CLIENT_WIDTH = 680;   // [px]
inline constexpr int RECEIVER_CLIENT_HEIGHT = 500;  // [px]
inline constexpr const char* RECEIVER_CAPTION = "PSK sounder";

// Control identifiers (0 = none of its own).
inline constexpr std::int32_t ID_NONE = 0;
inline constexpr std::int32_t ID_HELP_BUTTON = 250;
inline constexpr std::int32_t ID_DFE_BUTTON = 400;
inline constexpr std::int32_t ID_CRC_BUTTON = 450;
inline constexpr std::int32_t ID_AVERAGE_NONE = 510;
inline constexpr std::int32_t ID_AVERAGE_1S = 511;
inline constexpr std::int32_t ID_AVERAGE_10S = 512;
inline constexpr std::int32_t ID_MIXER_BUTTON = 670;
inline constexpr std::int32_t ID_OFFSET_UPDOWN = 700;
inline constexpr std::int32_t ID_GAIN_SLIDER = 950;
inline constexpr std::int32_t ID_TUNE_PLOT = 960;
inline constexpr std::int32_t ID_DOPPLER_BITS_32 = 970;
inline constexpr std::int32_t ID_DOPPLER_BITS_16 = 971;
inline constexpr std::int32_t ID_DOPPLER_BITS_8 = 972;
inline constexpr std::int32_t ID_DOPPLER_BITS_4 = 973;
inline constexpr std::int32_t ID_CORRELOGRAM = 4000;
inline constexpr std::int32_t ID_CORRELATION_PLOT = 4002;
inline constexpr std::int32_t ID_CONSTELLATION = 4004;
inline constexpr std::int32_t ID_OFFSET_LABEL = 4005;
inline constexpr std::int32_t ID_MESSAGE_BOX = 4008;
inline constexpr std::int32_t ID_DOPPLER_PLOT = 4009;
inline constexpr std::int32_t ID_DELAY_LABEL = 4011;
inline constexpr std::int32_t ID_TIME_AXIS = 4012;

enum class ControlKind {
    Button,        // push button
    ToggleButton,  // pressed and released by alternate clicks
    Option,        // radio button; `groupStart` opens an exclusive group
    GroupBox,      // frame with its caption in the top edge
    Label,         // left-aligned static text
    Line,          // black one-pixel line
    TextBox,       // single-line edit box
    DrawingArea,   // shows an off-screen picture of exactly its own size
    UpDown,        // a pair of arrows that report signed steps
    Slider,        // vertical, 0 at the top
};

struct ControlPlacement {
    ControlKind kind;
    const char* text;   // caption or initial text ("" for none)
    std::int32_t id;    // ID_NONE when the control has no identifier
    int x, y;           // top left [px, client coordinates]
    int width, height;  // [px]
    bool groupStart;    // first option of an exclusive group
};

inline constexpr int RECEIVER_CONTROL_COUNT = 56;
extern const std::array<ControlPlacement, RECEIVER_CONTROL_COUNT> RECEIVER_CONTROLS;

// Gain slider: range 0..50, start 40 (gain 1.0).
inline constexpr int GAIN_SLIDER_MIN = 0;
inline constexpr int GAIN_SLIDER_MAX = 50;
inline constexpr int GAIN_SLIDER_START = 40;

// Delay label colours: black text on cyan (red, green, blue).
inline constexpr int DELAY_LABEL_BACKGROUND[3] = {0, 255, 255};

// Character height of the message box's 12-point font in device units, as a
// negative number (a character height, not a cell height): -(12 * dpi) / 72,
// the division truncated towards zero. -16 at 96 dots per inch.
int MessageFontHeight(int logicalDotsPerInchY);
