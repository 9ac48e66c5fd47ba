#pragma once

// The sound-card backend on Qt Multimedia; this header stays free of Qt.
// Capture: a QAudioSource in push mode; its data arrives on the GUI thread and
// is copied into the queued buffers in order, a full buffer going back as
// BufferDone. Playback: a QAudioSink pulling from an unbuffered reader that
// serves the queued buffers in order and reports each one as it is taken.
// A lost sound server posts an Error event. Needs a QCoreApplication.

#include <string>
#include <vector>

#include "audio_device.h"

// Selects the sound-card backend; `deviceName` (empty: the system default)
// is matched against the device's description, then its identifier.
void InitSoundCardAudio(AudioDevice& device, const std::string& deviceName = {});

// Makes the device deliver its events through the Qt event loop of the
// calling (GUI) thread: each posted event schedules AudioDeliverEvents there.
void DeliverAudioEventsOnGuiThread(AudioDevice& device);

// Used by the device layer.
AudioResult SoundCardOpen(AudioDevice& device);
void SoundCardClose(AudioDevice& device);
std::vector<std::string> SoundCardListDevices(AudioDirection direction);
