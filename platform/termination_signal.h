#pragma once

#include <functional>

#include "platform/ending_signals.h"

// Calls `onSignal` on the GUI thread when the process receives a signal that
// would otherwise end it (EndingSignals), so that a window or a headless
// run closes in order (the transmitter released, the files whole, the
// settings written) instead of dying. Needs a running QCoreApplication; call once.
void OnTerminationSignal(std::function<void()> onSignal);
