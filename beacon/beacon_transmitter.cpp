#include "beacon/beacon_transmitter.h"

#include "common/pcm16.h"

void InitBeaconTransmitter(BeaconTransmitter& beacon, const Settings& settings)
{
    beacon.settings = settings;
    ApplySettingsDefaults(beacon.settings);
}

void HandleBeaconInit(BeaconTransmitter& beacon, DesktopServices& services)
{
    ApplySettingsDefaults(beacon.settings);
    InitWaveform(beacon.waveform, beacon.settings.sampleRate, beacon.settings.carrierFrequency);
    beacon.blockString = InitSymbolStream(beacon.stream, beacon.settings.messageText);
    // Shown before the window: the operator checks the message and its check digits.
    ShowMessageBox(services, beacon.blockString, "", MessageKind::Report);
}

namespace {

void SwitchOn(BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services)
{
    beacon.stopRequested = false;
    beacon.waveFormat.sampleRate = beacon.settings.sampleRate;
    beacon.waveFormat.channels = 1;
    beacon.waveFormat.bitsPerSample = 16;
    if (AudioOpen(device, AudioDirection::Playback, beacon.waveFormat) != AUDIO_OK) {
        beacon.deviceOpen = false;
        beacon.outputFailed = true;
        WarningBeep(services);
        // A named device that is missing says so; otherwise the fixed text.
        const std::string text = device.errorDetail.empty()
                                     ? std::string(OPEN_ERROR_TEXT)
                                     : std::string(OPEN_ERROR_TEXT) + " (" + device.errorDetail + ")";
        ShowMessageBox(services, text, OPEN_ERROR_CAPTION, MessageKind::Warning);
        return;
    }
    beacon.deviceOpen = true;
    // The buffers go out when the open is confirmed.
    for (int i = 0; i < BUFFER_COUNT; ++i)
        AudioPrepareBuffer(device, i, beacon.sampleBuffers[static_cast<std::size_t>(i)].data(), BUFFER_BYTES);
}

// Stops: every queued buffer comes back, and the first to come back closes the device.
void StartStop(BeaconTransmitter& beacon, AudioDevice& device)
{
    beacon.stopRequested = true;
    AudioReset(device);
}

void WriteNextSymbol(BeaconTransmitter& beacon, int buffer)
{
    std::int16_t samples[SAMPLES_PER_SYMBOL];
    ModulateSymbol(beacon.waveform, samples, NextSymbol(beacon.stream));
    ++beacon.symbolsSent;
    PackPcm16(samples, SAMPLES_PER_SYMBOL, beacon.sampleBuffers[static_cast<std::size_t>(buffer)].data());
}

}  // namespace

void HandlePowerButton(BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services)
{
    if (!beacon.deviceOpen)
        SwitchOn(beacon, device, services);
    else
        StartStop(beacon, device);
}

void HandleBeaconCloseRequest(BeaconTransmitter& beacon, AudioDevice& device)
{
    if (!beacon.deviceOpen) {
        beacon.windowEnded = true;
        return;
    }
    beacon.exitRequested = true;
    StartStop(beacon, device);
}

void HandleBeaconAudioEvent(BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services,
                            const AudioEvent& event)
{
    switch (event.kind) {
    case AudioEventKind::Opened:
        beacon.buttonText = "Turn Off";
        // Present contents: silence at the first switch-on, later what each buffer last held.
        for (int i = 0; i < BUFFER_COUNT; ++i)
            AudioQueueBuffer(device, i);
        break;
    case AudioEventKind::BufferDone:
        if (!beacon.stopRequested) {
            WriteNextSymbol(beacon, event.buffer);
            AudioQueueBuffer(device, event.buffer);
        } else {
            // Refused while buffers are still queued, or once already closed.
            AudioClose(device);
        }
        break;
    case AudioEventKind::Closed:
        for (int i = 0; i < BUFFER_COUNT; ++i)
            AudioUnprepareBuffer(device, i);
        beacon.deviceOpen = false;
        beacon.buttonText = "Turn On";
        if (beacon.exitRequested)
            beacon.windowEnded = true;
        break;
    case AudioEventKind::Error:
        // The output failed while playing (the sound server went away):
        // say so, and switch off as the operator would.
        // The stop comes first: the box waits for the operator, and events
        // delivered meanwhile must find the transmitter stopping.
        if (beacon.deviceOpen) {
            beacon.outputFailed = true;
            if (!beacon.stopRequested)
                StartStop(beacon, device);
            AudioClose(device);
            WarningBeep(services);
            ShowMessageBox(services, event.text, OPEN_ERROR_CAPTION, MessageKind::Warning);
        }
        break;
    case AudioEventKind::InputEnded: break;
    }
}
