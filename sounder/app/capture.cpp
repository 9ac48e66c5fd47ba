/*
 * Runs the receiver's capture ring over an AudioDevice. StartCapture opens the device and queues
 * every buffer before starting. HandleCaptureEvent then passes each filled buffer to the caller's
 * process function and requeues it at once. A failure shows one message box and tells the caller
 * to end the window. StopCapture comes last, since it frees the buffers that queued events refer
 * to.
 */
#include "sounder/app/capture.h"

#include <cmath>

namespace {

// Returns false so that callers can return its result directly.
bool Fail(DesktopServices& services, const std::string& text)
{
    ShowMessageBox(services, text, CAPTURE_CAPTION, MessageKind::Plain);
    return false;
}

}  // namespace

bool HandBackCaptureBuffer(CaptureRing& ring, AudioDevice& device, int number, DesktopServices& services)
{
    // Preparing a returned buffer again is accepted; it is never unprepared in between.
    AudioResult result =
        AudioPrepareBuffer(device, number, ring.buffers[number], static_cast<int>(CAPTURE_BUFFER_BYTES));
    // Queueing is tried only after a successful prepare; the first failing call's result chooses
    // the text.
    if (result == AUDIO_OK)
        result = AudioQueueBuffer(device, number);
    if (result != AUDIO_OK)
        return Fail(services, AudioErrorText(device, result));
    return true;
}

bool StartCapture(CaptureRing& ring, AudioDevice& device, std::int32_t sampleRate, DesktopServices& services)
{
    ring.format.sampleRate = sampleRate;
    ring.format.channels = 1;
    ring.format.bitsPerSample = 16;
    const AudioResult opened = AudioOpen(device, AudioDirection::Capture, ring.format);
    if (opened != AUDIO_OK) {
        // A named device that is missing says so; otherwise the fixed text.
        const bool named = opened == AUDIO_NO_DEVICE && !device.errorDetail.empty();
        // A missing named device shows the fixed text with the detail in parentheses; a file error
        // shows the device's text, and any other failure the fixed text alone.
        return Fail(services, named ? std::string(NO_DEVICE_TEXT) + " (" + device.errorDetail + ")"
                              : opened == AUDIO_FILE_ERROR ? AudioErrorText(device, opened)
                                                           : NO_DEVICE_TEXT);
    }
    for (int number = 1; number <= CAPTURE_BUFFER_COUNT; ++number) {
        // Buffers left from an earlier start are reused; only null entries are allocated.
        if (!ring.buffers[number])
            ring.buffers[number] = static_cast<unsigned char*>(ring.allocate(CAPTURE_BUFFER_BYTES, 1));
        if (!ring.buffers[number])
            return Fail(services, ALLOC_FAILED_TEXT);
    }
    // Buffers are queued in number order before the start; a failure here leaves the device open,
    // for StopCapture to close.
    for (int number = 1; number <= CAPTURE_BUFFER_COUNT; ++number)
        if (!HandBackCaptureBuffer(ring, device, number, services))
            return false;
    const AudioResult started = AudioStart(device);
    if (started != AUDIO_OK)
        return Fail(services, AudioErrorText(device, started));
    ring.capturing = true;
    return true;
}

CaptureOutcome HandleCaptureEvent(CaptureRing& ring, AudioDevice& device, DesktopServices& services,
                                  const AudioEvent& event,
                                  const std::function<void(const unsigned char* bytes, int recordedBytes)>& process)
{
    switch (event.kind) {
    case AudioEventKind::BufferDone:
        // An event for a number outside 1 to 8 or for an unallocated buffer is ignored, not handed
        // back.
        if (event.buffer < 1 || event.buffer > CAPTURE_BUFFER_COUNT || !ring.buffers[event.buffer])
            return CaptureOutcome::Continue;
        ++ring.buffersHandled;
        // process sees the bytes before the buffer goes back to the device.
        process(ring.buffers[event.buffer], event.recordedBytes);
        return HandBackCaptureBuffer(ring, device, event.buffer, services) ? CaptureOutcome::Continue
                                                                           : CaptureOutcome::EndWindow;
    case AudioEventKind::Error:
        ring.capturing = false;
        // When the event has no text, the device-lost wording is shown.
        Fail(services, event.text.empty() ? AudioResultText(AUDIO_DEVICE_LOST) : event.text);
        return CaptureOutcome::EndWindow;
    case AudioEventKind::InputEnded: return CaptureOutcome::InputEnded;
    case AudioEventKind::Opened:
    case AudioEventKind::Closed: break;
    }
    return CaptureOutcome::Continue;
}

std::int64_t DeliverUntilIdle(AudioDevice& device)
{
    std::int64_t delivered = 0;
    // A result of zero or less ends the loop; only positive counts are added.
    for (int n; (n = AudioDeliverEvents(device)) > 0;)
        delivered += n;
    return delivered;
}

std::int64_t ReplayFramesDue(double elapsedSeconds, std::int32_t sampleRate)
{
    // The negated test also rejects NaN, so no frames are due for a time that is not positive or a
    // rate that is not positive.
    if (!(elapsedSeconds > 0.0) || sampleRate <= 0)
        return 0;
    // For example, 0.25 s at 9600 Hz is 2400 frames, and floor(2400 / 1024) gives 2 buffers, so
    // 2048 frames.
    const auto buffers = static_cast<std::int64_t>(std::floor(elapsedSeconds * sampleRate / CAPTURE_BUFFER_SAMPLES));
    return buffers * CAPTURE_BUFFER_SAMPLES;
}

void StopCapture(CaptureRing& ring, AudioDevice& device)
{
    if (device.open) {
        AudioReset(device);
        AudioClose(device);
    }
    // Dropping the handler and the waiting events keeps anything from reaching the buffers after
    // they are freed.
    device.onEvent = nullptr;
    device.events.clear();
    ring.capturing = false;
    for (unsigned char*& buffer : ring.buffers) {
        // Entry 0 and buffers never allocated are null, which free ignores.
        std::free(buffer);
        buffer = nullptr;
    }
}
