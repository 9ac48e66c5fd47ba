#pragma once

// Capture into the receiver's window: filled buffers go to the window on the
// GUI thread, a failure ends it with its text, and the end of a recording
// leaves it open, its title saying so.

#include <string>
#include <vector>

#include "sounder/app/live_capture.h"

class ReceiverWindow;

// The window as capture's target.
CaptureTarget WindowTarget(LiveCapture& capture, ReceiverWindow& dialog);
// The window's capture start: opens `inputDevice` (empty: the default input).
StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, ReceiverWindow& dialog, const std::string& inputDevice);
// The window's capture start for a replay of `paths` or `path` (see
// ReplayCaptureStarter); the window's title says when it has ended.
StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, ReceiverWindow& dialog,
                                          const std::vector<std::string>& paths, bool paced);
StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, ReceiverWindow& dialog, const std::string& path,
                                          bool paced);
