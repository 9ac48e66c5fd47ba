#pragma once

// The receiver's channel recording (--channel-out): each block's channel
// estimate, as the measurement stage left it, appended to an HDF5 channel
// recording (channel_record/) with its time, noise floor and state.

#include <cstdint>
#include <string>

#include "channel_record/channel_record_file.h"
#include "sounder/receiver/receive_pipeline.h"

struct ChannelRecording {
    ChannelRecordWriter writer;
    bool open = false;
    bool failed = false;  // a write failed: `error` says why, nothing more is written
    std::string error;
    double startUtcSeconds = 0.0;  // the time of input sample 0 [s since 1970]
};

// Creates `path` for a receiver at `dsp`'s rate and `carrierHz`; the first input
// sample lies at `startUtcMs`. False with one line when it cannot.
bool OpenChannelRecording(ChannelRecording& recording, const std::string& path, const ReceiverDsp& dsp,
                          double carrierHz, std::int64_t startUtcMs, std::string& error);
// The block just measured, which ended at input sample time `blockEndSeconds`
// (from input sample 0). Needs the block's snapshot (dsp.result.channelSnapshot).
void RecordChannelBlock(ChannelRecording& recording, const ReceiverDsp& dsp, double blockEndSeconds);
// Writes what is left; false with the first failure's reason.
bool CloseChannelRecording(ChannelRecording& recording, std::string& error);
