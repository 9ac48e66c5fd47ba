#include "live_capture.h"

#include <cstdio>
#include <memory>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include "audio_soundcard.h"
#include "audio_wav.h"
#include "receiver_dialog.h"
#include "sound_server_retry.h"

namespace {

constexpr int PACING_TICK_MILLISECONDS = 10;  // well under one buffer (107 ms at 9600 Hz)
constexpr int RECONNECT_GIVE_UP_HINT_TRIES = 5;  // 15 s without a capture device

void BeginReconnect(LiveCapture& capture, ReceiverDialog& dialog, const std::string& text);
void Tell(LiveCapture& capture, const std::string& line);

void TellOfLostBuffers(LiveCapture& capture)
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const std::string line = OverloadNoticeLine(capture.overload, capture.device.lostCaptureBytes, clock.elapsed());
    if (!line.empty())
        Tell(capture, line);
}

// The displays stand still from here on; the title tells why.
void EndOfRecording(LiveCapture& capture, ReceiverDialog& dialog)
{
    capture.inputEnded = true;
    const QString name = QFileInfo(QString::fromStdString(capture.device.wav->path)).fileName();
    dialog.setWindowTitle(QString::fromLatin1(RECEIVER_CAPTION) + " - " + name + ": end of recording");
}

// Every event of the device goes through the capture ring's handling; filled
// buffers to the window.
void ForwardToWindow(LiveCapture& capture, ReceiverDialog& dialog)
{
    capture.device.onEvent = [&capture, &dialog](const AudioEvent& event) {
        if (dialog.Ended() || capture.waitingForServer)
            return;  // buffers the device returns after the window is gone, or after a loss, are not handled
        const CaptureOutcome outcome = HandleCaptureEvent(
            capture.ring, capture.device, capture.services, event,
            [&capture, &dialog](const unsigned char* bytes, int recordedBytes) {
                if (capture.beforeBuffer)
                    capture.beforeBuffer(bytes, recordedBytes);
                dialog.DeliverFilledBuffer(bytes, CAPTURE_BUFFER_BYTES, static_cast<std::size_t>(recordedBytes));
                TellOfLostBuffers(capture);
            });
        if (outcome == CaptureOutcome::EndWindow && capture.reconnect && event.kind == AudioEventKind::Error)
            BeginReconnect(capture, dialog, capture.services.shown.back().text);
        else if (outcome == CaptureOutcome::EndWindow)
            dialog.ReportFailureAndEnd(capture.services.shown.back().text);
        else if (outcome == CaptureOutcome::InputEnded)
            EndOfRecording(capture, dialog);
    };
}

bool Start(LiveCapture& capture, std::int32_t sampleRate, std::string& failureText)
{
    if (StartCapture(capture.ring, capture.device, sampleRate, capture.services))
        return true;
    failureText = capture.services.shown.back().text;
    return false;
}

void Tell(LiveCapture& capture, const std::string& line)
{
    if (capture.onCaptureStatus)
        capture.onCaptureStatus(line);
}

// One try at capturing again on a fresh device; false while the server is still away.
bool Restart(LiveCapture& capture, ReceiverDialog& dialog)
{
    StopCapture(capture.ring, capture.device);
    InitSoundCardAudio(capture.device, capture.inputDevice);
    capture.overload.toldBytes = 0;  // the fresh device counts from 0
    // A delivery queued on the old card died with it.
    capture.device.deliveryRequested = false;
    DeliverAudioEventsOnGuiThread(capture.device);
    ForwardToWindow(capture, dialog);
    capture.waitingForServer = false;
    if (StartCapture(capture.ring, capture.device, capture.sampleRate, capture.services))
        return true;
    capture.waitingForServer = true;
    return false;
}

