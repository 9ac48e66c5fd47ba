/*
 * Times DrawReceiverDisplays on synthetic blocks under Qt's offscreen platform. MakeScenes builds
 * 64 blocks of correlation magnitudes, correlogram history, a rotating noisy signal and equaliser
 * taps taken from it. The benchmark first draws 600 blocks untimed, then cycles through the scenes
 * while timing, with a fixed clock so the drawn time never changes. Its argument sets the
 * dfeEnabled switch to -1 or 1.
 */
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "sounder/display/block_displays.h"

// Drawing of all receiver displays for one block (1024 samples, 1024/9600 s
// of audio at the default rate), in the steady state where every display
// scrolls, with a two-path correlation and a noisy constellation.
namespace {

constexpr double BLOCK_SECONDS = 1024.0 / 9600.0;
constexpr int SCENES = 64;  // distinct blocks, drawn in turn

struct Scene {
    std::vector<float> history = std::vector<float>(CORRELOGRAM_HISTORY_LENGTH);
    std::vector<float> magnitude = std::vector<float>(CORRELATION_LAGS);
    std::vector<Complex> signal = std::vector<Complex>(DISPLAY_SIGNAL_LENGTH);
    // 177 entries, filled from index 1 to 176 in MakeScenes; entry 0 stays zero.
    std::vector<Complex> equaliser = std::vector<Complex>(177);
    BlockDisplayInput input;
};

void EnsureGuiApplication()
{
    // Created once per process and kept; setenv's last argument 0 leaves an already set
    // QT_QPA_PLATFORM alone.
    static std::unique_ptr<QGuiApplication> app;
    if (app)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static, because QGuiApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "bench_displays";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
}

std::vector<Scene> MakeScenes()
{
    std::mt19937 random(4285);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<Scene> scenes(SCENES);
    for (int b = 0; b < SCENES; ++b) {
        Scene& s = scenes[b];
        for (int lag = 0; lag < CORRELATION_LAGS; ++lag) {
            // Two peaks: one fixed at lag 300, one near lag 312 that moves with the scene index;
            // each is a triangle 3 lags wide on each side, e.g. d1 = 1 adds 0.06 × 2/3 = 0.04 over
            // the small noise floor.
            const double d1 = std::abs(lag - 300.0), d2 = std::abs(lag - 312.0 - 4.0 * std::sin(b / 10.0));
            const double m = 0.004 * std::abs(noise(random)) + (d1 < 3 ? 0.06 * (1 - d1 / 3) : 0.0) +
                             (d2 < 3 ? 0.03 * (1 - d2 / 3) : 0.0);
            s.magnitude[lag] = static_cast<float>(m);
            for (int seg = 0; seg < 3; ++seg)
                s.history[512 * seg + lag] = static_cast<float>(std::nearbyint(255.0 - 5000.0 * m));
        }
        for (int i = 0; i < DISPLAY_SIGNAL_LENGTH; ++i)
            s.signal[i] = {std::cos(0.7 * i) + 0.1 * noise(random), std::sin(0.7 * i) + 0.1 * noise(random)};
        for (int k = 1; k <= 176; ++k)
            s.equaliser[k] = s.signal[300 + 160 + 2 * k];
        // The last value swings between 0.7 and 2.3 across the scenes.
        s.input = {300,
                   s.history.data(),
                   s.magnitude.data(),
                   s.signal.data(),
                   s.equaliser.data(),
                   1.5 + 0.8 * std::sin(b / 5.0)};
    }
    return scenes;
}

ClockTime FixedClock(const void*) { return {12, 0, 0}; }

void BM_DrawBlockDisplays(benchmark::State& state)
{
    EnsureGuiApplication();
    const std::vector<Scene> scenes = MakeScenes();
    ReceiverDisplays displays;
    InitReceiverDisplays(displays);
    OperatorSwitches switches;
    switches.dfeEnabled = static_cast<std::int32_t>(state.range(0));
    switches.correlationMarker = 300;
    std::int32_t timeScale = 1;
    const LocalClock clock{FixedClock, nullptr};
    // Past the filling phase, so every block scrolls three pictures.
    for (int b = 0; b < 600; ++b)
        DrawReceiverDisplays(displays, scenes[b % SCENES].input, switches, timeScale, clock);
    int b = 0;
    for (auto _ : state) {
        DrawReceiverDisplays(displays, scenes[b].input, switches, timeScale, clock);
        // Wraps over the 64 scenes so consecutive iterations draw different blocks.
        b = (b + 1) % SCENES;
        benchmark::DoNotOptimize(displays.correlogram.pixels.data());
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["blocks/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    // Real-time factor: seconds of audio whose displays are drawn per second on one core.
    state.counters["x_realtime"] = benchmark::Counter(blocks * BLOCK_SECONDS, benchmark::Counter::kIsRate);
}
// Registered twice, once with dfe -1 and once with dfe 1.
BENCHMARK(BM_DrawBlockDisplays)->Arg(-1)->Arg(1)->ArgName("dfe");

}  // namespace
