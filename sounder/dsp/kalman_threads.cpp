#include "sounder/dsp/kalman_threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// How a thread waits for another: it spins for a few microseconds (the steps
// of one update follow each other that closely when every thread has a core
// of its own), then gives its core away between looks (a thread it waits for
// may be queued behind it on the same core), and after SLEEP_AFTER sleeps
// until woken: between blocks the calling thread runs the front stages and
// the ordered stage for hundreds of microseconds.
constexpr std::chrono::microseconds SPIN_TIME{3};
constexpr std::chrono::microseconds SLEEP_AFTER{100};

// Counters wrap; a value counts as reached within half the range behind it.
bool Reached(std::uint32_t value, std::uint32_t target) { return static_cast<std::int32_t>(value - target) >= 0; }

bool Reached(const std::atomic<std::uint32_t>& signal, std::uint32_t target)
{
    return Reached(signal.load(std::memory_order_acquire), target);
}

void AwaitAtLeast(std::atomic<std::uint32_t>& signal, std::uint32_t target)
{
    if (Reached(signal, target))
        return;
    const auto start = std::chrono::steady_clock::now();
    for (auto now = start; now - start < SLEEP_AFTER; now = std::chrono::steady_clock::now()) {
        for (int n = 0; n < 32; ++n) {
            if (Reached(signal, target))
                return;
            __builtin_ia32_pause();
        }
        if (now - start > SPIN_TIME)
            std::this_thread::yield();
    }
    for (;;) {
        const std::uint32_t value = signal.load(std::memory_order_acquire);
        if (Reached(value, target))
            return;
        signal.wait(value, std::memory_order_acquire);
    }
}

void Publish(std::atomic<std::uint32_t>& signal, std::uint32_t value)
{
    signal.store(value, std::memory_order_release);
    signal.notify_all();
}

constexpr std::uint32_t ROW_COUNT_RANGE = 1024;  // > MAX_KALMAN_SPAN
// Rows handed on at a time in the column update: small enough that the next
// thread starts early, large enough that handing on costs little.
constexpr int ROW_BLOCK = 32;

// Thread t's columns applied to every row they meet (rows 0 .. last column − 1),
// a block of rows at a time, each block once the thread before has passed it.
void UpdateOwnColumns(KalmanThreads& team, int t, std::uint32_t phase)
{
    KalmanState& k = *team.job;
    const int first = team.columnStart[static_cast<std::size_t>(t)];
    const int end = team.columnStart[static_cast<std::size_t>(t) + 1];
    const std::uint32_t base = phase * ROW_COUNT_RANGE;
    const bool handsOn = t + 1 < team.threads;
    const int rows = end - 1;
    for (int r0 = 0; r0 < rows; r0 += ROW_BLOCK) {
        const int r1 = std::min(rows, r0 + ROW_BLOCK);
        if (t > 0)
            AwaitAtLeast(team.rowsDone[t - 1].value, base + static_cast<std::uint32_t>(r1));
        UpdateColumns(k, r0, r1, first, end);
        if (handsOn)
            Publish(team.rowsDone[t].value, base + static_cast<std::uint32_t>(r1));
    }
    // The rows below these columns were never theirs.
    if (handsOn)
        Publish(team.rowsDone[t].value, base + static_cast<std::uint32_t>(team.span));
}

void RunStep(KalmanThreads& team, int t, std::uint32_t phase)
{
    if (phase % 2 == 1)
        ProjectColumns(*team.job, team.columnStart[static_cast<std::size_t>(t)],
                       team.columnStart[static_cast<std::size_t>(t) + 1]);
    else
        UpdateOwnColumns(team, t, phase);
}

void RunHelper(KalmanThreads& team, int t)
{
    for (std::uint32_t phase = 1;; ++phase) {
        AwaitAtLeast(team.command.value, phase);
        if (team.stopping)
            return;
        RunStep(team, t, phase);
        Publish(team.finished[t].value, phase);
    }
}

// Hands the next step to the helpers, runs thread 0's part and waits for theirs.
void RunStepEverywhere(KalmanThreads& team)
{
    ++team.phase;
    Publish(team.command.value, team.phase);
    RunStep(team, 0, team.phase);
    for (int t = 1; t < team.threads; ++t)
        AwaitAtLeast(team.finished[t].value, team.phase);
}

// Column edges at 2t / (2 × threads − 1) of the span, on multiples of eight
// (cache lines of f and of every column): with two threads the first owns two
// thirds of the columns. A thread's work in the column update is its columns'
// rows, Σ j over them, and the last thread can only finish the rows the
// others pass on to it: with two threads the second has (T² − c²)/2 to do and
// cannot be done before c²/2 + (T − c)²/2, both 5T²/18 at c = 2T/3 (one
// thread: T²/2).
void CutColumns(KalmanThreads& team)
{
    const int n = team.threads;
    team.columnStart.assign(static_cast<std::size_t>(n) + 1, team.span);
    team.columnStart[0] = 0;
    for (int t = 1; t < n; ++t) {
        const int edge = static_cast<int>(std::lround(team.span * 2.0 * t / (2 * n - 1) / 8)) * 8;
        // Room for at least eight columns in every range.
        const int lowest = team.columnStart[static_cast<std::size_t>(t) - 1] + 8;
        const int highest = (team.span - 8 * (n - t)) / 8 * 8;
        team.columnStart[static_cast<std::size_t>(t)] = std::clamp(edge, lowest, highest);
    }
}

}  // namespace

KalmanThreads::~KalmanThreads()
{
    if (pool.empty())
        return;
    stopping = true;
    ++phase;
    Publish(command.value, phase);
    for (std::thread& helper : pool)
        helper.join();
}

void InitKalmanThreads(KalmanThreads& team, int threads, int span)
{
    team.span = std::min(span, MAX_KALMAN_SPAN);
    team.threads = std::clamp(threads, 1, std::max(1, team.span / 8));
    CutColumns(team);
    team.rowsDone = std::make_unique<KalmanThreadSignal[]>(static_cast<std::size_t>(team.threads));
    team.finished = std::make_unique<KalmanThreadSignal[]>(static_cast<std::size_t>(team.threads));
    for (int t = 1; t < team.threads; ++t)
        team.pool.emplace_back(RunHelper, std::ref(team), t);
}

void SplitKalmanGain(KalmanThreads& team, KalmanState& kalman, const Complex* regressor)
{
    LoadRegressor(kalman, regressor);
    team.job = &kalman;
    RunStepEverywhere(team);  // projection
    PrepareColumnUpdate(kalman);
    RunStepEverywhere(team);  // column update, rows handed from thread to thread
}
