#pragma once

#include <cstdint>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "replay_source.h"

class ReceiverDialog;

// Plays a recording through the window at the pace a sound card would fill
// its buffers: each tick hands over every buffer that is due by then, through
// the same filled-buffer handling as live capture. The window stays open when
// the recording ends.
class ReplayPlayer : public QObject {
public:
    // `source` is open and outlives the player.
    ReplayPlayer(ReplaySource& source, ReceiverDialog& dialog, std::int32_t sampleRate);
    void Start();
    bool Finished() const { return finished_; }

private:
    void Tick();

    ReplaySource& source_;
    ReceiverDialog& dialog_;
    std::int32_t sampleRate_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool finished_ = false;
};

// Hands every buffer of `source` to the window as fast as it takes them.
// Returns the number of buffers.
std::int64_t ReplayAsFastAsPossible(ReplaySource& source, ReceiverDialog& dialog);
