#pragma once

// The WAV-file backend. Playback writes exactly the bytes a sound card would
// have been given, in queue order, as 16-bit PCM, through a temporary file
// beside the target that is renamed over it when the device closes (a failed
// or interrupted run leaves no half-written file and the old one whole).
// Capture replays a file that libsndfile reads (its first channel, converted
// to the device's rate with libsamplerate when the rates differ), filling the
// queued buffers as fast as they are queued, or paced by the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_buffers.h"
#include "platform/recording_sequence.h"

struct sf_private_tag;

struct WavAudio {
    std::string path;                   // the file played into or replayed (the first of several)
    std::vector<std::string> replayed;  // capture: the files or folders replayed as one stream, in order
    // Playback
    sf_private_tag* file = nullptr;  // open temporary file while the device is open
    std::string temporaryPath;
    std::int64_t frameLimit = -1;  // frames to write at most; -1: no limit
    std::int64_t framesWritten = 0;
    bool failed = false;  // a write failed: the file is dropped at close
    // Capture
    RecordingSequence input;          // the files, read piece by piece at the device's rate
    std::int64_t handedOut = 0;       // samples handed out so far
    bool paced = false;               // fill only what WavCaptureRelease allows
    std::int64_t releasedFrames = 0;  // frames the pacing has allowed so far
    bool endReported = false;
};

// A WAV file's sizes are 32-bit: the RIFF chunk (36 bytes of header after
// its size field, then the samples) must stay below 4 GiB.
inline constexpr std::int64_t WAV_MAX_MONO16_FRAMES = (0xFFFFFFFFLL - 36) / 2;

// Playback into `path`, at most `frameLimit` frames (-1: all).
void InitWavPlayback(AudioDevice& device, const std::string& path, std::int64_t frameLimit = -1);
// The temporary name a playback file is written under until it is complete
// (renamed to `path` then): known before the file is made, so that a signal
// handler that removes it can be in place first.
std::string WavPlaybackTemporaryPath(const std::string& path);
// Capture from `path`; `paced` waits for WavCaptureRelease.
void InitWavCapture(AudioDevice& device, const std::string& path, bool paced = false);
// Capture from several recordings (or folders of them) joined as one stream (recording_sequence.h).
void InitWavCapture(AudioDevice& device, const std::vector<std::string>& paths, bool paced = false);
// Playback: the frame limit has been reached (later bytes are dropped), or a
// write failed.
bool WavPlaybackFull(const AudioDevice& device);
// Paced capture: allows the first `frames` frames of the file to be handed out.
void WavCaptureRelease(AudioDevice& device, std::int64_t frames);

// Used by the device layer.
AudioResult WavOpen(AudioDevice& device);
void WavServeQueue(AudioDevice& device);
AudioResult WavClose(AudioDevice& device);
void DiscardWavAudio(AudioDevice& device);
