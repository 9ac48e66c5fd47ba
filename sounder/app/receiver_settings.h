#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdio>
#include <string>
#include <vector>

#include "common/settings_file.h"
#include "sounder/app/command_line.h"

// The receiver's settings as every run (window, headless live, headless
// replay) starts with them: STANAG.SET (options.settingsPath) read, what of
// it was not understood said on `warnings` (WarnOfSettingsNotUnderstood),
// checked, --clock-offset-ppm applied. False with the reason, naming the
// file, when it cannot be used.
bool PrepareReceiverSettings(const SounderOptions& options, Settings& settings, std::string& problem,
                             std::FILE* warnings);
// The warnings on usable settings, one line each: the signal's band outside
// what the rate carries, a Kalman length too long to decode.
std::vector<std::string> ReceiverSettingsWarnings(const Settings& settings, const std::string& path);

// The equaliser trains its weights on the known preamble symbols of each
// block; past a point it has more weights than those symbols can pin down.
// Measured on a perfect recording (scripts/kalman-length-limit): every length
// up to 190 decodes every block, above it some lengths fail (191 to 200, 217,
// 232 to 234, 237 to 239) and from 243 on none decodes.
inline constexpr std::int32_t MAX_DECODING_KALMAN_LENGTH = 190;
inline constexpr std::int32_t NEVER_DECODING_KALMAN_LENGTH = 243;

// The warning for a Kalman length (line 4 of `path`) above that; empty when
// the length is fine.
std::string KalmanLengthWarning(const Settings& settings, const std::string& path = SETTINGS_FILE_NAME);

// Says on `out`, one "sounder: warning:" line each, what of the settings file
// at `path` was not understood (SettingsNotUnderstood), and that the file is
// kept beside it when it is written over.
void WarnOfSettingsNotUnderstood(const std::string& path, std::FILE* out);

// Says on `out`, one "sounder: warning:" line each, what of the settings file
// at `path` was not understood (SettingsNotUnderstood), and that the file is
// kept beside it when it is written over.
void WarnOfSettingsNotUnderstood(const std::string& path, std::FILE* out);
