// One Kalman weight update at several spans T (29 = kalmanLength 20, 768 =
// kalmanLength 513), in one thread or split over several (the second
// argument). realtime = audio seconds per wall-clock second, taking the
// receiver's 256 updates per 1024-sample block at 9600 samples/s.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sounder/dsp/kalman_threads.h"
#include "sounder/dsp/kalman_update.h"

namespace {

void BM_KalmanUpdate(benchmark::State& state)
{
    const int span = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    KalmanState kalman;
    InitKalman(kalman, span);
    KalmanThreads team;
    if (threads > 1)
        InitKalmanThreads(team, threads, span);
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 0.3);
    std::vector<Complex> regressor(static_cast<std::size_t>(span));
    std::vector<Complex> weights(regressor.size());
    int sinceReset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = span - 1; i > 0; --i)
            regressor[static_cast<std::size_t>(i)] = regressor[static_cast<std::size_t>(i - 1)];
        regressor[0] = {normal(random), normal(random)};
        if (++sinceReset == 256) {
            ResetCovariance(kalman);
            sinceReset = 0;
        }
        state.ResumeTiming();
        Complex error{0.01, -0.02};
        if (threads > 1) {
            SplitKalmanGain(team, kalman, regressor.data());
            ApplyKalmanGain(kalman, weights.data(), error);
        } else {
            UpdateWeights(kalman, regressor.data(), weights.data(), error);
        }
        benchmark::DoNotOptimize(weights.data());
    }
    const double updateSeconds = 1024.0 / 9600.0 / 256.0;
    state.counters["realtime"] =
        benchmark::Counter(updateSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Spans of Kalman lengths 20, 40, 70, 100, 130, 164, 200, 300, 350, 513; 1 and 2 threads.
BENCHMARK(BM_KalmanUpdate)
    ->ArgNames({"T", "threads"})
    ->ArgsProduct({{29, 59, 104, 149, 194, 245, 299, 449, 524, 768}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
