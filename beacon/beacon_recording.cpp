/*
 * Works out how many samples a recording holds, then produces the beacon's output for that length
 * in one of two ways. RenderBeaconRecording rebuilds it in memory with its own symbol stream and
 * waveform. RecordBeaconToWav drives the real transmitter state machine against a WAV playback
 * device. RecordingSampleCount is meant to run first, so that a count too large for the file is
 * refused before any file is begun.
 */
#include "beacon/beacon_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/audio_wav.h"
#include "beacon/beacon_transmitter.h"
#include "platform/desktop_services.h"
#include "common/frame_format.h"
#include "platform/interrupted_file.h"
#include "common/waveform.h"

std::int64_t SamplesInSeconds(double seconds, std::int32_t sampleRate)
{
    // floor rounds down: 2.5 s at 9600 Hz gives 24000 samples, and 0.0001 s at 9600 Hz gives 0.
    return static_cast<std::int64_t>(std::floor(seconds * sampleRate));
}

bool RecordingSampleCount(double seconds, std::int32_t sampleRate, std::int64_t& samples, std::string& error)
{
    // The limit is checked on the double, before the cast, so a huge `seconds` cannot overflow the
    // integer; `samples` is left untouched on failure.
    const double wanted = std::floor(seconds * sampleRate);
    if (wanted > static_cast<double>(WAV_MAX_MONO16_FRAMES)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%g seconds at %d Hz do not fit in a WAV file: it holds at most %lld samples "
                      "(%.0f seconds, 4 GiB)",
                      seconds, sampleRate, static_cast<long long>(WAV_MAX_MONO16_FRAMES),
                      std::floor(static_cast<double>(WAV_MAX_MONO16_FRAMES) / sampleRate));
        error = text;
        return false;
    }
    samples = static_cast<std::int64_t>(wanted);
    return true;
}

BeaconRecording RenderBeaconRecording(const Settings& settings, std::int64_t sampleCount)
{
    BeaconRecording recording;
    SymbolStream stream;
    Waveform waveform;
    InitWaveform(waveform, settings.sampleRate, settings.carrierFrequency);
    recording.blockString = InitSymbolStream(stream, settings.messageText);

    // This is the buffers' initial silence, as the Opened handler first queues it; a count shorter
    // than that gives only zeros, and the loop below never runs.
    const std::int64_t silence = std::int64_t{BEACON_BUFFER_COUNT} * SAMPLES_PER_SYMBOL;
    recording.samples.assign(static_cast<std::size_t>(std::min(sampleCount, silence)), 0);
    std::int16_t symbolSamples[SAMPLES_PER_SYMBOL];
    // Whole symbols are generated but the last one is cut to fit: after the 6000 silent samples, a
    // count of 6010 takes 4, 4 and then 2 samples of a third symbol.
    while (static_cast<std::int64_t>(recording.samples.size()) < sampleCount) {
        ModulateSymbol(waveform, symbolSamples, NextSymbol(stream));
        for (int k = 0; k < SAMPLES_PER_SYMBOL && static_cast<std::int64_t>(recording.samples.size()) < sampleCount;
             ++k)
            recording.samples.push_back(symbolSamples[k]);
    }
    return recording;
}

bool RecordBeaconToWav(const Settings& settings, const std::string& path, std::int64_t sampleCount,
                       DesktopServices& services, std::string& error)
{
    AudioDevice device;
    InitWavPlayback(device, path, sampleCount);
    // The file's own failure is the one reported; the transmitter's warnings
    // about it stay unshown.
    DesktopServices quiet;
    quiet.silent = true;
    auto beacon = std::make_unique<BeaconTransmitter>();
    InitBeaconTransmitter(*beacon, settings);
    std::string failure;
    // Only the first Error event's text is kept, so a later error does not hide the cause; every
    // event still reaches the transmitter.
    device.onEvent = [&](const AudioEvent& event) {
        if (event.kind == AudioEventKind::Error && failure.empty())
            failure = event.text;
        HandleBeaconAudioEvent(*beacon, device, quiet, event);
    };
    HandleBeaconInit(*beacon, services);
    // Ctrl+C during a long recording leaves no partial file behind: the
    // handler is in place before the switch-on makes the file.
    RemoveFileOnTerminationSignal(WavPlaybackTemporaryPath(path));
    HandlePowerButton(*beacon, device, quiet);
    if (!beacon->deviceOpen) {
        ForgetFileOnTerminationSignal();
        error = AudioErrorText(device, AUDIO_FILE_ERROR);
        return false;
    }
    // Every delivery round plays what the last one queued; the file device
    // takes buffers as fast as they come.
    while (!WavPlaybackFull(device) && beacon->deviceOpen)
        AudioDeliverEvents(device);
    // Closed sets windowEnded; the loop keeps delivering events until that happens or nothing is
    // left to deliver.
    HandleBeaconCloseRequest(*beacon, device);
    while (!beacon->windowEnded && AudioDeliverEvents(device) > 0) {
    }
    ForgetFileOnTerminationSignal();
    // A device that never reports its close counts as a write failure, even when no error text
    // arrived.
    if (!failure.empty() || !beacon->windowEnded) {
        error = failure.empty() ? "cannot write " + path : failure;
        return false;
    }
    return true;
}
