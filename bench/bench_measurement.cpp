// The measurement stage alone, on the baseband blocks of a clean two-path
// beacon, against the block time; compare with bench_receiver's whole block at
// Kalman length 20 (realtime = audio seconds per processing second). The
// stage first measures 320 s of blocks, so that its windows (the clock's
// 300 s above all) are as full as in any longer run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "beacon/beacon_recording.h"
#include "sounder/receiver/receive_pipeline.h"

namespace {

// Its own function, so that a profile tells these blocks from the timed ones.
[[gnu::noinline]] void FillWindows(ChannelMeasurement& measurement, const std::vector<std::vector<Complex>>& blocks)
{
    for (int b = 0; b < CLOCK_POINTS + 200; ++b)
        MeasureBlock(measurement, blocks[static_cast<std::size_t>(b) % blocks.size()].data());
}

void BM_MeasureBlock(benchmark::State& state)
{
    Settings settings;
    settings.sampleRate = 9600;
    settings.carrierFrequency = 1800;
    settings.kalmanLength = 20;
    settings.messageText = "TEST";
    const BeaconRecording recording = RenderBeaconRecording(settings, 6000 + 65 * 1024);
    // A second path 1 ms (about 10 samples) later at half the amplitude: the fit has two paths to find.
    std::vector<double> received(recording.samples.size(), 0.0);
    for (std::size_t n = 10; n < received.size(); ++n)
        received[n] = (recording.samples[n] + 0.5 * recording.samples[n - 10]) / 32767.0;

    // The pipeline's baseband blocks, recorded once.
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    OperatorSwitches switches;
    std::vector<std::vector<Complex>> blocks;
    for (std::size_t n = 6000; n < received.size(); ++n)
        if (ProcessSample(*dsp, switches, received[n])) {
            const Complex* newest = dsp->basebandSignal + 2 * HALF_FRAME_SAMPLES;
            blocks.emplace_back(newest, newest + HALF_FRAME_SAMPLES);
        }

    auto measurement = std::make_unique<ChannelMeasurement>();
    InitChannelMeasurement(*measurement, settings.sampleRate, dsp->carrierPhaseStep);
    FillWindows(*measurement, blocks);
    std::size_t i = (CLOCK_POINTS + 200) % blocks.size();
    for (auto _ : state) {
        MeasureBlock(*measurement, blocks[i].data());
        benchmark::DoNotOptimize(measurement->result.pathCount);
        i = (i + 1) % blocks.size();
    }
    const double blockSeconds = 1024.0 / settings.sampleRate;
    state.counters["realtime"] =
        benchmark::Counter(blockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MeasureBlock)->Unit(benchmark::kMicrosecond);
