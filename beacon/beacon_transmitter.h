#pragma once

// The transmitter's on/off state machine, free of any toolkit: the window
// calls these handlers for the window's initialisation, the power button,
// close requests and each audio event, and then shows `buttonText` and ends
// the window when `windowEnded` is set.
//
//   Off       device closed                  button: open -> Opening (or stays Off on failure)
//   Opening   open, not yet confirmed         Opened -> On
//   On        1500 one-symbol buffers queued  each returned buffer gets the next symbol
//   Stopping  stopRequested, device reset     first returned buffer closes it; Closed -> Off

#include <array>
#include <cstdint>
#include <string>

#include "platform/audio_device.h"
#include "platform/desktop_services.h"
#include "common/frame_format.h"
#include "common/settings_file.h"
#include "common/waveform.h"

inline constexpr int BUFFER_COUNT = 1500;  // 0.625 s at 9600 Hz queued ahead
inline constexpr int BUFFER_BYTES = 8;     // one symbol: four 16-bit samples
inline constexpr int ID_POWER_BUTTON = 1002;

inline constexpr const char* OPEN_ERROR_TEXT = "Error opening waveform audio device!";
inline constexpr const char* OPEN_ERROR_CAPTION = "STANAG 4285";

struct BeaconTransmitter {
    Settings settings;        // lines 1 to 3 of STANAG.SET, defaults applied
    SymbolStream stream;      // frame and data position; never reset
    Waveform waveform;        // pulse-shaping history and carrier phase; never reset
    std::string blockString;  // message blocks with their check digits
    AudioFormat waveFormat;   // mono, sampleRate, 16 bits
    // Buffer i holds the last symbol written into it (silence before the first);
    // little-endian 16-bit samples, as the device takes them.
    std::array<std::array<unsigned char, BUFFER_BYTES>, BUFFER_COUNT> sampleBuffers{};
    bool deviceOpen = false;     // from a successful open until Closed is handled
    bool stopRequested = false;  // set by a switch-off or close request; cleared at switch-on
    bool exitRequested = false;  // the window closes when the device has closed; never cleared
    std::string buttonText = "Turn On";
    bool windowEnded = false;      // the window is to end
    std::int64_t symbolsSent = 0;  // symbols written into buffers since start-up
    bool outputFailed = false;     // the device could not be opened, or failed while on; never cleared
};

// Settings read at start-up (defaults applied).
void InitBeaconTransmitter(BeaconTransmitter& beacon, const Settings& settings);
// Window initialisation: tables, message blocks, the block-text box.
void HandleBeaconInit(BeaconTransmitter& beacon, DesktopServices& services);
// The power button: switch on when Off, otherwise (re)start the stop.
void HandlePowerButton(BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services);
// Close box, system menu, Alt+F4 or Esc: ends the window at once when Off,
// otherwise stops and ends it when the device has closed.
void HandleBeaconCloseRequest(BeaconTransmitter& beacon, AudioDevice& device);
// One audio event from the device (open confirmed, buffer done, closed, error).
void HandleBeaconAudioEvent(BeaconTransmitter& beacon, AudioDevice& device, DesktopServices& services,
                            const AudioEvent& event);
