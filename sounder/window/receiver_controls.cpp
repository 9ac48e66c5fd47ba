/*
 * Builds the receiver dialog from the RECEIVER_CONTROLS table: one widget per entry, made
 * according to its kind, placed at the entry's fixed pixel geometry, tagged with its id and kept
 * in `all` at the entry's index. Widgets the rest of the program drives (buttons, labels, message
 * box, drawing areas, arrows, slider, option groups) are also stored in their own ReceiverControls
 * fields. The dialog and message font families get substitutes where they are not installed, and
 * FindControl finds a widget again by id.
 */
#include "sounder/window/receiver_controls.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "sounder/window/offset_arrows.h"
#include "sounder/window/picture_area.h"

namespace {

constexpr const char* DIALOG_FONT_FAMILY = "MS Sans Serif";
constexpr int DIALOG_FONT_POINTS = 8;
constexpr const char* MESSAGE_FONT_FAMILY = "Courier New";
constexpr const char* ICON_RESOURCE = ":/receiver_icon.xpm";

// Toggle buttons are checkable and start released; plain ones only click.
QPushButton* MakeButton(QDialog& dialog, const ControlPlacement& placement, bool toggle)
{
    auto* button = new QPushButton(QString::fromLatin1(placement.text), &dialog);
    button->setCheckable(toggle);   // released at start
    button->setAutoDefault(false);  // Enter presses nothing
    return button;
}

QLabel* MakeLabel(QDialog& dialog, const ControlPlacement& placement)
{
    auto* label = new QLabel(QString::fromLatin1(placement.text), &dialog);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Labels let clicks pass to whatever lies beneath, so one overlapping a control does not block
    // it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A plain black-filled widget; its entry's width and height give the line's length and thickness.
QWidget* MakeLine(QDialog& dialog)
{
    auto* line = new QWidget(&dialog);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Qt::black);
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    return line;
}

QLineEdit* MakeMessageBox(QDialog& dialog, int logicalDotsPerInchY)
{
    auto* box = new QLineEdit(&dialog);
    QFont font(QString::fromLatin1(MESSAGE_FONT_FAMILY));
    font.setStyleHint(QFont::Monospace);
    // A negative height is the character height in pixels.
    font.setPixelSize(-MessageFontHeight(logicalDotsPerInchY));
    font.setWeight(QFont::Normal);
    box->setFont(font);
    return box;
}

void StyleDelayLabel(QLabel& label)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window,
                     QColor(DELAY_LABEL_BACKGROUND[0], DELAY_LABEL_BACKGROUND[1], DELAY_LABEL_BACKGROUND[2]));
    palette.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(palette);
    // Without auto-fill the Window colour set above would not be painted.
    label.setAutoFillBackground(true);
    label.setWordWrap(true);  // "Reference set to 0.0ms" takes two lines
}

