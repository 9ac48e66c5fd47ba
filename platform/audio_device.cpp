/*
 * Carries out the procedures that do not depend on the backend. Each checks the test double's
 * script and whether the device is open, and validates buffer numbers and lengths. It then updates
 * the shared buffer table and queue, and calls the sound-card or WAV backend only for what that
 * backend must do. Open, reset and close post Opened, BufferDone and Closed to the event queue, so
 * no handler runs inside a call. The table grows as buffers are prepared. A buffer is queued at
 * most once, and only an unqueued one can be prepared again or unprepared.
 */
#include "platform/audio_device.h"

#include <utility>

#include "platform/audio_soundcard.h"
#include "platform/audio_test_double.h"
#include "platform/audio_wav.h"

AudioDevice::AudioDevice() = default;
// Only the WAV backend is discarded explicitly here; the sound card is released by its deleter
// when its member is destroyed.
AudioDevice::~AudioDevice()
{
    if (wav)
        DiscardWavAudio(*this);
}

namespace {

// The test double may be scripted to fail any call; it logs every call.
bool ScriptedFailure(AudioDevice& device, const char* operation, int number, AudioResult& result)
{
    // Other backends never fail by script, and `result` is then left unset.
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
    // `result` is set on both paths, so a refused caller returns it unchanged.
    result = device.open ? AUDIO_OK : AUDIO_NOT_OPEN;
    return !device.open;
}

bool ValidBuffer(const AudioDevice& device, int number)
{
    // A negative number, a number past the table and an unprepared slot are all invalid, and
    // callers report them all as AUDIO_UNPREPARED.
    return number >= 0 && static_cast<std::size_t>(number) < device.buffers.size() &&
           device.buffers[static_cast<std::size_t>(number)].prepared;
}

}  // namespace

AudioResult AudioOpen(AudioDevice& device, AudioDirection direction, const AudioFormat& format)
{
    AudioResult scripted;
    // The script comes before the already-open check, so the test double can fail an open in any
    // state.
    if (ScriptedFailure(device, "open", -1, scripted))
        return scripted;
    if (device.open)
        return AUDIO_ALREADY_OPEN;
    // Only 16-bit samples are accepted. A rate of zero or less or no channel gives AUDIO_NO_DEVICE
    // with the old detail cleared, so the generic text is shown.
    if (format.sampleRate <= 0 || format.channels < 1 || format.bitsPerSample != 16) {
        device.errorDetail.clear();
        return AUDIO_NO_DEVICE;
    }
    // Stored before the backend opens, because the sound-card open reads the direction and format
    // from the device.
    device.direction = direction;
    device.format = format;
    device.errorDetail.clear();
    AudioResult result = AUDIO_OK;
    switch (device.backend) {
    case AudioBackend::SoundCard: result = SoundCardOpen(device); break;
    case AudioBackend::WavFile: result = WavOpen(device); break;
    case AudioBackend::TestDouble: break;
    }
    // A failed backend open leaves `open` false, so the open can be tried again.
    if (result != AUDIO_OK)
        return result;
    device.open = true;
    // Playback counts as started from the open; capture waits for AudioStart.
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
    // Each sample takes two bytes, so odd lengths are refused. Preparing number 5 on an empty
    // table grows it to 6 slots, and slots 0 to 4 stay unprepared.
    if (number < 0 || !data || lengthBytes <= 0 || lengthBytes % 2 != 0)
        return AUDIO_BAD_BUFFER;
    if (static_cast<std::size_t>(number) >= device.buffers.size())
        device.buffers.resize(static_cast<std::size_t>(number) + 1);
    AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(number)];
    // A queued buffer's memory may be in use by the device, so it cannot be prepared again until
    // it is done.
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
    // There is no open check here, because unpreparing touches only the table and so works after a
    // close.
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
    // Reset to zero because capture fills the buffer from this offset, and sound-card playback
    // counts the bytes already written in it.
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
    // Only capture stops filling. Playback stays started, and the sound card pauses itself until
    // the next buffer is queued.
    if (device.direction == AudioDirection::Capture)
        device.started = false;
    if (device.backend == AudioBackend::SoundCard)
        SoundCardReset(device);
    // Every queued buffer comes back as BufferDone, in queue order; a capture buffer reports only
    // what it holds so far.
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
    // The device counts as closed even when the WAV close failed, and Closed is posted before the
    // Error.
    device.open = false;
    device.started = false;
    AudioEvent closed;
    closed.kind = AudioEventKind::Closed;
    AudioPostEvent(device, std::move(closed));
    if (result != AUDIO_OK)
        AudioPostError(device, device.errorDetail);
    return result;
}

std::vector<std::string> AudioListDevices(AudioBackend backend, AudioDirection direction)
{
    std::vector<std::string> names;
    std::string error;
    // The error is dropped, so a server that does not answer gives an empty list.
    AudioListDevicesChecked(backend, direction, names, error);
    return names;
}

bool AudioListDevicesChecked(AudioBackend backend, AudioDirection direction, std::vector<std::string>& names,
                             std::string& error)
{
    names.clear();
    // The other backends always succeed with an empty list.
    if (backend == AudioBackend::SoundCard)
        return SoundCardListDevices(direction, names, error);
    return true;
}
