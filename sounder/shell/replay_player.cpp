/*
 * Paces a replay on a 10 ms precise timer: each tick converts the elapsed time into the number of
 * buffers a sound card would have filled and hands over any shortfall through the window's
 * filled-buffer path. The timer stops once the source is exhausted or the window has ended.
 * ReplayAsFastAsPossible does the same without the clock.
 */
#include "replay_player.h"

#include "receiver_dialog.h"

namespace {

constexpr int TICK_MILLISECONDS = 10;  // well under one buffer (107 ms at 9600 Hz)

}  // namespace

ReplayPlayer::ReplayPlayer(ReplaySource& source, ReceiverDialog& dialog, std::int32_t sampleRate)
    : source_(source), dialog_(dialog), sampleRate_(sampleRate)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(TICK_MILLISECONDS);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void ReplayPlayer::Start()
{
    clock_.start();
    timer_.start();
}

void ReplayPlayer::Tick()
{
    // The first buffer is due when 1024 samples have been "recorded".
    const std::int64_t due = BuffersDueAfter(static_cast<double>(clock_.nsecsElapsed()) * 1e-9, sampleRate_);
    // Catch-up loop: after a 500 ms stall at 9600 Hz, due grows by floor(4800 / 1024) = 4, and all
    // four buffers go out in a single tick.
    while (!finished_ && source_.buffersDelivered < due && !dialog_.Ended()) {
        const std::size_t recorded = NextReplayBuffer(source_);
        if (recorded == 0) {
            finished_ = true;
            break;
        }
        dialog_.DeliverFilledBuffer(source_.buffer, CAPTURE_BUFFER_BYTES, recorded);
    }
    if (finished_ || dialog_.Ended()) {
        timer_.stop();
    }
}

std::int64_t ReplayAsFastAsPossible(ReplaySource& source, ReceiverDialog& dialog)
{
    std::int64_t buffers = 0;
    for (std::size_t recorded; !dialog.Ended() && (recorded = NextReplayBuffer(source)) > 0; ++buffers) {
        dialog.DeliverFilledBuffer(source.buffer, CAPTURE_BUFFER_BYTES, recorded);
    }
    return buffers;
}
