#pragma once

#include <array>

#include "sounder/app/receiver_layout.h"

class QButtonGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;
class OffsetArrows;
class PictureArea;

// The receiver window's controls, all children of the dialog and owned by it.
struct ReceiverControls {
    std::array<QWidget*, RECEIVER_CONTROL_COUNT> all{};  // in creation order
    QPushButton* dfeButton = nullptr;
    QPushButton* crcButton = nullptr;
    QPushButton* mixerButton = nullptr;
    QPushButton* helpButton = nullptr;
    QButtonGroup* dopplerBitsGroup = nullptr;  // buttons carry their control IDs
    QButtonGroup* averageGroup = nullptr;
    QLabel* delayLabel = nullptr;
    QLabel* offsetLabel = nullptr;
    QLineEdit* messageBox = nullptr;
    OffsetArrows* offsetArrows = nullptr;
    QSlider* gainSlider = nullptr;
    PictureArea* timeAxis = nullptr;
    PictureArea* correlogram = nullptr;
    PictureArea* constellation = nullptr;
    PictureArea* dopplerPlot = nullptr;
    PictureArea* correlationPlot = nullptr;
    PictureArea* tunePlot = nullptr;
};

// Property naming a control's identifier (an int; absent for controls without one).
inline constexpr const char* CONTROL_ID_PROPERTY = "controlId";

// "MS Sans Serif" (the dialog font) becomes "Liberation Sans"; once per process.
void InstallFontSubstitutions();

// Caption, size, style, icon and every control in creation order, with their
// start states. Earlier controls stay on top of later ones where they overlap.
// `logicalDotsPerInchY` sizes the message box's font.
void BuildReceiverWindow(ReceiverControls& controls, QDialog& dialog, int logicalDotsPerInchY);

// The control with identifier `id`, or nullptr.
QWidget* FindControl(const ReceiverControls& controls, int id);
