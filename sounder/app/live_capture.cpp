#include "sounder/app/live_capture.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <QElapsedTimer>
#include <QTimer>

#include "platform/audio_soundcard.h"
#include "platform/audio_wav.h"
#include "common/pcm16.h"

namespace {

constexpr int PACING_TICK_MILLISECONDS = 10;   // well under one buffer (107 ms at 9600 Hz)
constexpr int RECONNECT_STILL_AWAY_TRIES = 5;  // 15 s without a capture device: said once

void BeginReconnect(LiveCapture& capture, const std::string& text);
void Tell(LiveCapture& capture, const std::string& line);

void TellOfLostBuffers(LiveCapture& capture)
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const std::int64_t nowMs = capture.noticeClockMs ? capture.noticeClockMs() : clock.elapsed();
    const std::string line = OverloadNoticeLine(capture.overload, capture.device.lostCaptureBytes, nowMs);
    if (!line.empty())
        Tell(capture, line);
}

void Deliver(LiveCapture& capture, const unsigned char* bytes, int recordedBytes)
{
    if (capture.beforeBuffer)
        capture.beforeBuffer(bytes, recordedBytes);
    capture.target.deliver(bytes, recordedBytes);
    TellOfLostBuffers(capture);
}

void DeliverRun(LiveCapture& capture, const std::int16_t* run, int runCount)
{
    unsigned char piece[CAPTURE_BUFFER_BYTES];
    const std::size_t recorded = PackCaptureBuffer(run, static_cast<std::size_t>(runCount), piece);
    Deliver(capture, piece, static_cast<int>(recorded));
}

// A replayed buffer: its samples between the recording's marked gaps go on
// as buffers of their own, each gap to replayGap.
void DeliverReplayed(LiveCapture& capture, const unsigned char* bytes, int recordedBytes)
{
    std::int16_t samples[CAPTURE_BUFFER_SAMPLES];
    const int count = std::min(recordedBytes, static_cast<int>(CAPTURE_BUFFER_BYTES)) / 2;
    UnpackPcm16(bytes, samples, static_cast<std::size_t>(count));
    ScanForGapMarks(
        capture.gaps, samples, count,
        [&capture](const std::int16_t* run, int runCount) { DeliverRun(capture, run, runCount); },
        [&capture](std::int64_t length) {
            if (capture.replayGap)
                capture.replayGap(length);
        });
}

