#include "sounder/receiver/parallel_receiver.h"

#include <algorithm>

namespace {

// Blocks in flight per thread: enough that no thread runs dry while the
// calling thread runs the ordered stage or a block's front stages.
constexpr int SLOTS_PER_THREAD = 4;

BlockSlot& SlotOf(ParallelReceiver& r, std::int64_t index)
{
    return r.ring[static_cast<std::size_t>(index % static_cast<std::int64_t>(r.ring.size()))];
}

// Takes the oldest waiting block and equalises it; `lock` is held on entry and on return.
void RunOneBlock(ParallelReceiver& r, std::unique_lock<std::mutex>& lock)
{
    BlockSlot& slot = SlotOf(r, r.started);
    ++r.started;
    slot.stage = BlockSlot::Stage::Running;
    lock.unlock();
    EqualiseBlock(*slot.dsp, r.switches);
    lock.lock();
    slot.stage = BlockSlot::Stage::Equalised;
    r.workDone.notify_all();
}

bool MeasurementWaiting(const ParallelReceiver& r) { return !r.measuring && r.measured < r.submitted; }

// Measures the oldest block not yet measured; `lock` is held on entry and on
// return. Only the block's own measurement fields are written, so its
// equaliser work may run at the same time.
void MeasureOneBlock(ParallelReceiver& r, std::unique_lock<std::mutex>& lock)
{
    BlockSlot& slot = SlotOf(r, r.measured);
    r.measuring = true;
    lock.unlock();
    MeasureChannel(*slot.dsp);
    lock.lock();
    r.measuring = false;
    ++r.measured;
    r.workDone.notify_all();
    if (MeasurementWaiting(r))
        r.workWaiting.notify_one();
}

// The measurements first: they run one at a time, so a late one holds up every block after it.
bool RunSomeWork(ParallelReceiver& r, std::unique_lock<std::mutex>& lock)
{
    if (MeasurementWaiting(r))
        MeasureOneBlock(r, lock);
    else if (r.started < r.submitted)
        RunOneBlock(r, lock);
    else
        return false;
    return true;
}

void RunPool(ParallelReceiver& r)
{
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        r.workWaiting.wait(lock, [&r] { return r.stopping || r.started < r.submitted || MeasurementWaiting(r); });
        if (r.stopping)
            return;
        RunSomeWork(r, lock);
    }
}

// What a block's later stages and the sink read of the front stages' state:
// the parameters, the front stages' running state but for the input samples
// and the front ends' own (no later stage reads them), and the block's
// results. Not the equaliser (EqualiseBlock sets every part of it that the
// block reads: the slot's own is as good as the front's unused one), the
// display signal (EqualiseBlock writes it) or the decoder (lent by the ordered
// stage). A third of the whole state: the copy is the calling thread's, for every block.
void CopyFrontResults(ReceiverDsp& to, const ReceiverDsp& from)
{
    to.sampleRate = from.sampleRate;
    to.carrierPhaseStep = from.carrierPhaseStep;
    to.correlogramTimeScale = from.correlogramTimeScale;
    to.blockIndex = from.blockIndex;
    to.blockCount = from.blockCount;
    to.doppler = from.doppler;
    std::copy(std::begin(from.basebandSignal), std::end(from.basebandSignal), to.basebandSignal);
    to.search = from.search;
    to.syncPos = from.syncPos;
    to.measurementState = from.measurementState;
    to.ownMeasurementInput = from.ownMeasurementInput;
    to.measurementInputTakenUp = from.measurementInputTakenUp;
    to.measurementDelaySamples = from.measurementDelaySamples;
    if (from.ownMeasurementInput)
        std::copy(std::begin(from.measurementBaseband), std::end(from.measurementBaseband), to.measurementBaseband);
    to.result = from.result;
}

bool OldestIsEqualised(ParallelReceiver& r)
{
    return r.delivered < r.measured && SlotOf(r, r.delivered).stage == BlockSlot::Stage::Equalised;
}

// The ordered stage of the oldest block: the state that runs from block to
// block is lent to the block's copy for the decoding and taken back after it.
// `lock` is held on entry and on return, released while the block is decoded and handed on.
void DeliverOldest(ParallelReceiver& r, std::unique_lock<std::mutex>& lock)
{
    BlockSlot& slot = SlotOf(r, r.delivered);
    lock.unlock();
    ReceiverDsp& block = *slot.dsp;
    block.decoder = r.decoder;
    block.result.messageBoxText = r.messageBoxText;
    if (r.switches.dfeEnabled != 1)
        std::copy(std::begin(r.bitDecisions), std::end(r.bitDecisions), block.result.bitDecisions);
    DecodeBlock(block, r.switches);
    r.decoder = block.decoder;
    r.messageBoxText = block.result.messageBoxText;
    std::copy(std::begin(block.result.bitDecisions), std::end(block.result.bitDecisions), r.bitDecisions);
    r.sink(block, slot.timeSeconds);
    lock.lock();
    slot.stage = BlockSlot::Stage::Free;
    ++r.delivered;
}

