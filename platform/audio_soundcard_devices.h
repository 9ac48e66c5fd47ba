#pragma once

// The sound server's devices, listed on a short connection of their own, and
// what every connection to the server shares: the name it shows the server,
// the reason given when none answers. Free of the server's client library and
// of Qt, like audio_soundcard.h above it.

#include <string>
#include <vector>

#include "platform/audio_buffers.h"

// The reason given when no sound server answers (a device's errorDetail, a listing's error).
inline constexpr const char* NO_SOUND_SERVER_TEXT =
    "no sound server answers; start PulseAudio or PipeWire's pulse service, or set PULSE_SERVER";

// The name a connection shows the server (its mixer lists the streams under it).
const char* SoundServerClientName();

// "description  [name]" per device of the direction, the default one marked
// "  (default)". False, with a one-line reason, when the server does not answer.
bool SoundCardListDevices(AudioDirection direction, std::vector<std::string>& names, std::string& error);