// Every event of the device goes through the capture ring's handling; filled
// buffers to the target.
void ForwardToTarget(LiveCapture& capture)
{
    capture.device.onEvent = [&capture](const AudioEvent& event) {
        const CaptureTarget& target = capture.target;
        if (target.ended() || capture.waitingForServer)
            return;  // buffers the device returns after the run is over, or after a loss, are not handled
        const CaptureOutcome outcome = HandleCaptureEvent(capture.ring, capture.device, capture.services, event,
                                                          [&capture](const unsigned char* bytes, int recordedBytes) {
                                                              if (capture.device.wav)
                                                                  DeliverReplayed(capture, bytes, recordedBytes);
                                                              else
                                                                  Deliver(capture, bytes, recordedBytes);
                                                          });
        if (outcome == CaptureOutcome::EndWindow && capture.reconnect && event.kind == AudioEventKind::Error)
            BeginReconnect(capture, capture.services.shown.back().text);
        else if (outcome == CaptureOutcome::EndWindow)
            target.fail(capture.services.shown.back().text);
        else if (outcome == CaptureOutcome::InputEnded) {
            // Samples held as the possible start of a mark were none.
            FinishGapMarkScan(capture.gaps, [&capture](const std::int16_t* run, int runCount) {
                DeliverRun(capture, run, runCount);
            });
            capture.inputEnded = true;
            if (target.inputEnded)
                target.inputEnded();
        }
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
bool Restart(LiveCapture& capture)
{
    StopCapture(capture.ring, capture.device);
    // The device's count of lost bytes runs on across the restart, and so
    // does what the notices told of it: a resume repeats no old loss.
    InitSoundCardAudio(capture.device, capture.inputDevice);
    // A delivery queued on the old card died with it.
    capture.device.deliveryRequested = false;
    DeliverAudioEventsOnGuiThread(capture.device);
    ForwardToTarget(capture);
    capture.waitingForServer = false;
    if (StartCapture(capture.ring, capture.device, capture.sampleRate, capture.services))
        return true;
    capture.waitingForServer = true;
    return false;
}

// The stream that failed is released from the event loop, outside the
// handler that saw the failure; then a try every few seconds until capture is back.
void BeginReconnect(LiveCapture& capture, const std::string& text)
{
    capture.waitingForServer = true;
    Tell(capture, text + " Capture is tried again every " + std::to_string(RECONNECT_MILLISECONDS / 1000) + " s.");
    QObject* owner = capture.target.owner;
    QTimer::singleShot(0, owner, [&capture] { StopCapture(capture.ring, capture.device); });
    auto* timer = new QTimer(owner);
    timer->setInterval(RECONNECT_MILLISECONDS);
    QObject::connect(timer, &QTimer::timeout, owner, [&capture, timer, tries = 0]() mutable {
        if (capture.target.ended()) {
            timer->stop();
            return;
        }
        // Each try opens a new connection to the server: tried for as long as it takes.
        if (!Restart(capture)) {
            if (++tries == RECONNECT_STILL_AWAY_TRIES)
                Tell(capture, "The sound server has not come back yet; capture is still tried every " +
                                  std::to_string(RECONNECT_MILLISECONDS / 1000) + " s.");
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
void PaceInRealTime(LiveCapture& capture, std::int32_t sampleRate)
{
    QObject* owner = capture.target.owner;
    auto* timer = new QTimer(owner);
    auto clock = std::make_shared<QElapsedTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(PACING_TICK_MILLISECONDS);
    QObject::connect(timer, &QTimer::timeout, owner, [&capture, timer, clock, sampleRate] {
        if (capture.inputEnded || capture.target.ended() || !capture.device.open) {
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

StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, const CaptureTarget& target,
                                        const std::string& inputDevice)
{
    return [&capture, target, inputDevice](ReceiverState& state, std::string& failureText) {
        capture.services.silent = true;
        capture.inputDevice = inputDevice;
        capture.sampleRate = state.settings.sampleRate;
        capture.target = target;
        InitSoundCardAudio(capture.device, inputDevice);
        DeliverAudioEventsOnGuiThread(capture.device);
        ForwardToTarget(capture);
        return Start(capture, state.settings.sampleRate, failureText);
    };
}

StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, const CaptureTarget& target,
                                          const std::vector<std::string>& paths, bool paced)
{
    return [&capture, target, paths, paced](ReceiverState& state, std::string& failureText) {
        capture.services.silent = true;
        // Where the live run that made the recording started its chain afresh, so does the replay.
        capture.replayGap = [&state](std::int64_t) { RestartReceiveChain(state); };
        InitWavCapture(capture.device, paths, paced);
        if (paced)
            DeliverAudioEventsOnGuiThread(capture.device);
        capture.target = target;
        ForwardToTarget(capture);
        if (!Start(capture, state.settings.sampleRate, failureText)) {
            state.keepSettingsFile = true;  // nothing was processed
            return false;
        }
        const RecordingSequence& input = capture.device.wav->input;
        if (!input.warning.empty())
            std::fprintf(stderr, "sounder: warning: %s\n", input.warning.c_str());
        if (const std::string note = OtherChannelsNote(input, capture.device.wav->path); !note.empty())
            std::fprintf(stderr, "sounder: note: %s\n", note.c_str());
        capture.clock.startSecondsOfDay = input.startKnown ? LocalSecondsOfDay(input.startUtcMs) : 0.0;
        capture.clock.secondsPerBlock = static_cast<double>(FRAME_SAMPLES) / state.settings.sampleRate;
        capture.clock.blocksDrawn = &state.blocks;
        state.clock = RecordingLocalClock(capture.clock);
        if (paced)
            PaceInRealTime(capture, state.settings.sampleRate);
        return true;
    };
}

StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, const CaptureTarget& target, const std::string& path,
                                          bool paced)
{
    return ReplayCaptureStarter(capture, target, std::vector<std::string>{path}, paced);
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
