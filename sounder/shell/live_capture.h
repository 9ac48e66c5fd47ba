#pragma once

// Live capture for the receiver window: the sound-card device, the ring of
// eight buffers, and each filled buffer forwarded to the window on the GUI
// thread. A failure at start or while running ends the window with its text.

#include <cstdint>
#include <string>

#include "audio_device.h"
#include "capture.h"
#include "desktop_services.h"
#include "receiver_handlers.h"

class ReceiverDialog;

struct LiveCapture {
    AudioDevice device;
    CaptureRing ring;
    DesktopServices services;  // silent: the window shows the texts
};

// The window's capture start: opens `inputDevice` (empty: the default input).
StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, ReceiverDialog& dialog, const std::string& inputDevice);
// One line on what capture did: buffers filled, bytes lost.
std::string LiveCaptureSummary(const LiveCapture& capture);
