#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "sounder/dsp/kalman_update.h"

// One Kalman update split over several threads, its results bit for bit those
// of KalmanGain in one thread. Worth it for long equalisers only, where an
// update is tens of microseconds of work and blocks depend on each other.
//
// Each thread owns a range of U's columns, the first thread the first ones.
// Columns are stored one after the other, so a thread's columns are one piece
// of memory that stays in its core's cache from update to update, and no
// other thread (nor a prefetcher working for one) reaches into it.
//  - Projection: every f(j) is one sum down its own column; each thread
//    computes the sums of its columns.
//  - The calling thread then computes v, α, the column constants and D.
//  - Column update: row i's v(i) takes every column in turn, in increasing
//    order, so the rows pass from thread to thread as in a pipeline: the first
//    thread applies its columns to a block of rows and hands the block on,
//    the next applies its columns to it while the first goes on to the next
//    block. The first thread's columns are the narrower ones, so it gets more
//    of them (two thirds of the span of two threads): it finishes its part
//    when the second has as much left as the rows below it.
// The helpers spin briefly while waiting for the next step and then sleep, so
// that between blocks (while the calling thread runs the rest of the chain)
// they cost nothing.
struct alignas(64) KalmanThreadSignal {
    std::atomic<std::uint32_t> value{0};
};

struct KalmanThreads {
    int threads = 1;  // threads; the calling thread is thread 0
    int span = 0;     // T of the updates it splits
    // threads + 1 entries: thread t owns columns [columnStart[t], columnStart[t + 1]).
    std::vector<int> columnStart;
    KalmanState* job = nullptr;  // the update in progress
    std::uint32_t phase = 0;     // steps handed out so far: odd = projection, even = column update
    bool stopping = false;       // set before the last step is handed out
    KalmanThreadSignal command;  // the step the helpers are to run
    // Per thread: phase × 1024 + the rows it has applied its columns to, so
    // that a value from an earlier update is always below any of this one.
    std::unique_ptr<KalmanThreadSignal[]> rowsDone;
    std::unique_ptr<KalmanThreadSignal[]> finished;  // per thread: the last step it finished
    std::vector<std::thread> pool;                   // threads − 1 helpers

    KalmanThreads() = default;
    KalmanThreads(const KalmanThreads&) = delete;
    KalmanThreads& operator=(const KalmanThreads&) = delete;
    ~KalmanThreads();  // stops the helpers
};

// Cuts `span` (<= MAX_KALMAN_SPAN) into `threads` column ranges (at least
// eight columns each, on multiples of eight) and starts the helpers: the only
// allocation.
void InitKalmanThreads(KalmanThreads& team, int threads, int span);
// KalmanGain on `regressor`, split over the team. `kalman.span` must be the
// team's span.
void SplitKalmanGain(KalmanThreads& team, KalmanState& kalman, const Complex* regressor);
