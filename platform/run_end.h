#pragma once

#include <functional>

class QObject;

// Calls `end` from the event loop once `seconds` (>= 0, any length) have
// passed on the monotonic clock: the wait is taken in steps a toolkit timer
// can hold (see run_deadline.h). Nothing happens once `context` is gone.
void CallAfterSeconds(double seconds, QObject* context, const std::function<void()>& end);
