// The channel simulator's cost: a block of 9600 Hz audio through two fading
// paths (ccir-poor: 2 ms, 1 Hz, and high-latitude-disturbed: 7 ms, 30 Hz)
// with noise, and the stages alone. realtime = audio seconds per processing
// second on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "channel/analytic_signal.h"
#include "channel/channel_noise.h"
#include "channel/channel_presets.h"
#include "channel/fading_process.h"
#include "channel/watterson_channel.h"

namespace {

constexpr double RATE = 9600.0;
constexpr std::size_t BLOCK = 240;  // the live mode's 25 ms

std::vector<double> ToneBlock()
{
    std::vector<double> x(BLOCK);
    for (std::size_t n = 0; n < BLOCK; ++n)
        x[n] = 0.1 * std::cos(0.37 * static_cast<double>(n));
    return x;
}

void Realtime(benchmark::State& state)
{
    const double samples = static_cast<double>(BLOCK) * static_cast<double>(state.iterations());
    state.counters["realtime"] = benchmark::Counter(samples / RATE, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

// The whole channel of the file and live modes: two fading paths, then noise.
void BM_TwoFadingPathsAndNoise(benchmark::State& state, const char* presetName)
{
    ChannelParameters parameters;
    parameters.sampleRate = RATE;
    parameters.paths = PresetPaths(*FindChannelPreset(presetName));
    parameters.seed = 1;
    WattersonChannel channel;
    InitWattersonChannel(channel, parameters);
    ChannelNoise noise;
    InitChannelNoise(noise, 1);
    noise.sigma = NoiseSigmaForSnr(0.005, 10.0, RATE);
    const std::vector<double> in = ToneBlock();
    std::vector<double> out(BLOCK);
    for (auto _ : state) {
        ProcessWattersonChannel(channel, in.data(), out.data(), BLOCK);
        AddChannelNoise(noise, out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}
BENCHMARK_CAPTURE(BM_TwoFadingPathsAndNoise, ccir_poor, "ccir-poor");
BENCHMARK_CAPTURE(BM_TwoFadingPathsAndNoise, high_latitude_disturbed, "high-latitude-disturbed");

void BM_AnalyticSignal(benchmark::State& state)
{
    AnalyticSignal analytic;
    InitAnalyticSignal(analytic, RATE);
    const std::vector<double> in = ToneBlock();
    std::vector<Complex> out(BLOCK);
    for (auto _ : state) {
        ProcessAnalyticSignal(analytic, in.data(), out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}
BENCHMARK(BM_AnalyticSignal);

void BM_FadingGains(benchmark::State& state)
{
    FadingProcess fading;
    InitFadingProcess(fading, static_cast<double>(state.range(0)), RATE, 1, 1);
    std::vector<Complex> gains(BLOCK);
    for (auto _ : state) {
        NextFadingGains(fading, gains.data(), BLOCK);
        benchmark::DoNotOptimize(gains.data());
    }
    Realtime(state);
}
BENCHMARK(BM_FadingGains)->Arg(1)->Arg(30);

void BM_Noise(benchmark::State& state)
{
    ChannelNoise noise;
    InitChannelNoise(noise, 1);
    noise.sigma = 0.01;
    std::vector<double> out(BLOCK);
    for (auto _ : state) {
        AddChannelNoise(noise, out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}
BENCHMARK(BM_Noise);

}  // namespace
