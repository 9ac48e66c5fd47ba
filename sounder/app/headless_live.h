#pragma once

#include "sounder/app/command_line.h"

// `sounder --headless` on live capture: the window's run with nothing drawn
// and no window at all (no display and no display platform needed): the
// receive chain, the log and the recording, the reconnect, the overload
// notice, the summary and the station message at the end. Ends after
// --quit-after, or on SIGINT/SIGTERM as the close box would: the log's last
// row whole, the recording's header final, STANAG.SET written. Returns 0
// after such an end, 1 when capture could not start or was lost, or a radio
// asked for never answered, 2 when the settings file cannot be written or read.
int RunHeadlessLive(const SounderOptions& options, int argc, char** argv);

// A live run that needs no window: headless, no replay, and nothing asked of
// the window's pictures (--snapshot, --measurements, --plot).
bool RunsWithoutWindow(const SounderOptions& options);
