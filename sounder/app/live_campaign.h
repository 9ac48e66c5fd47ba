#pragma once

// The campaign (log, recording, time line) of a live or replayed run, fed by
// capture and the receive chain: shared by the window and the headless live run.

#include "sounder/campaign/campaign.h"
#include "sounder/app/command_line.h"
#include "sounder/app/live_capture.h"
#include "sounder/app/receiver_handlers.h"

// Every call capture and the chain make into the rest of the run, in one
// list: the recording, the log and the time line see every buffer and block;
// capture's status lines go to standard error and the log; capture back
// after a loss, or a replay's marked gap, starts the chain afresh.
void AttachCampaign(Campaign& campaign, LiveCapture& capture, ReceiverState& state);
// Tells the campaign's notices on standard error, once each.
void TellNotices(Campaign& campaign);
// What the command line asks of capture and the campaign: the reconnect, the
// lines told on standard error (and noted in the log), the chain started afresh
// when capture is back, the log and the recording, the radio and the
// publisher. False (said on standard error) when the radio's or the
// publisher's options cannot be used.
bool SetUpCaptureAndCampaign(const SounderOptions& options, LiveCapture& capture, ReceiverState& state,
                             Campaign& campaign);
