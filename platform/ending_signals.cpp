/*
 * Builds the list of ending signals once, on the first call, and returns the same vector each
 * time.
 */
#include "platform/ending_signals.h"

#include <csignal>

const std::vector<int>& EndingSignals()
{
    static const std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                             SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR};
    return signals;
}
