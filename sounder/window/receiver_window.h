#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <QDialog>
#include <QString>

#include "sounder/app/receiver_handlers.h"
#include "sounder/window/receiver_controls.h"

class QLabel;

// The receiver's window: a dialog that forwards each event to its handler
// procedure and then shows what the handler left in the state. Nothing is
// decided here.
class ReceiverWindow : public QDialog {
public:
    // `state` must outlive the dialog. `headless`: failures go to standard
    // error instead of a message box, and nothing waits for the operator.
    ReceiverWindow(ReceiverState& state, bool headless);

    // Window initialisation; when capture cannot start, shows why and ends
    // the window (which writes the settings file). Call once, before exec().
    void Initialise(const StartCaptureFunction& startCapture);
    // Ends the window as its close box would: the destroy handling runs once.
    void EndWindow();
    // A failure the operator must see (e.g. a buffer that cannot be handed
    // back to the capture device): shows `text` with an OK button, then ends
    // the window, which writes the settings file.
    void ReportFailureAndEnd(const std::string& text);
    bool Ended() const { return ended_; }
    // The window ended on a failure it reported (capture lost or refused).
    bool EndedOnFailure() const { return endedOnFailure_; }
    // An unattended run's end (--quit-after): closes the window as its close
    // box would, and from now on no one is there to click OK, so a failure
    // at the end (STANAG.SET unwritable) goes to standard error and nothing waits.
    void EndUnattended();

    // Copies the state's texts, cursor and message box to the controls and
    // repaints the drawing areas whose pictures were shown; the window calls it
    // after every handler.
    void ShowState();
    // Capture lost and not back yet (`down`, a live run with --reconnect), or
    // capturing again: while down a red line over the top of the
    // correl-o-gram says since when and `why`, and so does the title; both go
    // when capture is back, and the window is as it was.
    void ShowCaptureDown(bool down, const std::string& why);
    bool CaptureDown() const { return captureDown_; }

    // Sets the buttons, options and slider to the state's switches (after the
    // switches were given from the command line).
    void ShowSwitches();

    // A filled capture buffer, as the capture device or a replay delivers it;
    // the caller hands the buffer back to its source afterwards.
    void DeliverFilledBuffer(const std::uint8_t* buffer, std::size_t bufferBytes, std::size_t recordedBytes);

    // How desktop requests (help page, mixer) are carried out; tests replace it.
    // It returns what went wrong (empty when nothing did), which the window shows.
    std::function<std::string(ShellRequest)> desktop;

    ReceiverControls controls;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The window has no maximize box; a window manager that maximizes it
    // anyway (a title-bar double click, a key) gets it back at its size.
    void changeEvent(QEvent* event) override;
    void done(int result) override;

private:
    void ConnectControls();
    void Command(int controlId);
    void ShowAlert(const std::string& text);
    void AttachPictures();
    // Each drawing area with the picture it shows.
    std::array<std::pair<PictureArea*, Picture*>, 6> Areas();

    ReceiverState& state_;
    bool headless_;
    bool ended_ = false;
    bool endedOnFailure_ = false;
    bool captureDown_ = false;
    QLabel* downBanner_ = nullptr;  // made at the first loss
    QString titleBeforeDown_;
    QString downSince_;  // "HH:mm:ss" UTC
};

// Carries out a desktop request: opens the help page from the current
// directory or starts the sound mixer detached. Empty when that worked;
// else one or two sentences for the user: what did not happen, and where
// the help page is (its full path) or that it is not there.
std::string CarryOutDesktopRequest(ShellRequest request);
