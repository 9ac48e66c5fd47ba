// The whole receive block, front end to message decoding (no drawing), at
// several equaliser lengths. realtime = audio seconds per processing second.
#include <benchmark/benchmark.h>

#include <memory>

#include "beacon_recording.h"
#include "receive_pipeline.h"

namespace {

void BM_ReceiveBlock(benchmark::State& state)
{
    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.kalmanLength = static_cast<std::int32_t>(state.range(0));
    settings.correlogramTimeScale = 1;
    settings.messageText = "TEST";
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
        benchmark::DoNotOptimize(dsp->bitDecisions[1]);
    }
    const double blockSeconds = 1024.0 / settings.sampleRate;
    state.counters["realtime"] =
        benchmark::Counter(blockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["samples_per_s"] =
        benchmark::Counter(1024.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReceiveBlock)->Arg(3)->Arg(20)->Arg(100)->Arg(513)->Unit(benchmark::kMillisecond);