// Until `done` holds: delivers finished blocks in order, runs waiting work, or waits.
template <typename Done> void WorkUntil(ParallelReceiver& r, std::unique_lock<std::mutex>& lock, Done done)
{
    while (!done()) {
        if (OldestIsEqualised(r))
            DeliverOldest(r, lock);
        else if (!RunSomeWork(r, lock))
            r.workDone.wait(lock);
    }
}

}  // namespace

ParallelReceiver::~ParallelReceiver()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    workWaiting.notify_all();
    for (std::thread& t : pool)
        t.join();
}

int AllCores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

MeasurementTiming FastestMeasurementTiming(int threads)
{
    return threads <= 2 ? MeasurementTiming::AtSubmit : MeasurementTiming::Deferred;
}

void UseSplitKalmanUpdate(ReceiverDsp& dsp, std::unique_ptr<KalmanThreads>& team, int threads)
{
    Equaliser& eq = dsp.equaliser;
    eq.kalmanThreads = nullptr;
    if (threads <= 1 || eq.taps < MIN_SPLIT_KALMAN_LENGTH)
        return;
    if (!team || team->span != eq.span) {
        team = std::make_unique<KalmanThreads>();
        InitKalmanThreads(*team, threads, eq.span);
    }
    eq.kalmanThreads = team.get();
}

void InitParallelReceiver(ParallelReceiver& r, const Settings& settings, const OperatorSwitches& switches, int threads,
                          OrderedBlockSink sink, MeasurementTiming measurementTiming)
{
    r.switches = switches;
    r.threads = threads;
    r.sink = std::move(sink);
    r.measurementTiming = measurementTiming;
    r.front = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*r.front, settings);
    Equaliser& eq = r.front->equaliser;
    r.parallel = threads > 1 && eq.half <= PREAMBLE_LENGTH;
    if (!r.parallel) {
        UseSplitKalmanUpdate(*r.front, r.kalmanThreads, threads);
        return;
    }
    r.ring.resize(static_cast<std::size_t>(threads * SLOTS_PER_THREAD));
    for (BlockSlot& slot : r.ring)
        slot.dsp = std::make_unique<ReceiverDsp>(*r.front);
    for (int t = 1; t < threads; ++t)
        r.pool.emplace_back(RunPool, std::ref(r));
}

void LeaveOutDisplaySignal(ParallelReceiver& r)
{
    r.front->filterDisplaySignal = false;
    for (BlockSlot& slot : r.ring)
        slot.dsp->filterDisplaySignal = false;
}

bool AddSample(ParallelReceiver& r, double sample) { return CollectSample(*r.front, r.switches, sample); }

bool AddSample(ParallelReceiver& r, double sample, double measurementSample)
{
    return CollectSample(*r.front, r.switches, sample, measurementSample);
}

void SubmitBlock(ParallelReceiver& r, double timeSeconds)
{
    if (!r.parallel) {
        ProcessBlock(*r.front, r.switches);
        r.sink(*r.front, timeSeconds);
        return;
    }
    FrontStages(*r.front, r.switches);
    const bool measureNow = r.measurementTiming == MeasurementTiming::AtSubmit;
    if (measureNow)
        MeasureChannel(*r.front);
    BlockSlot& slot = SlotOf(r, r.submitted);
    std::unique_lock<std::mutex> lock(r.mutex);
    WorkUntil(r, lock, [&slot] { return slot.stage == BlockSlot::Stage::Free; });
    lock.unlock();
    // A free slot is touched by no other thread.
    CopyFrontResults(*slot.dsp, *r.front);
    slot.timeSeconds = timeSeconds;
    lock.lock();
    slot.stage = BlockSlot::Stage::Waiting;
    ++r.submitted;
    if (measureNow)
        r.measured = r.submitted;
    // The block's equaliser work, and maybe its measurement: one helper for each.
    r.workWaiting.notify_one();
    if (MeasurementWaiting(r))
        r.workWaiting.notify_one();
    while (OldestIsEqualised(r))
        DeliverOldest(r, lock);
}

void FinishBlocks(ParallelReceiver& r)
{
    if (!r.parallel)
        return;
    std::unique_lock<std::mutex> lock(r.mutex);
    WorkUntil(r, lock, [&r] { return r.delivered == r.submitted; });
}

void RestartParallelReceiver(ParallelReceiver& r, const Settings& settings)
{
    FinishBlocks(r);
    InitReceiverDsp(*r.front, settings);
    if (!r.parallel)
        UseSplitKalmanUpdate(*r.front, r.kalmanThreads, r.threads);
}
