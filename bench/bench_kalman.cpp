// One Kalman weight update at several spans T (29 = kalmanLength 20, 768 =
// kalmanLength 513). realtime = audio seconds per processing second, taking
// the receiver's 336 updates per 1024-sample block at 9600 samples/s.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kalman_update.h"

namespace {

void BM_KalmanUpdate(benchmark::State& state)
{
    const int span = static_cast<int>(state.range(0));
    KalmanState kalman;
    InitKalman(kalman, span);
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
        UpdateWeights(kalman, regressor.data(), weights.data(), error);
        benchmark::DoNotOptimize(weights.data());
    }
    const double updateSeconds = 1024.0 / 9600.0 / 336.0;
    state.counters["realtime"] =
        benchmark::Counter(updateSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_KalmanUpdate)->Arg(29)->Arg(150)->Arg(400)->Arg(768)->Unit(benchmark::kMicrosecond);
