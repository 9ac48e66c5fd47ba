/*
 * Gives each result code its text and keeps the device's event queue that every backend feeds.
 * Backends post through AudioPostEvent, which asks for delivery through requestDelivery.
 * AudioCompleteOldest takes the front of the buffer queue and posts BufferDone for it.
 * AudioDeliverEvents hands the waiting events to onEvent and asks again if any are left.
 * deliveryRequested is the shared flag that keeps requestDelivery from being called again until a
 * delivery has begun.
 */
#include "platform/audio_buffers.h"

#include <utility>

const char* AudioResultText(AudioResult result)
{
    switch (result) {
    case AUDIO_OK: return "The command completed successfully.";
    case AUDIO_NO_DEVICE: return "No audio device is available in the requested format.";
    case AUDIO_ALREADY_OPEN: return "The audio device is already open.";
    case AUDIO_NOT_OPEN: return "The audio device is not open.";
    case AUDIO_STILL_PLAYING: return "Buffers are still queued on the audio device.";
    case AUDIO_UNPREPARED: return "The audio buffer has not been prepared.";
    case AUDIO_BUFFER_QUEUED: return "The audio buffer is already queued.";
    case AUDIO_BAD_BUFFER: return "The audio buffer is not valid.";
    case AUDIO_NOT_STARTED: return "Only a capture device can be started.";
    case AUDIO_DEVICE_LOST: return "The connection to the sound server was lost.";
    case AUDIO_FILE_ERROR: return "The audio file cannot be used.";
    case AUDIO_SCRIPTED_FAILURE: return "The audio device refused the request.";
    }
    // Reached only for a value outside the enum, such as an integer cast to AudioResult, since the
    // switch has no default.
    return "Unknown audio device error.";
}

std::string AudioErrorText(const AudioDevice& device, AudioResult result)
{
    // The detail replaces the text only for a failure; AUDIO_OK gets its own text even if an old
    // detail lingers.
    if (result != AUDIO_OK && !device.errorDetail.empty())
        return device.errorDetail;
    return AudioResultText(result);
}

void InitAudioDevice(AudioDevice& device, AudioBackend backend) { device.backend = backend; }

void AudioPostEvent(AudioDevice& device, AudioEvent event)
{
    device.events.push_back(std::move(event));
    // A burst of posts schedules one delivery; the flag is cleared only when AudioDeliverEvents
    // starts.
    if (device.requestDelivery && !device.deliveryRequested) {
        device.deliveryRequested = true;
        device.requestDelivery();
    }
}

void AudioPostError(AudioDevice& device, const std::string& text)
{
    AudioEvent event;
    event.kind = AudioEventKind::Error;
    event.text = text;
    AudioPostEvent(device, std::move(event));
}

void AudioCompleteOldest(AudioDevice& device)
{
    if (device.queue.empty())
        return;
    const int number = device.queue.front();
    device.queue.pop_front();
    AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(number)];
    buffer.queued = false;
    AudioEvent event;
    event.kind = AudioEventKind::BufferDone;
    event.buffer = number;
    // Capture reports the bytes filled, which is less than the length after a reset; playback
    // reports the whole length. bytesDone adds the same count.
    event.recordedBytes = device.direction == AudioDirection::Capture ? buffer.recordedBytes : buffer.lengthBytes;
    device.bytesDone += event.recordedBytes;
    AudioPostEvent(device, std::move(event));
}

int AudioDeliverEvents(AudioDevice& device)
{
    device.deliveryRequested = false;
    // The count is fixed at entry: with 3 waiting and a handler posting 1 more, 3 are delivered
    // and 1 is left for the next call.
    std::size_t count = device.events.size();
    int delivered = 0;
    while (count-- > 0 && !device.events.empty()) {
        AudioEvent event = std::move(device.events.front());
        device.events.pop_front();
        ++delivered;
        if (device.onEvent)
            device.onEvent(event);
    }
    // Anything still waiting gets one more request, unless a post during the handlers already made
    // one.
    if (!device.events.empty() && device.requestDelivery && !device.deliveryRequested) {
        device.deliveryRequested = true;
        device.requestDelivery();
    }
    return delivered;
}
