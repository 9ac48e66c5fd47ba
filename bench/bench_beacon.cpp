#include <benchmark/benchmark.h>

#include "common/frame_format.h"
#include "common/waveform.h"

// The transmitter's per-buffer work: one NextSymbol and one ModulateSymbol.
// At 9600 samples per second the beacon needs 2400 of them a second.
static void BM_NextSymbolAndModulate(benchmark::State& state)
{
    SymbolStream stream;
    InitSymbolStream(stream, "TEST");
    Waveform waveform;
    InitWaveform(waveform, 9600, 1800);
    std::int16_t out[SAMPLES_PER_SYMBOL];
    for (auto _ : state) {
        ModulateSymbol(waveform, out, NextSymbol(stream));
        benchmark::DoNotOptimize(out);
    }
    const double symbols = static_cast<double>(state.iterations());
    state.counters["symbols/s"] = benchmark::Counter(symbols, benchmark::Counter::kIsRate);
    // Real-time factor: symbol-seconds of air time per second of processing.
    state.counters["x_realtime"] = benchmark::Counter(symbols / 2400.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NextSymbolAndModulate);