// The stream that failed is released from the event loop, outside the
// handler that saw the failure; then a try every few seconds until capture is back.
void BeginReconnect(LiveCapture& capture, ReceiverDialog& dialog, const std::string& text)
{
    capture.waitingForServer = true;
    Tell(capture, text + " Capture is tried again every " + std::to_string(RECONNECT_MILLISECONDS / 1000) + " s.");
    QTimer::singleShot(0, &dialog, [&capture] { StopCapture(capture.ring, capture.device); });
    auto* timer = new QTimer(&dialog);
    timer->setInterval(RECONNECT_MILLISECONDS);
    QObject::connect(timer, &QTimer::timeout, &dialog, [&capture, &dialog, timer, tries = 0]() mutable {
        if (dialog.Ended()) {
            timer->stop();
            return;
        }
        // Qt Multimedia's sound-server connections try again once, about
        // 3 s after a loss; a server away longer than that is only found
        // again when they are asked to try once more.
        ReconnectSoundServer();
        if (!Restart(capture, dialog)) {
            // Without the toolkit's connections to ask, a server back later
            // may not be found by this run.
            if (++tries == RECONNECT_GIVE_UP_HINT_TRIES)
                Tell(capture, SoundServerReconnectable()
                                  ? "The sound server has not come back yet; capture is still tried every " +
                                        std::to_string(RECONNECT_MILLISECONDS / 1000) + " s."
                                  : "The sound server has not come back; if it is running again, restart the "
                                    "receiver.");
            return;
        }
        timer->stop();
        timer->deleteLater();
        ++capture.reconnects;
        if (capture.restarted)
            capture.restarted();
        Tell(capture, "Capture resumed.");
    });
    timer->start();
}

// Releases the recording to the device as the clock runs, from now on, until
// the recording or the window ends.
void PaceInRealTime(LiveCapture& capture, ReceiverDialog& dialog, std::int32_t sampleRate)
{
    auto* timer = new QTimer(&dialog);
    auto clock = std::make_shared<QElapsedTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(PACING_TICK_MILLISECONDS);
    QObject::connect(timer, &QTimer::timeout, &dialog, [&capture, &dialog, timer, clock, sampleRate] {
        if (capture.inputEnded || dialog.Ended() || !capture.device.open) {
            timer->stop();
            return;
        }
        WavCaptureRelease(capture.device,
                          ReplayFramesDue(static_cast<double>(clock->nsecsElapsed()) * 1e-9, sampleRate));
    });
    clock->start();
    timer->start();
}

}  // namespace

StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, ReceiverDialog& dialog, const std::string& inputDevice)
{
    return [&capture, &dialog, inputDevice](ReceiverState& state, std::string& failureText) {
        capture.services.silent = true;
        capture.inputDevice = inputDevice;
        capture.sampleRate = state.settings.sampleRate;
        InitSoundCardAudio(capture.device, inputDevice);
        DeliverAudioEventsOnGuiThread(capture.device);
        ForwardToWindow(capture, dialog);
        return Start(capture, state.settings.sampleRate, failureText);
    };
}

StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, ReceiverDialog& dialog, const std::string& path,
                                          bool paced)
{
    return [&capture, &dialog, path, paced](ReceiverState& state, std::string& failureText) {
        capture.services.silent = true;
        InitWavCapture(capture.device, path, paced);
        if (paced)
            DeliverAudioEventsOnGuiThread(capture.device);
        ForwardToWindow(capture, dialog);
        if (!Start(capture, state.settings.sampleRate, failureText)) {
            state.keepSettingsFile = true;  // nothing was processed
            return false;
        }
        const WavInput& input = capture.device.wav->input;
        if (!input.warning.empty())
            std::fprintf(stderr, "sounder: warning: %s\n", input.warning.c_str());
        if (const std::string note = OtherChannelsNote(input, path); !note.empty())
            std::fprintf(stderr, "sounder: note: %s\n", note.c_str());
        capture.clock.startSecondsOfDay = input.startKnown ? LocalSecondsOfDay(input.startUtcMs) : 0.0;
        capture.clock.secondsPerBlock = static_cast<double>(FRAME_SAMPLES) / state.settings.sampleRate;
        capture.clock.blocksDrawn = &state.blocks;
        state.clock = RecordingLocalClock(capture.clock);
        if (paced)
            PaceInRealTime(capture, dialog, state.settings.sampleRate);
        return true;
    };
}

std::int64_t ReplayAsFastAsPossible(LiveCapture& capture)
{
    const std::int64_t before = capture.ring.buffersHandled;
    DeliverUntilIdle(capture.device);
    return capture.ring.buffersHandled - before;
}

std::string LiveCaptureSummary(const LiveCapture& capture)
{
    return std::to_string(capture.ring.buffersHandled) + " capture buffers, " +
           std::to_string(capture.device.lostCaptureBytes) + " bytes lost";
}
