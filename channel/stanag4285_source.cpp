/*
 * Loads optional payload bytes and builds a STANAG 4285 audio signal from them. ReadSourceData
 * checks and reads the file; its bytes are then moved into MakeStanag4285Signal. That function
 * feeds one symbol at a time from the source to the modulator and converts the 16-bit output to
 * doubles of full scale 1.
 */
#include "channel/stanag4285_source.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "common/waveform.h"

bool ReadSourceData(const SourceSettings& settings, std::vector<unsigned char>& data, std::string& error)
{
    data.clear();
    // With no path, data stays empty and the call succeeds.
    if (settings.dataPath.empty())
        return true;
    // The check applies only when a mode is set.
    if (settings.mode && settings.mode->coded) {
        error = "--source-data needs an uncoded mode (1200u, 2400u, 3600u): the standard's code is not built";
        return false;
    }
    std::ifstream file(settings.dataPath, std::ios::binary);
    if (!file) {
        error = "cannot read " + settings.dataPath;
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // bad() reports a read failure after a successful open.
    if (file.bad()) {
        error = "cannot read " + settings.dataPath;
        return false;
    }
    if (data.empty()) {
        error = "cannot use " + settings.dataPath + ": it holds no data";
        return false;
    }
    return true;
}

std::vector<double> MakeStanag4285Signal(const SourceSettings& settings, std::uint64_t seed,
                                         std::vector<unsigned char> data)
{
    // The data's own random stream, apart from the channel's draws of the same seed.
    Stanag4285Source source;
    // XORing the seed with a fixed constant gives the source a random stream distinct from the
    // channel's draws of the same seed. Requires settings.mode to be set.
    InitStanag4285Source(source, *settings.mode, seed ^ 0x5354414e41473432ull, std::move(data));
    Waveform waveform;
    InitWaveform(waveform, SOURCE_SAMPLE_RATE, 1800.0);
    // Length is floor(seconds × rate) samples.
    const auto samples = static_cast<std::size_t>(std::floor(settings.seconds * SOURCE_SAMPLE_RATE));
    std::vector<double> signal(samples);
    std::int16_t out[SAMPLES_PER_SYMBOL];
    for (std::size_t i = 0; i < samples; i += SAMPLES_PER_SYMBOL) {
        ModulateSymbol(waveform, out, NextStanag4285Symbol(source));
        // The bound on i + k cuts the last symbol short when the length is not a whole number of
        // symbols.
        for (std::size_t k = 0; k < SAMPLES_PER_SYMBOL && i + k < samples; ++k)
            signal[i + k] = out[k] / 32768.0;
    }
    return signal;
}
