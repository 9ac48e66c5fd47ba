// The whole receive block, front end to message decoding (no drawing), at
// several equaliser lengths. realtime = audio seconds per processing second.
// BM_ReceiveBlock: one thread, CPU time. BM_ReceiveBlockThreads: the chain the
// headless replay runs (ParallelReceiver) on 1 or 2 threads, wall-clock time:
// blocks side by side at length 20, one block at a time at 200, each Kalman
// update split over the threads at 513.
#include <benchmark/benchmark.h>

#include <memory>

#include "beacon/beacon_recording.h"
#include "sounder/receiver/parallel_receiver.h"
#include "sounder/receiver/receive_pipeline.h"

namespace {

Settings BenchSettings(int kalmanLength)
{
    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.kalmanLength = kalmanLength;
    settings.correlogramTimeScale = 1;
    settings.messageText = "TEST";
    return settings;
}

void SetRateCounters(benchmark::State& state, const Settings& settings)
{
    const double blockSeconds = 1024.0 / settings.sampleRate;
    state.counters["realtime"] =
        benchmark::Counter(blockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["samples_per_s"] =
        benchmark::Counter(1024.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReceiveBlock(benchmark::State& state)
{
    const Settings settings = BenchSettings(static_cast<int>(state.range(0)));
    const BeaconRecording recording = RenderBeaconRecording(settings, 6000 + 64 * 1024);
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.crcEnabled = 1;
    std::size_t n = 6000;
    for (auto _ : state) {
        bool done = false;
        while (!done) {
            if (n >= recording.samples.size())
                n = 6000;
            done = ProcessSample(*dsp, switches, recording.samples[n++] / 32767.0);
        }
        benchmark::DoNotOptimize(dsp->result.bitDecisions[1]);
    }
    SetRateCounters(state, settings);
}

// The same with the automatic frequency correction's work: the mixer shifted
// (its oscillator turned by one complex product a sample) and moved every
// block, as a slew moves it (the control step itself is a comparison).
void BM_ReceiveBlockShiftedMixer(benchmark::State& state)
{
    const Settings settings = BenchSettings(static_cast<int>(state.range(0)));
    const BeaconRecording recording = RenderBeaconRecording(settings, 6000 + 64 * 1024);
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.crcEnabled = 1;
    std::size_t n = 6000;
    double shiftHz = 0.0;
    for (auto _ : state) {
        bool done = false;
        while (!done) {
            if (n >= recording.samples.size())
                n = 6000;
            done = ProcessSample(*dsp, switches, recording.samples[n++] / 32767.0);
        }
        shiftHz = shiftHz > 1.0 ? 0.0 : shiftHz + 0.01;
        ShiftMixingFrequency(*dsp, shiftHz);
        benchmark::DoNotOptimize(dsp->result.bitDecisions[1]);
    }
    SetRateCounters(state, settings);
}

void BM_ReceiveBlockThreads(benchmark::State& state)
{
    const Settings settings = BenchSettings(static_cast<int>(state.range(0)));
    const BeaconRecording recording = RenderBeaconRecording(settings, 6000 + 64 * 1024);
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.crcEnabled = 1;
    ParallelReceiver receiver;
    std::int64_t delivered = 0;
    InitParallelReceiver(
        receiver, settings, switches, static_cast<int>(state.range(1)),
        [&delivered](const ReceiverDsp& block, double) {
            benchmark::DoNotOptimize(block.result.bitDecisions[1]);
            ++delivered;
        },
        FastestMeasurementTiming(static_cast<int>(state.range(1))));
    std::size_t n = 6000;
    for (auto _ : state) {
        bool complete = false;
        while (!complete) {
            if (n >= recording.samples.size())
                n = 6000;
            complete = AddSample(receiver, recording.samples[n++] / 32767.0);
        }
        SubmitBlock(receiver, 0.0);
    }
    FinishBlocks(receiver);
    if (delivered != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("blocks went missing");
    SetRateCounters(state, settings);
}
}  // namespace

BENCHMARK(BM_ReceiveBlock)->Arg(3)->Arg(20)->Arg(100)->Arg(513)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveBlockShiftedMixer)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveBlockThreads)
    ->ArgNames({"K", "threads"})
    ->ArgsProduct({{20, 200, 513}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
