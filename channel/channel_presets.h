#pragma once

// The standard channel conditions: ITU-R F.1487 and the older CCIR 520 set.
// Each is two paths of equal mean power (each -3.01 dB, so that together they
// keep the input's mean power), the second delayed, both fading with the same
// spread, no shift.
#include <string>
#include <vector>

#include "channel/watterson_channel.h"

struct ChannelPreset {
    const char* name;
    double delayMs;   // of the second path [ms]
    double spreadHz;  // Doppler spread of both paths [Hz]
};

const std::vector<ChannelPreset>& ChannelPresets();
// The preset called `name`, or nullptr.
const ChannelPreset* FindChannelPreset(const std::string& name);
// Its two paths.
std::vector<PathSettings> PresetPaths(const ChannelPreset& preset);
// The table --list-presets prints.
std::string PresetTable();
