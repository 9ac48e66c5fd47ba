#pragma once

#include <functional>

// Calls `onSignal` on the GUI thread when the process receives SIGINT or
// SIGTERM, so that a window can close in order (switching off, writing its
// settings) instead of dying. Needs a running QCoreApplication; call once.
void OnTerminationSignal(std::function<void()> onSignal);
