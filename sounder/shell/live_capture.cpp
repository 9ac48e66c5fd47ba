#include "live_capture.h"

#include "audio_soundcard.h"
#include "receiver_dialog.h"

StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, ReceiverDialog& dialog, const std::string& inputDevice)
{
    return [&capture, &dialog, inputDevice](ReceiverState& state, std::string& failureText) {
        capture.services.silent = true;
        InitSoundCardAudio(capture.device, inputDevice);
        DeliverAudioEventsOnGuiThread(capture.device);
        capture.device.onEvent = [&capture, &dialog](const AudioEvent& event) {
            if (dialog.Ended())
                return;  // buffers the device returns after the window is gone are not handled
            const CaptureOutcome outcome = HandleCaptureEvent(
                capture.ring, capture.device, capture.services, event,
                [&dialog](const unsigned char* bytes, int recordedBytes) {
                    dialog.DeliverFilledBuffer(bytes, CAPTURE_BUFFER_BYTES, static_cast<std::size_t>(recordedBytes));
                });
            if (outcome == CaptureOutcome::EndWindow)
                dialog.ReportFailureAndEnd(capture.services.shown.back().text);
        };
        if (StartCapture(capture.ring, capture.device, state.settings.sampleRate, capture.services))
            return true;
        failureText = capture.services.shown.back().text;
        return false;
    };
}

std::string LiveCaptureSummary(const LiveCapture& capture)
{
    return std::to_string(capture.ring.buffersHandled) + " capture buffers, " +
           std::to_string(capture.device.lostCaptureBytes) + " bytes lost";
}
