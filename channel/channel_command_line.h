#pragma once

// The command line of hf-channel: two files (IN OUT) for the file mode, or
// --input-device and --output-device for the live mode.
#include <cstdint>
#include <string>
#include <vector>

#include "channel/radio_stage.h"
#include "channel/channel_playback.h"
#include "channel/stanag4285_source.h"
#include "channel/watterson_channel.h"

struct ChannelOptions {
    bool help = false;
    bool version = false;
    bool listPresets = false;
    bool listDevices = false;
    bool listRadios = false;
    std::string inputPath;            // file mode: read from
    std::string outputPath;           // file mode: 16-bit mono WAV written to
    std::string inputDevice;          // live mode: capture device ("default": the system's)
    std::string outputDevice;         // live mode: playback device
    std::string presetName;           // empty: no preset
    std::vector<PathSettings> paths;  // the preset's paths, then each --path; one fixed path if none
    bool noise = false;               // --snr given
    double snrDb = 0.0;               // signal power over noise power in 3 kHz [dB]
    double frequencyOffsetHz = 0.0;   // [Hz]
    double clockOffsetPpm = 0.0;      // output clock fast by [ppm]
    bool seedGiven = false;
    std::uint64_t seed = 0;
    std::int32_t rate = 0;     // live: sample rate [Hz]; 0 = line 1 of STANAG.SET
    double seconds = -1.0;     // live: run this long; -1 = until Ctrl+C
    RadioSettings radio;       // the receiving radio after the channel; off by default
    SourceSettings source;     // --stanag4285-source: a made transmission instead of IN
    PlaybackOptions playback;  // --playback: a recorded channel instead of the model (path empty: none)
};

// Value limits (beyond them an option is refused).
inline constexpr double MAX_DELAY_MS = 1000.0;
inline constexpr double MAX_GAIN_DB = 40.0;
inline constexpr double MIN_GAIN_DB = -100.0;
inline constexpr double MIN_SPREAD_HZ = 0.01;  // slower fading is a fixed path over any recording
inline constexpr double MAX_SPREAD_HZ = 200.0;
inline constexpr double MAX_SHIFT_HZ = 1000.0;
inline constexpr double MAX_CLOCK_OFFSET_PPM = 10000.0;

// Parses argv[1..]; on a bad argument returns false with a one-line reason.
bool ParseChannelCommandLine(const std::vector<std::string>& args, ChannelOptions& options, std::string& error);
bool IsLiveMode(const ChannelOptions& options);
// The channel's paths and offsets at `sampleRate` with `seed`; false with a
// reason when a path cannot be simulated at that rate (a spread too wide).
bool MakeChannelParameters(const ChannelOptions& options, double sampleRate, std::uint64_t seed,
                           ChannelParameters& parameters, std::string& error);
const char* ChannelUsage();
