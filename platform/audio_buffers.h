#pragma once

// The audio device's state, which every backend keeps and the programs read:
// its buffers, its queue and the events waiting for delivery; the result codes
// and their texts; and what a backend calls to post events. The procedures the
// programs call are in audio_device.h, which dispatches to the backends.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class AudioBackend { SoundCard, WavFile, TestDouble };
enum class AudioDirection { Capture, Playback };

enum AudioResult : int {
    AUDIO_OK = 0,
    AUDIO_NO_DEVICE,  // no device, the named one is missing, or it refused the format
    AUDIO_ALREADY_OPEN,
    AUDIO_NOT_OPEN,
    AUDIO_STILL_PLAYING,     // close with buffers still queued
    AUDIO_UNPREPARED,        // queue of a buffer that was never prepared
    AUDIO_BUFFER_QUEUED,     // queue of a buffer that is already queued
    AUDIO_BAD_BUFFER,        // a null buffer, a zero or odd length, or a negative number
    AUDIO_NOT_STARTED,       // start on a playback device
    AUDIO_DEVICE_LOST,       // the sound server went away
    AUDIO_FILE_ERROR,        // the WAV backend's file cannot be read or written
    AUDIO_SCRIPTED_FAILURE,  // the test double was told to fail this call
};

enum class AudioEventKind {
    Opened,      // the open is confirmed
    BufferDone,  // a buffer was played, or filled with `recordedBytes`
    Closed,      // the device is closed; it may be opened again
    Error,       // the device failed while running; `text` says why
    InputEnded,  // a replayed file has no more samples (WAV capture)
};

struct AudioEvent {
    AudioEventKind kind = AudioEventKind::Opened;
    int buffer = -1;        // buffer number for BufferDone
    int recordedBytes = 0;  // bytes filled (capture) or the buffer's length (playback)
    std::string text;       // for Error
};

// 16-bit signed little-endian PCM; the programs use one channel.
struct AudioFormat {
    std::int32_t sampleRate = 9600;  // frames per second
    int channels = 1;
    int bitsPerSample = 16;
};

struct AudioBuffer {
    unsigned char* data = nullptr;  // the application's memory; the device writes or reads it
    int lengthBytes = 0;            // bytes the buffer holds
    int recordedBytes = 0;          // capture: bytes filled so far
    bool prepared = false;
    bool queued = false;
};

struct WavAudio;         // audio_wav.h
struct TestDoubleAudio;  // audio_test_double.h
struct SoundCardAudio;   // audio_soundcard.h (with audio_soundcard_devices.h, the only sound-server code)
struct SoundCardAudioDeleter {
    void operator()(SoundCardAudio* card) const;  // closes the stream and the server connection
};

struct AudioDevice {
    AudioBackend backend = AudioBackend::SoundCard;
    AudioDirection direction = AudioDirection::Playback;
    AudioFormat format;
    bool open = false;
    bool started = false;              // capture: filling; playback: true while open
    std::vector<AudioBuffer> buffers;  // indexed by buffer number
    std::deque<int> queue;             // queued buffer numbers, oldest first
    std::deque<AudioEvent> events;     // waiting for AudioDeliverEvents
    std::function<void(const AudioEvent&)> onEvent;
    // Called (at most once until the next delivery) when an event is waiting;
    // the program schedules AudioDeliverEvents on the GUI thread from it.
    std::function<void()> requestDelivery;
    bool deliveryRequested = false;

    // Gap counters, kept over the device's life.
    std::int64_t lostCaptureBytes = 0;   // capture data that found no queued buffer
    std::int64_t playbackUnderruns = 0;  // times the sound server found the output empty while playing
    std::int64_t bytesDone = 0;          // bytes played or recorded

    std::string deviceName;       // sound card: device to use; empty = default
    int latencyMilliseconds = 0;  // sound card: server-side buffering [ms]; 0 = the backend's default
    std::string errorDetail;      // detail of the last failure (file name, server text)

    std::unique_ptr<WavAudio> wav;
    std::unique_ptr<TestDoubleAudio> testDouble;
    std::unique_ptr<SoundCardAudio, SoundCardAudioDeleter> soundCard;

    AudioDevice();
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
};

// One line of text for a result code (what a message box shows).
const char* AudioResultText(AudioResult result);
// Chooses the backend before the first open. The WAV and test-double
// backends are set up by their own Init procedures (audio_wav.h,
// audio_test_double.h), which call this.
void InitAudioDevice(AudioDevice& device, AudioBackend backend);

// Delivers the events waiting at the time of the call, oldest first, to
// onEvent. Events posted by the handler meanwhile wait for the next call.
// Returns the number delivered.
int AudioDeliverEvents(AudioDevice& device);

// The text for a failed result, with the device's detail when it has one.
std::string AudioErrorText(const AudioDevice& device, AudioResult result);

// For backends: post an event, and hand back the oldest queued buffer as done.
void AudioPostEvent(AudioDevice& device, AudioEvent event);
void AudioCompleteOldest(AudioDevice& device);
// The device failed while running: post Error with `text`.
void AudioPostError(AudioDevice& device, const std::string& text);
