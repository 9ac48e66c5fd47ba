/*
 * Shows the receiver's shared ReceiverState in a dialog and carries the operator's input back to
 * it. Buttons, button groups, the offset arrows, the gain thumb and mouse events each call a
 * Handle* function on the state and then ShowState, which copies labels, the message text, the
 * cursor and repaints the dirty pictures. Initialise must follow construction: it runs the state's
 * start-up with the capture starter and only then gives the picture areas their pixel buffers.
 * Captured buffers enter through DeliverFilledBuffer, and every way of ending reaches done, which
 * runs the state's teardown once.
 */
#include "sounder/window/receiver_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <QButtonGroup>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QUrl>

#include "platform/install_layout.h"
#include "sounder/window/offset_arrows.h"
#include "sounder/window/picture_area.h"

namespace {

// Falls back to 96 when there is no primary screen.
int ScreenDotsPerInchY()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

// Client coordinates as the low 16 bits, unsigned: a pointer left or above
// the window gives a large number and so lies in no zone.
std::uint16_t Low16(int coordinate) { return static_cast<std::uint16_t>(coordinate); }

// Uses the dialog's size, so it must run after the controls have sized it; e.g. a 600×400 dialog
// on an available area of 1920×1040 at the origin moves to (659, 319).
void PlaceCentred(QDialog& dialog)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

}  // namespace

// Help and mixer requests are handled here; every other request is ignored.
void CarryOutDesktopRequest(ShellRequest request)
{
    if (request == ShellRequest::OpenHelp) {
        // The current directory first, then the page installed with the program.
        const std::string page = FindDataFile(HELP_PAGE_FILE_NAME, QDir::currentPath().toStdString(), ProgramFolder());
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page)));
    } else if (request == ShellRequest::StartMixer) {
        QProcess::startDetached(QStringLiteral("pavucontrol"), {});
    }
}

// `headless` arrives as "no one to click": when true, alerts go to standard error only. Mouse
// tracking makes mouseMoveEvent arrive without a button held.
ReceiverWindow::ReceiverWindow(ReceiverState& state, bool headless)
    : QDialog(nullptr), desktop(CarryOutDesktopRequest), state_(state), headless_(headless)
{
    BuildReceiverWindow(controls, *this, ScreenDotsPerInchY());
    PlaceCentred(*this);
    setMouseTracking(true);
    ConnectControls();
}

void ReceiverWindow::ConnectControls()
{
    for (QPushButton* button : {controls.dfeButton, controls.crcButton, controls.mixerButton, controls.helpButton}) {
        // The builder stores each button's identifier in this property; it is captured by value so
        // the lambda outlives the loop.
        const int id = button->property(CONTROL_ID_PROPERTY).toInt();
        connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
    }
    for (QButtonGroup* group : {controls.dopplerBitsGroup, controls.averageGroup}) {
        // The group's button IDs are the control IDs, so they go straight to Command.
        connect(group, &QButtonGroup::idClicked, this, [this](int id) { Command(id); });
    }
    controls.offsetArrows->onStep = [this](int iDelta) {
        HandleOffsetStep(state_, iDelta);
        ShowState();
    };
    // Only a drag of the thumb changes the gain; clicks in the channel and
    // keys move the slider alone.
    connect(controls.gainSlider, &QSlider::sliderMoved, this, [this](int position) {
        HandleGainThumbTrack(state_, position);
        ShowState();
    });
}

void ReceiverWindow::Command(int controlId)
{
    // The state is shown before the desktop request runs, so the window is up to date when help or
    // the mixer opens; an empty `desktop` drops the request.
    const ShellRequest request = HandleCommand(state_, controlId);
    ShowState();
    if (request != ShellRequest::None && desktop) {
        desktop(request);
    }
}

void ReceiverWindow::Initialise(const StartCaptureFunction& startCapture)
{
    // New pictures take the desktop's button face and window text.
    const QPalette& colours = palette();
    // Set before the state's start-up so that the pictures it creates take these colours and dots
    // per inch.
    SetPictureDefaults(
        {colours.color(QPalette::Button).rgb(), colours.color(QPalette::WindowText).rgb(), ScreenDotsPerInchY()});
    HandleInitDialog(state_, startCapture);
    // Only after start-up do the pictures have their pixels; this also clears their dirty flags.
    AttachPictures();
    ShowState();
    if (state_.endWindow) {
        ReportFailureAndEnd(state_.alertText);
    }
}

void ReceiverWindow::ReportFailureAndEnd(const std::string& text)
{
    if (!text.empty()) {
        ShowAlert(text);
    }
    // Cleared so the same alert is not shown again; endedOnFailure_ later decides a failing exit
    // status.
    state_.alertText.clear();
    state_.endWindow = true;
    endedOnFailure_ = true;
    EndWindow();
}

void ReceiverWindow::ShowAlert(const std::string& text)
{
    // Always on standard error too: a run on a desktop that no one watches
    // keeps the reason in its log.
    std::fprintf(stderr, "sounder: %s\n", text.c_str());
    std::fflush(stderr);
    if (headless_)
        return;
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(RECEIVER_CAPTION), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.exec();
}

