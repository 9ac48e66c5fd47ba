/*
 * Holds the fixed table of named two-path channel conditions and turns one into path settings or a
 * printed table. The table is a function-local static, built on first use, so the pointers
 * FindChannelPreset returns stay valid for the rest of the program.
 */
#include "channel/channel_presets.h"

#include <cmath>
#include <cstdio>

namespace {

// Each of the two paths carries half the mean power.
const double HALF_POWER_DB = 10.0 * std::log10(0.5);

}  // namespace

const std::vector<ChannelPreset>& ChannelPresets()
{
    // Each entry is the name, the second path's delay in ms and the spread in Hz of both paths.
    static const std::vector<ChannelPreset> presets = {
        {"low-latitude-quiet", 0.5, 0.5},
        {"low-latitude-moderate", 2.0, 1.5},
        {"low-latitude-disturbed", 6.0, 10.0},
        {"mid-latitude-quiet", 0.5, 0.1},
        {"mid-latitude-moderate", 1.0, 0.5},
        {"mid-latitude-disturbed", 2.0, 1.0},
        {"mid-latitude-disturbed-nvis", 7.0, 1.0},
        {"high-latitude-quiet", 1.0, 0.5},
        {"high-latitude-moderate", 3.0, 10.0},
        {"high-latitude-disturbed", 7.0, 30.0},
        {"ccir-good", 0.5, 0.1},
        {"ccir-moderate", 1.0, 0.5},
        {"ccir-poor", 2.0, 1.0},
        {"ccir-flutter", 0.5, 10.0},
    };
    return presets;
}

const ChannelPreset* FindChannelPreset(const std::string& name)
{
    // Exact, case-sensitive comparison in table order, so a repeated name would only ever find its
    // first entry; an unknown name falls through to nullptr.
    for (const ChannelPreset& preset : ChannelPresets())
        if (name == preset.name)
            return &preset;
    return nullptr;
}

std::vector<PathSettings> PresetPaths(const ChannelPreset& preset)
{
    // Example: ccir-poor gives a path at 0 ms and one at 2 ms, each at 10·log10(0.5) ≈ -3.01 dB,
    // both fading with a 1 Hz spread.
    return {{0.0, HALF_POWER_DB, preset.spreadHz, 0.0}, {preset.delayMs, HALF_POWER_DB, preset.spreadHz, 0.0}};
}

std::string PresetTable()
{
    std::string table = "preset                        delay     spread\n";
    char line[128];
    for (const ChannelPreset& preset : ChannelPresets()) {
        // The name is left-aligned in 28 columns; snprintf truncates rather than overruns if a
        // line would exceed the buffer.
        std::snprintf(line, sizeof line, "%-28s %4.1f ms %6.1f Hz\n", preset.name, preset.delayMs, preset.spreadHz);
        table += line;
    }
    table += "Two paths of equal mean power (-3.01 dB each), the second delayed, both fading with the spread.\n";
    return table;
}
