/*
 * Turns each measured block of the receiver into one frame of an HDF5 channel recording.
 * OpenChannelRecording derives the file's fixed settings from the receiver's rate and pulse and
 * stores the time of input sample 0. RecordChannelBlock then appends one frame per block from
 * dsp.result, stamped relative to that time. CloseChannelRecording reports the first write failure
 * or the close failure.
 */
#include "sounder/campaign/channel_recording.h"

#include <cmath>

#include "common/program_version.h"
#include "sounder/measure/channel_snapshot.h"

namespace {

// Any state not listed, like Acquiring itself, is written as Acquiring.
ChannelFrameState FrameState(MeasurementState state)
{
    switch (state) {
    case MeasurementState::Tracking: return ChannelFrameState::Tracking;
    case MeasurementState::Gap: return ChannelFrameState::Gap;
    case MeasurementState::Ambiguous: return ChannelFrameState::Ambiguous;
    case MeasurementState::Acquiring: break;
    }
    return ChannelFrameState::Acquiring;
}

}  // namespace

bool OpenChannelRecording(ChannelRecording& r, const std::string& path, const ReceiverDsp& dsp, double carrierHz,
                          std::int64_t startUtcMs, std::string& error)
{
    // Resetting first clears `failed` and `error` from any earlier use, so a reopened recording
    // starts writing again.
    r = ChannelRecording{};
    ChannelRecordSettings s;
    s.sampleRateHz = dsp.sampleRate;
    s.carrierHz = carrierHz;
    // At 9600 samples per second the taps lie 2/9600 s ≈ 0.208 ms apart.
    s.tapSpacingS = 2.0 / dsp.sampleRate;
    s.framePeriodS = static_cast<double>(FRAME_SAMPLES) / dsp.sampleRate;
    s.tapCount = CHANNEL_LAGS;
    s.pulseCentre = -FIRST_LAG;
    s.systemPulse.resize(CHANNEL_LAGS);
    SystemPulseAtTaps(dsp.measurementState->pulse, s.systemPulse.data());
    s.producer = std::string("sounder ") + PROGRAM_VERSION;
    if (!OpenChannelRecordWriter(r.writer, path, s, error))
        return false;
    r.open = true;
    r.startUtcSeconds = static_cast<double>(startUtcMs) / 1e3;
    return true;
}

void RecordChannelBlock(ChannelRecording& r, const ReceiverDsp& dsp, double blockEndSeconds)
{
    if (!r.open || r.failed)
        return;
    const ChannelSnapshot& snapshot = dsp.result.channelSnapshot;
    const BlockMeasurement& m = dsp.result.measurement;
    ChannelFrame frame;
    // The frame is stamped at its preamble, not at the block's end: with a start of 1000 s, a
    // block ending at 10 s and a preamble 4800 samples before the end at 9600 Hz, the frame reads
    // 1009.5 s.
    frame.utcSeconds = r.startUtcSeconds + blockEndSeconds - snapshot.preambleBeforeEndSamples / dsp.sampleRate;
    frame.firstTapMs = snapshot.firstTapMs;
    frame.referenceHz = snapshot.referenceHz;
    frame.noisePower = snapshot.noisePower;
    const double none = std::nan("");
    // Outside tracking these three values are NaN, so a frame carries no measured numbers then;
    // the taps and noise floor are still written.
    const bool tracking = m.state == MeasurementState::Tracking;
    frame.snrDb = tracking ? m.snrDb : none;
    frame.carrierOffsetHz = tracking ? m.carrierOffsetHz : none;
    frame.dopplerSpreadHz = tracking ? m.dopplerSpreadHz : none;
    frame.state = FrameState(m.state);
    frame.taps.assign(std::begin(snapshot.taps), std::end(snapshot.taps));
    // The first failure latches: later blocks return early, and its reason stays in r.error.
    if (!AppendChannelFrame(r.writer, frame, r.error))
        r.failed = true;
}

bool CloseChannelRecording(ChannelRecording& r, std::string& error)
{
    if (!r.open)
        return true;
    r.open = false;
    std::string closing;
    // The writer is closed even after a write failure; that earlier failure's reason is reported
    // in preference to the close's.
    const bool closed = CloseChannelRecordWriter(r.writer, closing);
    if (r.failed || !closed) {
        error = r.failed ? r.error : closing;
        return false;
    }
    return true;
}
