#include "beacon_recording.h"

#include <algorithm>
#include <cmath>

#include "frame_format.h"
#include "waveform.h"

std::int64_t SamplesInSeconds(double seconds, std::int32_t sampleRate)
{
    return static_cast<std::int64_t>(std::floor(seconds * sampleRate));
}

BeaconRecording RenderBeaconRecording(const Settings& settings, std::int64_t sampleCount)
{
    BeaconRecording recording;
    SymbolStream stream;
    Waveform waveform;
    InitWaveform(waveform, settings.sampleRate, settings.carrierFrequency);
    recording.blockString = InitSymbolStream(stream, settings.messageText);

    const std::int64_t silence = std::int64_t{BEACON_BUFFER_COUNT} * SAMPLES_PER_SYMBOL;
    recording.samples.assign(static_cast<std::size_t>(std::min(sampleCount, silence)), 0);
    std::int16_t symbolSamples[SAMPLES_PER_SYMBOL];
    while (static_cast<std::int64_t>(recording.samples.size()) < sampleCount) {
        ModulateSymbol(waveform, symbolSamples, NextSymbol(stream));
        for (int k = 0; k < SAMPLES_PER_SYMBOL && static_cast<std::int64_t>(recording.samples.size()) < sampleCount; ++k)
            recording.samples.push_back(symbolSamples[k]);
    }
    return recording;
}
