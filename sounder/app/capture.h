#pragma once

// The receiver's capture ring, free of any toolkit: eight buffers of 2048
// bytes (1024 16-bit mono samples) circulate between the capture device and
// the window. Each filled buffer reaches the window's handler in capture
// order and goes straight back to the device.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "platform/audio_device.h"
#include "sounder/receiver/clock_resampler.h"
#include "platform/desktop_services.h"

inline constexpr int CAPTURE_BUFFER_COUNT = 8;
// Each buffer is CAPTURE_BUFFER_BYTES (clock_resampler.h): 106.7 ms at 9600 Hz.

inline constexpr const char* NO_DEVICE_TEXT = "No suitable device found";
inline constexpr const char* ALLOC_FAILED_TEXT = "Can\u00B4t alloc Buffers";
inline constexpr const char* CAPTURE_CAPTION = "PSK sounder";

struct CaptureRing {
    // Buffers numbered 1 to 8 (entry 0 unused): zero-filled blocks from the
    // heap, kept until the program ends.
    unsigned char* buffers[CAPTURE_BUFFER_COUNT + 1] = {};
    // calloc-like; a test replaces it to make an allocation fail.
    void* (*allocate)(std::size_t count, std::size_t size) = std::calloc;
    AudioFormat format;      // mono, sampleRate, 16 bits
    bool capturing = false;  // from a successful start
    std::int64_t buffersHandled = 0;
};

// Opens the capture device (mono, 16-bit, `sampleRate`), allocates the
// buffers, queues 1 to 8 and starts, stopping at the first failure: it shows
// "No suitable device found", "Can´t alloc Buffers" or the device's text for
// the failed call (OK only, no icon) and returns false; the caller then ends
// the window (which writes the settings file).
bool StartCapture(CaptureRing& ring, AudioDevice& device, std::int32_t sampleRate, DesktopServices& services);

// Gives buffer `number` back to the device. On failure shows the device's
// text and returns false: the caller ends the window.
bool HandBackCaptureBuffer(CaptureRing& ring, AudioDevice& device, int number, DesktopServices& services);

enum class CaptureOutcome {
    Continue,    // carry on
    EndWindow,   // a message has been shown; end the window
    InputEnded,  // a replayed file is finished
};

// One event from the capture device. A filled buffer is passed to `process`
// (its 2048 bytes and the recorded byte count) and handed back at once; a
// device failure (the sound server lost) shows its text. Open and close
// notifications are ignored.
CaptureOutcome HandleCaptureEvent(CaptureRing& ring, AudioDevice& device, DesktopServices& services,
                                  const AudioEvent& event,
                                  const std::function<void(const unsigned char* bytes, int recordedBytes)>& process);

// Delivers the device's events until none is waiting. A capture that fills
// each buffer as soon as it is handed back (a replay not paced in real time)
// thereby runs to the end of its file. Returns the number of events delivered.
std::int64_t DeliverUntilIdle(AudioDevice& device);

// Paced replay: the frames a sound card would have recorded `elapsedSeconds`
// after capture started, in whole buffers (1024 frames each, rounded down),
// so that a paced replay reads the file in the same pieces as a fast one.
std::int64_t ReplayFramesDue(double elapsedSeconds, std::int32_t sampleRate);

// An orderly stop: reset and close the device, then free the buffers.
void StopCapture(CaptureRing& ring, AudioDevice& device);
