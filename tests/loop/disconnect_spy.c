// Preloaded into a program under test: says on standard error whenever the
// sound library is asked to drop a server connection, then drops it. In a run
// where the server stays up, only the toolkit's teardown at the end asks.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

typedef struct pa_context pa_context;

void pa_context_disconnect(pa_context* context)
{
    fputs("SPY: pa_context_disconnect\n", stderr);
    void (*disconnect)(pa_context*) = (void (*)(pa_context*))dlsym(RTLD_NEXT, "pa_context_disconnect");
    disconnect(context);
}
