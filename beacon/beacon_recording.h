#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_file.h"

// What the sound card is given during the first `seconds` after the
// transmitter is switched on at start-up: the 1500 one-symbol buffers still
// silent (6000 zero samples), then the stream from preamble position 1 on.
struct BeaconRecording {
    std::string blockString;  // what the start-up message box shows
    std::vector<std::int16_t> samples;
};

inline constexpr int BEACON_BUFFER_COUNT = 1500;

// Number of samples in `seconds` at `sampleRate`, rounded down.
std::int64_t SamplesInSeconds(double seconds, std::int32_t sampleRate);
// The same for a recording: false with a one-line reason when a 16-bit mono
// WAV file cannot hold that many samples (its sizes are 32-bit: about 4 GiB,
// 62 hours at 9600 Hz), so that the file is refused before it is begun.
bool RecordingSampleCount(double seconds, std::int32_t sampleRate, std::int64_t& samples, std::string& error);
BeaconRecording RenderBeaconRecording(const Settings& settings, std::int64_t sampleCount);

struct DesktopServices;

// Runs the transmitter's own state machine on the WAV playback device:
// switched on at start-up, the first `sampleCount` samples it is given are
// written to `path` (whole, or not at all), then it is switched off. The
// block text goes to `services` as the start-up box. False with a one-line
// reason when the file cannot be written.
bool RecordBeaconToWav(const Settings& settings, const std::string& path, std::int64_t sampleCount,
                       DesktopServices& services, std::string& error);
