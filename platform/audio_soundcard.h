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

// Qt Multimedia reads the sound server's answers on threads of its own and,
// as the program ends, tears its connections down without stopping those
// threads first; answers still coming in then (the server's news of streams
// closed a moment ago) may crash the program at its very end. Call after the
// last stream is closed, while the application object still exists: runs the
// event loop until SOUND_SERVER_SETTLE_MILLISECONDS have passed since the last
// close (at once when none was closed).
void SettleSoundCardAudio();
inline constexpr int SOUND_SERVER_SETTLE_MILLISECONDS = 200;

// Used by the device layer.
AudioResult SoundCardOpen(AudioDevice& device);
void SoundCardClose(AudioDevice& device);
std::vector<std::string> SoundCardListDevices(AudioDirection direction);
