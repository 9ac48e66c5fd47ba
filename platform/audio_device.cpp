#include "audio_device.h"

#include <utility>

#include "audio_soundcard.h"
#include "audio_test_double.h"
#include "audio_wav.h"

AudioDevice::AudioDevice() = default;
AudioDevice::~AudioDevice()
{
    if (wav)
        DiscardWavAudio(*this);
}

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
    return "Unknown audio device error.";
}

std::string AudioErrorText(const AudioDevice& device, AudioResult result)
{
    if (result != AUDIO_OK && !device.errorDetail.empty())
        return device.errorDetail;
    return AudioResultText(result);
}

void InitAudioDevice(AudioDevice& device, AudioBackend backend)
{
    device.backend = backend;
}

void AudioPostEvent(AudioDevice& device, AudioEvent event)
{
    device.events.push_back(std::move(event));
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
    event.recordedBytes = device.direction == AudioDirection::Capture ? buffer.recordedBytes : buffer.lengthBytes;
    device.bytesDone += event.recordedBytes;
    AudioPostEvent(device, std::move(event));
}

namespace {

// The test double may be scripted to fail any call; it logs every call.
bool ScriptedFailure(AudioDevice& device, const char* operation, int number, AudioResult& result)
{
    if (device.backend != AudioBackend::TestDouble)
        return false;
    result = TestDoubleCall(device, operation, number);
    return result != AUDIO_OK;
}

// The entry of every call on an open device: the test double's script first,
// then the open check.
bool Refused(AudioDevice& device, const char* operation, int number, AudioResult& result)
{
    if (ScriptedFailure(device, operation, number, result))
        return true;
    result = device.open ? AUDIO_OK : AUDIO_NOT_OPEN;
    return !device.open;
}

bool ValidBuffer(const AudioDevice& device, int number)
{
    return number >= 0 && static_cast<std::size_t>(number) < device.buffers.size() &&
           device.buffers[static_cast<std::size_t>(number)].prepared;
}

}  // namespace

AudioResult AudioOpen(AudioDevice& device, AudioDirection direction, const AudioFormat& format)
{
    AudioResult scripted;
    if (ScriptedFailure(device, "open", -1, scripted))
        return scripted;
    if (device.open)
        return AUDIO_ALREADY_OPEN;
    if (format.sampleRate <= 0 || format.channels < 1 || format.bitsPerSample != 16) {
        device.errorDetail.clear();
        return AUDIO_NO_DEVICE;
    }
    device.direction = direction;
    device.format = format;
    device.errorDetail.clear();
    AudioResult result = AUDIO_OK;
    switch (device.backend) {
    case AudioBackend::SoundCard: result = SoundCardOpen(device); break;
    case AudioBackend::WavFile: result = WavOpen(device); break;
    case AudioBackend::TestDouble: break;
    }
    if (result != AUDIO_OK)
        return result;
    device.open = true;
    device.started = direction == AudioDirection::Playback;
    device.queue.clear();
    AudioEvent opened;
    opened.kind = AudioEventKind::Opened;
    AudioPostEvent(device, std::move(opened));
    return AUDIO_OK;
}

AudioResult AudioPrepareBuffer(AudioDevice& device, int number, unsigned char* data, int lengthBytes)
{
    AudioResult refused;
    if (Refused(device, "prepare", number, refused))
        return refused;
    if (number < 0 || !data || lengthBytes <= 0 || lengthBytes % 2 != 0)
        return AUDIO_BAD_BUFFER;
    if (static_cast<std::size_t>(number) >= device.buffers.size())
        device.buffers.resize(static_cast<std::size_t>(number) + 1);
    AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(number)];
    if (buffer.queued)
        return AUDIO_BUFFER_QUEUED;
    buffer.data = data;
    buffer.lengthBytes = lengthBytes;
    buffer.prepared = true;
    return AUDIO_OK;
}

AudioResult AudioUnprepareBuffer(AudioDevice& device, int number)
{
    AudioResult scripted;
    if (ScriptedFailure(device, "unprepare", number, scripted))
        return scripted;
    if (!ValidBuffer(device, number))
        return AUDIO_UNPREPARED;
    AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(number)];
    if (buffer.queued)
        return AUDIO_STILL_PLAYING;
    buffer.prepared = false;
    return AUDIO_OK;
}

AudioResult AudioQueueBuffer(AudioDevice& device, int number)
{
    AudioResult refused;
    if (Refused(device, "queue", number, refused))
        return refused;
    if (!ValidBuffer(device, number))
        return AUDIO_UNPREPARED;
    AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(number)];
    if (buffer.queued)
        return AUDIO_BUFFER_QUEUED;
    buffer.queued = true;
    buffer.recordedBytes = 0;
    device.queue.push_back(number);
    if (device.backend == AudioBackend::WavFile)
        WavServeQueue(device);
    else if (device.backend == AudioBackend::SoundCard)
        SoundCardBufferQueued(device);
    return AUDIO_OK;
}

AudioResult AudioStart(AudioDevice& device)
{
    AudioResult refused;
    if (Refused(device, "start", -1, refused))
        return refused;
    if (device.direction != AudioDirection::Capture)
        return AUDIO_NOT_STARTED;
    device.started = true;
    if (device.backend == AudioBackend::WavFile)
        WavServeQueue(device);
    return AUDIO_OK;
}

AudioResult AudioReset(AudioDevice& device)
{
    AudioResult refused;
    if (Refused(device, "reset", -1, refused))
        return refused;
    if (device.direction == AudioDirection::Capture)
        device.started = false;
    if (device.backend == AudioBackend::SoundCard)
        SoundCardReset(device);
    while (!device.queue.empty())
        AudioCompleteOldest(device);
    return AUDIO_OK;
}

AudioResult AudioClose(AudioDevice& device)
{
    AudioResult refused;
    if (Refused(device, "close", -1, refused))
        return refused;
    if (!device.queue.empty())
        return AUDIO_STILL_PLAYING;
    AudioResult result = AUDIO_OK;
    switch (device.backend) {
    case AudioBackend::SoundCard: SoundCardClose(device); break;
    case AudioBackend::WavFile: result = WavClose(device); break;
    case AudioBackend::TestDouble: break;
    }
    device.open = false;
    device.started = false;
    AudioEvent closed;
    closed.kind = AudioEventKind::Closed;
    AudioPostEvent(device, std::move(closed));
    if (result != AUDIO_OK)
        AudioPostError(device, device.errorDetail);
    return result;
}

int AudioDeliverEvents(AudioDevice& device)
{
    device.deliveryRequested = false;
    std::size_t count = device.events.size();
    int delivered = 0;
    while (count-- > 0 && !device.events.empty()) {
        AudioEvent event = std::move(device.events.front());
        device.events.pop_front();
        ++delivered;
        if (device.onEvent)
            device.onEvent(event);
    }
    if (!device.events.empty() && device.requestDelivery && !device.deliveryRequested) {
        device.deliveryRequested = true;
        device.requestDelivery();
    }
    return delivered;
}

std::vector<std::string> AudioListDevices(AudioBackend backend, AudioDirection direction)
{
    std::vector<std::string> names;
    std::string error;
    AudioListDevicesChecked(backend, direction, names, error);
    return names;
}

bool AudioListDevicesChecked(AudioBackend backend, AudioDirection direction, std::vector<std::string>& names,
                             std::string& error)
{
    names.clear();
    if (backend == AudioBackend::SoundCard)
        return SoundCardListDevices(direction, names, error);
    return true;
}
