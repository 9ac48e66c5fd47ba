#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sounder/dsp/kalman_threads.h"
#include "sounder/receiver/receive_pipeline.h"

// The receive chain of a recording spread over threads, its results bit for
// bit those of ProcessSample/ProcessBlock in one thread.
//
// The calling thread runs the sequential stages of every block (FrontStages:
// each block needs the one before's front end, search and derotation state)
// and hands a copy of the block's state to a ring of slots. A pool of threads
// runs EqualiseBlock on the slots, several blocks at once: with at most 80
// feedback taps (kalmanLength <= 163) a block's equaliser work depends on no
// earlier block. The measurement stage (MeasureChannel) runs on whichever
// thread is free, one block at a time in block order (each needs the one
// before's), beside the same block's equaliser work. The calling thread then
// decodes the message and hands the finished blocks to the sink strictly in
// block order, carrying the state that runs from block to block there
// (decoder, message box text, kept decisions). While the ring is full it runs
// waiting measurement or equaliser work itself.
//
// With one thread, or with more feedback taps (blocks depend on each other),
// every block runs whole in the calling thread, as ProcessSample runs it; with
// more feedback taps and more threads, each of its Kalman updates is split
// over the threads (KalmanThreads).
struct BlockSlot {
    enum class Stage {
        Free,       // no block
        Waiting,    // front stages done, equaliser work not yet taken
        Running,    // a thread runs EqualiseBlock on it
        Equalised,  // waiting for its turn in the ordered stage
    };
    std::unique_ptr<ReceiverDsp> dsp;  // the block's state, as the one-thread chain leaves it after the block
                                       // (but for the input samples and the front end's own state)
    double timeSeconds = 0.0;          // input time at the block's end [s], for the sink
    Stage stage = Stage::Free;         // of the equaliser work; the measurement's is ParallelReceiver::measured
};

// When the measurement stage runs in the parallel chain.
enum class MeasurementTiming {
    Deferred,  // on any thread, in block order, before the block reaches the sink
    AtSubmit,  // before SubmitBlock returns, in the calling thread: front->result.measurement
               // is the block's, for a caller that steers its input by it (the clock correction)
};

// The faster timing for a chain that does not steer its input: on two threads
// the calling thread measures every block itself (its front stages and the
// measurement stay well under half of a block's work, and the measurement's
// state, a quarter of a megabyte, stays in one core's cache instead of moving
// between the cores from block to block); with more threads any free thread
// does, so that the calling thread does not hold up the others.
MeasurementTiming FastestMeasurementTiming(int threads);

// Called in block order on the thread that feeds the samples, with the state
// the one-thread chain has after that block and the time given to SubmitBlock.
using OrderedBlockSink = std::function<void(const ReceiverDsp& block, double timeSeconds)>;

struct ParallelReceiver {
    OperatorSwitches switches;  // fixed for the whole run
    OrderedBlockSink sink;
    bool parallel = false;  // false: every block whole in the calling thread
    int threads = 1;        // as given to InitParallelReceiver
    MeasurementTiming measurementTiming = MeasurementTiming::Deferred;  // when parallel
    std::unique_ptr<ReceiverDsp> front;  // the sequential stages' state (the whole chain when !parallel)
    std::vector<BlockSlot> ring;         // the slots: block n (from 1) in slot (n − 1) % size

    // The ordered stage's own state, carried from block to block.
    MessageDecoder decoder;
    std::string messageBoxText;
    std::int32_t bitDecisions[FRAME_DATA_SYMBOLS + 1] = {};  // kept while the DFE is off

    std::mutex mutex;                     // guards the counters and every slot's stage
    std::condition_variable workWaiting;  // a slot became Waiting, a measurement can start, or the pool stops
    std::condition_variable workDone;     // a slot became Equalised, or a block was measured
    std::int64_t submitted = 0;           // blocks handed to the slots
    std::int64_t started = 0;             // blocks whose equaliser work was taken
    std::int64_t measured = 0;            // blocks measured (the first ones: in block order)
    bool measuring = false;               // a thread runs block measured + 1's measurement
    std::int64_t delivered = 0;           // blocks given to the sink
    bool stopping = false;
    std::vector<std::thread> pool;                 // threads − 1 helpers; the calling thread is the last one
    std::unique_ptr<KalmanThreads> kalmanThreads;  // the split Kalman update, when blocks depend on each other

    ParallelReceiver() = default;
    ParallelReceiver(const ParallelReceiver&) = delete;
    ParallelReceiver& operator=(const ParallelReceiver&) = delete;
    ~ParallelReceiver();  // stops the pool (blocks not yet delivered are dropped)
};

// Below this Kalman length a Kalman update split over two threads is slower
// than in one (bench_kalman, each thread on a core of its own): at length 300
// (T = 449) 1.3 times slower, at 350 (T = 524) 1.25 times faster. The split's
// blocks of rows cost more per entry than one sweep down whole columns, which
// pays only once U (2.2 MB at T = 524) outgrows one core's cache and half of
// it does not.
inline constexpr int MIN_SPLIT_KALMAN_LENGTH = 340;

// The number of threads `--threads 0` means: every core the machine reports (at least 1).
int AllCores();
// For a chain that runs whole in one thread (blocks depending on each other,
// or live capture): with `threads` > 1 and a Kalman length of at least
// MIN_SPLIT_KALMAN_LENGTH, each of dsp's Kalman updates is split over `team`
// (started here for dsp's span when it is not yet); otherwise dsp's updates
// stay in the calling thread. InitReceiverDsp undoes it: call this after it.
void UseSplitKalmanUpdate(ReceiverDsp& dsp, std::unique_ptr<KalmanThreads>& team, int threads);
// `threads` >= 1 counts the calling thread. Allocates the slots (threads × 4 when
// parallel) and starts the pool. `settings` as for InitReceiverDsp.
void InitParallelReceiver(ParallelReceiver& receiver, const Settings& settings, const OperatorSwitches& switches,
                          int threads, OrderedBlockSink sink,
                          MeasurementTiming measurementTiming = MeasurementTiming::Deferred);
// Nothing will draw the blocks (a headless replay): the display filter is left
// out of every block, front and slots alike; nothing else changes.
void LeaveOutDisplaySignal(ParallelReceiver& receiver);
// ProcessSample's collection; true when the block's samples are complete:
// then call SubmitBlock before the next sample.
bool AddSample(ParallelReceiver& receiver, double sample);
// The same with the measurement's copy of the sample (CollectSample's).
bool AddSample(ParallelReceiver& receiver, double sample, double measurementSample);
// Runs the collected block's sequential stages and queues the rest; delivers
// whatever blocks are finished, in order (all of them when not parallel).
void SubmitBlock(ParallelReceiver& receiver, double timeSeconds);
// Runs and delivers every block submitted so far.
void FinishBlocks(ParallelReceiver& receiver);
// Capture started afresh after a gap: every block so far delivered, the chain
// starts again as the live receiver's does (InitReceiverDsp on its state, the
// block collection and the message decoding carried on; a Kalman update split
// again as UseSplitKalmanUpdate splits it). `settings` as for InitReceiverDsp.
void RestartParallelReceiver(ParallelReceiver& receiver, const Settings& settings);
