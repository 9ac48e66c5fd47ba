#pragma once

// The audio-device interface both programs are written against: numbered
// buffers that the application prepares once and queues, that the device
// fills (capture) or plays (playback) strictly in queue order, and that come
// back one by one as events; open, reset and close with their notifications;
// a result code with a text for every call. Events are never delivered from
// inside a call: they wait in the device's event queue until the program (on
// the GUI thread) or a test calls AudioDeliverEvents, so a handler always
// sees them one at a time, in order, between its own calls.
//
// Three backends sit behind the same procedures: the sound card (the sound
// server's client library), WAV files (libsndfile) and a scripted test double.

#include <string>
#include <vector>

#include "platform/audio_buffers.h"

// Opens the device in `format`; success posts Opened. Every other call below
// needs an open device (AUDIO_NOT_OPEN otherwise), except Prepare/Unprepare's
// bookkeeping, which is the application's own memory.
AudioResult AudioOpen(AudioDevice& device, AudioDirection direction, const AudioFormat& format);
// Registers buffer `number` (0 or more) at `data` with `lengthBytes`; preparing
// a prepared buffer again is accepted.
AudioResult AudioPrepareBuffer(AudioDevice& device, int number, unsigned char* data, int lengthBytes);
AudioResult AudioUnprepareBuffer(AudioDevice& device, int number);
// Appends a prepared buffer to the queue: played in order, or filled in order
// once capture has started.
AudioResult AudioQueueBuffer(AudioDevice& device, int number);
// Capture only: begins filling the queued buffers.
AudioResult AudioStart(AudioDevice& device);
// Stops, and returns every queued buffer (BufferDone, in queue order; a
// capture buffer with what it holds so far). The device stays open.
AudioResult AudioReset(AudioDevice& device);
// Fails with AUDIO_STILL_PLAYING while buffers are queued; otherwise closes
// and posts Closed.
AudioResult AudioClose(AudioDevice& device);

// Names of the devices the backend offers in `direction` (sound card only;
// the others list none). The default device is marked "(default)".
std::vector<std::string> AudioListDevices(AudioBackend backend, AudioDirection direction);
// The same, false with a one-line reason in `error` when the list cannot be
// had (no sound server answers).
bool AudioListDevicesChecked(AudioBackend backend, AudioDirection direction, std::vector<std::string>& names,
                             std::string& error);
