#pragma once

// The sound-card backend on the sound server's own client library (PulseAudio's,
// which PipeWire serves too); this header stays free of it and of Qt.
// Each open makes a connection of its own, with its own loop thread: a device
// that lost its server is closed and opened again on a new connection, as
// often as it takes, and nothing of the old one is reused. The loop thread only
// wakes the owner thread; the owner thread (the one that called
// DeliverAudioEventsOnGuiThread) moves the samples between the server's stream
// and the queued buffers, so that buffers, queue and events are only ever
// touched there. Capture: the server's fragments are copied into the queued
// buffers in order, a full buffer going back as BufferDone. Playback: queued
// buffers are written to the server as far as it has room, each one going
// back as it is taken. A lost server posts an Error event. The owner thread
// runs a Qt event loop (a QCoreApplication is enough).

#include <string>
#include <vector>

#include "platform/audio_buffers.h"
#include "platform/audio_soundcard_devices.h"

// Selects the sound-card backend; `deviceName` (empty: the server's default)
// is matched against the device's description, then its name.
void InitSoundCardAudio(AudioDevice& device, const std::string& deviceName = {});

// Makes the device deliver its events, and move its samples, through the Qt
// event loop of the calling thread.
void DeliverAudioEventsOnGuiThread(AudioDevice& device);

// Server-side buffering when the device's latencyMilliseconds is 0: about
// 100 ms of playback (enough against scheduling jitter, short against the
// 0.625 s of queued symbol buffers) and 20 ms capture fragments.
inline constexpr int PLAYBACK_LATENCY_MILLISECONDS = 100;
inline constexpr int CAPTURE_FRAGMENT_MILLISECONDS = 20;
// How long a connection or a stream may take to come up before the open fails.
inline constexpr int SOUND_SERVER_ANSWER_MILLISECONDS = 5000;

// Used by the device layer.
AudioResult SoundCardOpen(AudioDevice& device);
void SoundCardClose(AudioDevice& device);
// Playback: the server stops playing what it holds (reset); it plays again
// when a buffer is queued.
void SoundCardReset(AudioDevice& device);
// A buffer was queued: playback has it served from the owner thread's event loop.
void SoundCardBufferQueued(AudioDevice& device);
// Moves samples between the server and the queued buffers now (owner thread).
void SoundCardServe(AudioDevice& device);
