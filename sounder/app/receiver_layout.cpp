/*
 * Builds the receiver window's control table. Each row is made by Make into a ControlPlacement and
 * listed in the order the window creates the controls. Drawing areas, their group boxes and the
 * axis lines and labels beside them all sit at fixed client pixels. MessageFontHeight turns the
 * display's vertical dots per inch into the message box font's negative character height.
 */
#include "sounder/app/receiver_layout.h"

namespace {

// Arguments follow the struct's field order, so each table row reads as kind, text, id, x, y,
// width, height. groupStart defaults to false, so only the first option of an exclusive group
// passes true.
constexpr ControlPlacement Make(ControlKind kind, const char* text, std::int32_t id, int x, int y, int w, int h,
                                bool groupStart = false)
{
    return ControlPlacement{kind, text, id, x, y, w, h, groupStart};
}

using K = ControlKind;

}  // namespace

// The row count must equal RECEIVER_CONTROL_COUNT (56); with fewer initialisers the remaining rows
// would be value-initialised. The options of a group follow their group start directly: the
// Doppler bits group opens at "32", the average group at "None". The correl-o-gram area (x 5, y
// 55, 517×192) ends at x 521 and row 246, inside the handlers' zone x < 525, 54 < y < 248. Its
// delay ticks at rows 55, 103, 151, 199 and 247 are 48 rows apart, matching the 5 ms label steps.
const std::array<ControlPlacement, RECEIVER_CONTROL_COUNT> RECEIVER_CONTROLS = {{
    Make(K::ToggleButton, "DFE", ID_DFE_BUTTON, 423, 10, 40, 25),
    Make(K::Button, "Mixer", ID_MIXER_BUTTON, 3, 10, 50, 25),
    Make(K::Button, "?", ID_HELP_BUTTON, 55, 10, 25, 25),
    Make(K::ToggleButton, "CRC", ID_CRC_BUTTON, 464, 10, 40, 25),
    Make(K::GroupBox, "Doppler bits", ID_NONE, 580, 405, 80, 85),
    Make(K::Option, "32", ID_DOPPLER_BITS_32, 590, 425, 50, 14, true),
    Make(K::Option, "16", ID_DOPPLER_BITS_16, 590, 440, 50, 14),
    Make(K::Option, "8", ID_DOPPLER_BITS_8, 590, 455, 50, 14),
    Make(K::Option, "4", ID_DOPPLER_BITS_4, 590, 470, 50, 14),
    Make(K::GroupBox, "Data bit average", ID_NONE, 512, 3, 160, 38),
    Make(K::Option, "None", ID_AVERAGE_NONE, 515, 20, 50, 14, true),
    Make(K::Option, "1 sec", ID_AVERAGE_1S, 565, 20, 50, 14),
    Make(K::Option, "10 sec", ID_AVERAGE_10S, 615, 20, 50, 14),
    Make(K::DrawingArea, "", ID_TIME_AXIS, 5, 260, 535, 30),
    Make(K::DrawingArea, "", ID_CORRELOGRAM, 5, 55, 517, 192),
    Make(K::GroupBox, "Correl-O-gram", ID_NONE, 3, 40, 560, 255),
    Make(K::DrawingArea, "", ID_CONSTELLATION, 570, 50, 100, 100),
    Make(K::DrawingArea, "", ID_DOPPLER_PLOT, 5, 325, 520, 70),
    Make(K::GroupBox, "Doppler", ID_NONE, 3, 310, 565, 92),
    Make(K::DrawingArea, "", ID_CORRELATION_PLOT, 5, 420, 518, 60),
    Make(K::GroupBox, "Correlation", ID_NONE, 3, 408, 524, 80),
    Make(K::DrawingArea, "", ID_TUNE_PLOT, 580, 325, 70, 70),
    Make(K::GroupBox, "Tune", ID_NONE, 578, 310, 100, 92),
    // Tune axis and its ticks at rows -1, 34 and 69 of the tune area.
    Make(K::Line, "", ID_NONE, 654, 324, 1, 70),
    Make(K::Line, "", ID_NONE, 651, 324, 4, 1),
    Make(K::Line, "", ID_NONE, 651, 359, 4, 1),
    Make(K::Line, "", ID_NONE, 651, 394, 4, 1),
    Make(K::Label, "+15", ID_NONE, 655, 320, 20, 14),
    Make(K::Label, " 0", ID_NONE, 655, 352, 20, 20),
    Make(K::Label, "-15", ID_NONE, 655, 386, 20, 14),
    // Delay axis of the correl-o-gram, ticks every 48 rows (5 ms).
    Make(K::Line, "", ID_NONE, 530, 55, 1, 192),
    Make(K::Line, "", ID_NONE, 523, 55, 8, 1),
    Make(K::Line, "", ID_NONE, 523, 103, 8, 1),
    Make(K::Line, "", ID_NONE, 523, 151, 8, 1),
    Make(K::Line, "", ID_NONE, 523, 199, 8, 1),
    Make(K::Line, "", ID_NONE, 523, 247, 8, 1),
    Make(K::Label, "10ms", ID_NONE, 531, 50, 30, 20),
    Make(K::Label, " 5ms", ID_NONE, 531, 98, 30, 20),
    Make(K::Label, " 0ms", ID_NONE, 531, 146, 30, 20),
    Make(K::Label, "-5ms", ID_NONE, 531, 194, 30, 20),
    Make(K::Label, "-10ms", ID_NONE, 531, 242, 30, 14),
    // Doppler axis and its ticks at rows -1, 34 and 69 of the Doppler area.
    Make(K::Line, "", ID_NONE, 530, 324, 1, 70),
    Make(K::Line, "", ID_NONE, 523, 324, 8, 1),
    Make(K::Line, "", ID_NONE, 523, 359, 8, 1),
    Make(K::Line, "", ID_NONE, 523, 394, 8, 1),
    Make(K::Label, "+10Hz", ID_NONE, 531, 320, 32, 14),
    Make(K::Label, " 0Hz", ID_NONE, 531, 352, 30, 20),
    Make(K::Label, "-10Hz", ID_NONE, 531, 386, 30, 14),
    Make(K::Label, "Delay = ", ID_DELAY_LABEL, 580, 220, 80, 28),
    Make(K::Label, "Station ID:", ID_NONE, 95, 16, 50, 14),
    Make(K::TextBox, "", ID_MESSAGE_BOX, 152, 10, 270, 25),
    Make(K::Label, "", ID_OFFSET_LABEL, 600, 161, 60, 30),
    Make(K::Label, "Clock offset", ID_NONE, 590, 195, 60, 14),
    Make(K::UpDown, "0", ID_OFFSET_UPDOWN, 580, 161, 50, 30),
    Make(K::Slider, "", ID_GAIN_SLIDER, 540, 410, 30, 70),
    Make(K::Label, "Gain", ID_NONE, 540, 480, 30, 14),
}};

// The sign is applied before the division, so the quotient truncates towards zero on a negative
// number: at 100 dpi, -1200 / 72 = -16.67 becomes -16, not -17.
int MessageFontHeight(int logicalDotsPerInchY)
{
    // C++ integer division truncates towards zero, as the font height wants.
    return -(12 * logicalDotsPerInchY) / 72;
}
