#include "platform/run_end.h"

#include <QObject>
#include <QTimer>

#include "platform/run_deadline.h"

namespace {

// Each step a fresh precise timer: a coarse one may be 5 % off, three
// minutes in an hour's step.
void WaitFor(const RunDeadline& deadline, QObject* context, const std::function<void()>& end)
{
    const int waitMs = RunDeadlineWaitMs(deadline, MonotonicSeconds());
    if (waitMs > 0) {
        QTimer::singleShot(waitMs, Qt::PreciseTimer, context,
                           [deadline, context, end] { WaitFor(deadline, context, end); });
        return;
    }
    QTimer::singleShot(0, context, end);
}

}  // namespace

void CallAfterSeconds(double seconds, QObject* context, const std::function<void()>& end)
{
    RunDeadline deadline;
    InitRunDeadline(deadline, MonotonicSeconds(), seconds);
    WaitFor(deadline, context, end);
}
