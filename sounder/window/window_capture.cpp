/*
 * Binds capture, whether live or a replay, to the receiver's window. WindowTarget wraps the dialog
 * in callbacks: whether it has ended, delivery of filled buffers, failures that end it, and an
 * end-of-input handler that retitles it. Each starter here builds that target and hands it to the
 * generic starter of the same name.
 */
#include "sounder/window/window_capture.h"

#include <QFileInfo>

#include "platform/audio_wav.h"

#include "sounder/window/receiver_window.h"

namespace {

// The displays stand still from here on; the title tells why.
void EndOfRecording(LiveCapture& capture, ReceiverWindow& dialog)
{
    // Dereferences capture.device.wav, so this needs a recording as the input; only the file name,
    // without its folder, goes into the title.
    const QString name = QFileInfo(QString::fromStdString(capture.device.wav->path)).fileName();
    dialog.setWindowTitle(QString::fromLatin1(RECEIVER_CAPTION) + " - " + name + ": end of recording");
}

}  // namespace

CaptureTarget WindowTarget(LiveCapture& capture, ReceiverWindow& dialog)
{
    CaptureTarget target;
    target.owner = &dialog;
    target.ended = [&dialog] { return dialog.Ended(); };
    // Each lambda holds the dialog by reference, so the dialog must outlive the target; the size
    // passed on is always CAPTURE_BUFFER_BYTES, and the recorded count is cast to size_t.
    target.deliver = [&dialog](const unsigned char* bytes, int recordedBytes) {
        dialog.DeliverFilledBuffer(bytes, CAPTURE_BUFFER_BYTES, static_cast<std::size_t>(recordedBytes));
    };
    target.fail = [&dialog](const std::string& text) { dialog.ReportFailureAndEnd(text); };
    target.inputEnded = [&capture, &dialog] { EndOfRecording(capture, dialog); };
    return target;
}

StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, ReceiverWindow& dialog, const std::string& inputDevice)
{
    return LiveCaptureStarter(capture, WindowTarget(capture, dialog), inputDevice);
}

StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, ReceiverWindow& dialog,
                                          const std::vector<std::string>& paths, bool paced)
{
    return ReplayCaptureStarter(capture, WindowTarget(capture, dialog), paths, paced);
}

StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, ReceiverWindow& dialog, const std::string& path,
                                          bool paced)
{
    return ReplayCaptureStarter(capture, WindowTarget(capture, dialog), path, paced);
}