// Called once a second while capture may be down. downSince_ is set only on the change from up to
// down, so the banner keeps the first time while its reason text is refreshed on every call. The
// banner is made once and sized with heightForWidth for its wrapped text. The title changes only
// on transitions, and the title from before is kept to put back; the hide is reached only after a
// down, so the banner exists then.
void ReceiverWindow::ShowCaptureDown(bool down, const std::string& why)
{
    if (down && !captureDown_)
        downSince_ = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss"));
    if (down) {
        if (!downBanner_) {
            downBanner_ = new QLabel(this);
            downBanner_->setObjectName(QStringLiteral("captureDown"));
            downBanner_->setWordWrap(true);
            downBanner_->setContentsMargins(6, 3, 6, 3);
            downBanner_->setStyleSheet(
                QStringLiteral("QLabel { color: white; background: #b00000; font-weight: bold; }"));
        }
        // Over the top of the correl-o-gram, which stands still meanwhile.
        const QRect area = controls.correlogram->geometry();
        downBanner_->setText(QStringLiteral("Capture is down since %1 UTC: the displays stand still. %2")
                                 .arg(downSince_, QString::fromStdString(why)));
        downBanner_->setGeometry(area.x(), area.y(), area.width(), downBanner_->heightForWidth(area.width()));
        downBanner_->show();
        downBanner_->raise();
    }
    if (down == captureDown_)
        return;
    captureDown_ = down;
    if (down) {
        titleBeforeDown_ = windowTitle();
        setWindowTitle(titleBeforeDown_ + QStringLiteral(" - capture is down since %1 UTC").arg(downSince_));
    } else {
        downBanner_->hide();
        setWindowTitle(titleBeforeDown_);
    }
}

// Pairs each picture area with its picture in the state, in a fixed order of six.
std::array<std::pair<PictureArea*, Picture*>, 6> ReceiverWindow::Areas()
{
    ReceiverDisplays& d = state_.displays;
    return {{
        {controls.timeAxis, &d.timeAxis},
        {controls.correlogram, &d.correlogram},
        {controls.constellation, &d.constellation},
        {controls.dopplerPlot, &d.dopplerPlot},
        {controls.correlationPlot, &d.correlationPlot},
        {controls.tunePlot, &d.tunePlot},
    }};
}

void ReceiverWindow::AttachPictures()
{
    for (const auto& [area, picture] : Areas()) {
        area->SetPixels(picture->pixels.data(), picture->width, picture->height);
        picture->dirty = false;
    }
}

void ReceiverWindow::DeliverFilledBuffer(const std::uint8_t* buffer, std::size_t bufferBytes, std::size_t recordedBytes)
{
    OnCaptureBuffer(state_, buffer, bufferBytes, recordedBytes);
    ShowState();
}

void ReceiverWindow::ShowSwitches()
{
    const OperatorSwitches& s = state_.switches;
    // Only the value 1 checks the button.
    controls.dfeButton->setChecked(s.dfeEnabled == 1);
    controls.crcButton->setChecked(s.crcEnabled == 1);
    // 100 selects 10 s, 10 selects 1 s, any other value none.
    const int averageId = s.dataBitAverage == 100  ? ID_AVERAGE_10S
                          : s.dataBitAverage == 10 ? ID_AVERAGE_1S
                                                   : ID_AVERAGE_NONE;
    controls.averageGroup->button(averageId)->setChecked(true);
    // Exact float matches; any other scale selects 32 bits.
    const int dopplerId = s.dopplerBitsScale == 1.0f    ? ID_DOPPLER_BITS_16
                          : s.dopplerBitsScale == 0.5f  ? ID_DOPPLER_BITS_8
                          : s.dopplerBitsScale == 0.25f ? ID_DOPPLER_BITS_4
                                                        : ID_DOPPLER_BITS_32;
    controls.dopplerBitsGroup->button(dopplerId)->setChecked(true);
    // The thumb nearest to the gain: position = (5 - gain) × 10.
    const double position = std::nearbyint((5.0 - static_cast<double>(s.inputGain)) * 10.0);
    controls.gainSlider->setValue(static_cast<int>(std::clamp(position, 0.0, 50.0)));
}

void ReceiverWindow::ShowState()
{
    // Only pictures the state marked dirty are repainted.
    for (const auto& [area, picture] : Areas()) {
        if (picture->dirty) {
            area->update();
            picture->dirty = false;
        }
    }
    controls.offsetLabel->setText(QString::fromStdString(state_.offsetLabelText));
    controls.delayLabel->setText(QString::fromStdString(state_.delayLabelText));
    // The message box is written only when the state says its text changed.
    if (state_.messageBoxChanged) {
        controls.messageBox->setText(QString::fromStdString(state_.messageBoxText));
        state_.messageBoxChanged = false;
    }
    switch (state_.cursor) {
    case CursorKind::Cross: setCursor(Qt::CrossCursor); break;
    case CursorKind::Arrow: setCursor(Qt::ArrowCursor); break;
    case CursorKind::PointingHand: setCursor(Qt::PointingHandCursor); break;
    case CursorKind::Unchanged: break;
    }
    // Reset so that a cursor shape is applied once, until the state asks again.
    state_.cursor = CursorKind::Unchanged;
}

void ReceiverWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    HandleMouseMove(state_, Low16(position.x()), Low16(position.y()));
    ShowState();
}

void ReceiverWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint position = event->position().toPoint();
        HandleLeftButtonUp(state_, Low16(position.x()), Low16(position.y()));
        ShowState();
    }
}

void ReceiverWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape does not close the window; only the close box does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ReceiverWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Maximising is undone at once, so the window keeps its built size.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        setWindowState(windowState() & ~Qt::WindowMaximized);
    }
}

void ReceiverWindow::done(int result)
{
    // Closing, EndWindow and EndUnattended all arrive here; the flag runs the teardown and its
    // settings alert only the first time.
    if (!ended_) {
        ended_ = true;
        HandleDestroy(state_);
        if (!state_.settingsFailure.empty()) {
            ShowAlert(state_.settingsFailure);
        }
    }
    QDialog::done(result);
}

void ReceiverWindow::EndUnattended()
{
    // Set first so that an alert raised while closing goes to standard error instead of waiting
    // for OK.
    headless_ = true;
    close();
}

void ReceiverWindow::EndWindow() { done(QDialog::Rejected); }
