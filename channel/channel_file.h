#pragma once

// The file mode: a whole recording through the channel, the clock offset and
// the noise, into a 16-bit mono WAV file at the recording's rate. The output
// has the input's length times 1 + ppm * 1e-6; a path of delay 0 lines up
// with the input sample for sample (the channel's latency is taken out).
#include <cstdint>
#include <string>
#include <vector>

#include "channel/channel_command_line.h"

struct FileRunResult {
    std::int32_t sampleRate = 0;  // of input and output [Hz]
    std::int64_t inputSamples = 0;
    std::int64_t outputSamples = 0;
    std::int64_t clipped = 0;        // output samples beyond full scale, clipped
    double signalPower = 0.0;        // output signal before noise, mean square (full scale 1)
    double noiseSigma = 0.0;         // of the added noise (full scale 1)
    std::vector<std::string> notes;  // what a playback tells the user (warnings start "warning: ")
};

// First channel of any file libsndfile reads, full scale 1; false with a
// one-line reason naming the file.
bool ReadFirstChannel(const std::string& path, std::vector<double>& samples, std::int32_t& sampleRate,
                      std::string& error);
// The channel's output (before quantisation) for `input` at `sampleRate`.
bool SimulateChannel(const ChannelOptions& options, std::uint64_t seed, const std::vector<double>& input,
                     std::int32_t sampleRate, std::vector<double>& output, FileRunResult& result, std::string& error);
// 16-bit samples, full scale 1 = 32768; counts the clipped ones.
std::vector<std::int16_t> QuantiseTo16(const std::vector<double>& samples, std::int64_t& clipped);
// Reads options.inputPath, writes options.outputPath; nothing is written on failure.
bool RunChannelOnFile(const ChannelOptions& options, std::uint64_t seed, FileRunResult& result, std::string& error);