void StyleOffsetLabel(QLabel& label)
{
    label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label.setLineWidth(1);
    label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSlider* MakeGainSlider(QDialog& dialog)
{
    auto* slider = new QSlider(Qt::Vertical, &dialog);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setInvertedAppearance(true);  // 0 at the top
    slider->setInvertedControls(true);    // the up key moves the thumb up
    slider->setRange(GAIN_SLIDER_MIN, GAIN_SLIDER_MAX);
    slider->setValue(GAIN_SLIDER_START);
    return slider;
}

PictureArea** AreaSlot(ReceiverControls& controls, int id)
{
    // Maps a drawing area's id to the field that keeps it; other ids give nullptr.
    switch (id) {
    case ID_TIME_AXIS: return &controls.timeAxis;
    case ID_CORRELOGRAM: return &controls.correlogram;
    case ID_CONSTELLATION: return &controls.constellation;
    case ID_DOPPLER_PLOT: return &controls.dopplerPlot;
    case ID_CORRELATION_PLOT: return &controls.correlationPlot;
    case ID_TUNE_PLOT: return &controls.tunePlot;
    default: return nullptr;
    }
}

QButtonGroup* OptionGroup(ReceiverControls& controls, QDialog& dialog, const ControlPlacement& placement)
{
    // Ids from ID_DOPPLER_BITS_32 up join the Doppler bits group, lower ones the averaging group.
    // A group-start entry makes a new group and the entries after it join that group, so in the
    // table each group's start must come before its other options.
    QButtonGroup*& group = (placement.id >= ID_DOPPLER_BITS_32) ? controls.dopplerBitsGroup : controls.averageGroup;
    if (placement.groupStart) {
        group = new QButtonGroup(&dialog);
        group->setExclusive(true);
    }
    return group;
}

QWidget* MakeControl(ReceiverControls& controls, QDialog& dialog, const ControlPlacement& placement,
                     int logicalDotsPerInchY)
{
    switch (placement.kind) {
    case ControlKind::Button:
    case ControlKind::ToggleButton: {
        QPushButton* button = MakeButton(dialog, placement, placement.kind == ControlKind::ToggleButton);
        // DFE, CRC and mixer buttons are picked by id; every other button is kept as helpButton.
        QPushButton*& slot = placement.id == ID_DFE_BUTTON     ? controls.dfeButton
                             : placement.id == ID_CRC_BUTTON   ? controls.crcButton
                             : placement.id == ID_MIXER_BUTTON ? controls.mixerButton
                                                               : controls.helpButton;
        slot = button;
        return button;
    }
    case ControlKind::Option: {
        auto* option = new QRadioButton(QString::fromLatin1(placement.text), &dialog);
        // A narrower gap after the indicator lets "10 sec" fit its 50 pixels.
        option->setStyleSheet(QStringLiteral("QRadioButton { spacing: 2px; }"));
        QButtonGroup* group = OptionGroup(controls, dialog, placement);
        group->addButton(option, placement.id);
        // Only each group's first option starts checked; the exclusive group keeps exactly one
        // selected after that.
        option->setChecked(placement.groupStart);  // "32" and "None" selected at start
        return option;
    }
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(QString::fromLatin1(placement.text), &dialog);
        // The frame takes no mouse input, so the controls over it, made as the dialog's own
        // children, get the clicks.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    case ControlKind::Label: {
        QLabel* label = MakeLabel(dialog, placement);
        if (placement.id == ID_DELAY_LABEL) {
            StyleDelayLabel(*label);
            controls.delayLabel = label;
        } else if (placement.id == ID_OFFSET_LABEL) {
            StyleOffsetLabel(*label);
            controls.offsetLabel = label;
        }
        return label;
    }
    case ControlKind::Line: return MakeLine(dialog);
    case ControlKind::TextBox:
        controls.messageBox = MakeMessageBox(dialog, logicalDotsPerInchY);
        return controls.messageBox;
    case ControlKind::DrawingArea: {
        // The area takes the entry's size, which is the picture size its SetPixels must match.
        auto* area = new PictureArea(&dialog, placement.width, placement.height);
        *AreaSlot(controls, placement.id) = area;
        return area;
    }
    case ControlKind::UpDown:
        controls.offsetArrows = new OffsetArrows(&dialog, placement.width, placement.height);
        return controls.offsetArrows;
    case ControlKind::Slider: controls.gainSlider = MakeGainSlider(dialog); return controls.gainSlider;
    }
    return nullptr;
}

}  // namespace

void InstallFontSubstitutions()
{
    // A substitution is used only when a family is not installed; these are set before the dialog
    // font below is applied.
    QFont::insertSubstitution(QString::fromLatin1(DIALOG_FONT_FAMILY), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QString::fromLatin1(MESSAGE_FONT_FAMILY), QStringLiteral("Liberation Mono"));
}

void BuildReceiverWindow(ReceiverControls& controls, QDialog& dialog, int logicalDotsPerInchY)
{
    InstallFontSubstitutions();
    dialog.setWindowTitle(QString::fromLatin1(RECEIVER_CAPTION));
    dialog.setWindowIcon(QIcon(QString::fromLatin1(ICON_RESOURCE)));
    // Caption, system menu, sizing border and minimize box; no maximize box.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    dialog.setFont(QFont(QString::fromLatin1(DIALOG_FONT_FAMILY), DIALOG_FONT_POINTS));
    // Fixed pixel layout: the dialog is sized to the table's client area and gets no size grip.
    dialog.resize(RECEIVER_CLIENT_WIDTH, RECEIVER_CLIENT_HEIGHT);
    dialog.setSizeGripEnabled(false);

    for (int index = 0; index < RECEIVER_CONTROL_COUNT; ++index) {
        const ControlPlacement& placement = RECEIVER_CONTROLS[index];
        QWidget* control = MakeControl(controls, dialog, placement, logicalDotsPerInchY);
        // Each entry's geometry is absolute in dialog pixels; no layout manager moves it.
        control->setGeometry(placement.x, placement.y, placement.width, placement.height);
        if (placement.id != ID_NONE) {
            // Entries without an id get no property, so FindControl never returns them.
            control->setProperty(CONTROL_ID_PROPERTY, placement.id);
        }
        // lower() puts each new widget at the bottom, so an earlier entry stays above any later
        // one it overlaps, e.g. a control above a group box listed after it.
        control->lower();  // each new control goes beneath the ones made before it
        // `all` keeps the table's index order, which FindControl walks.
        controls.all[index] = control;
    }
}

QWidget* FindControl(const ReceiverControls& controls, int id)
{
    for (QWidget* control : controls.all) {
        // First match in table order wins; ID_NONE always gives nullptr, and empty slots are
        // skipped.
        if (control != nullptr && control->property(CONTROL_ID_PROPERTY).toInt() == id && id != ID_NONE) {
            return control;
        }
    }
    return nullptr;
}
