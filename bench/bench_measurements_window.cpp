// The "Channel measurements" window's costs, offscreen: what every block
// adds (the sample into the 24-hour history and the numbers' labels), and a
// full redraw of the four charts over each span (done once a second).
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <QApplication>
#include <QPixmap>

#include "sounder/campaign/chart_data.h"
#include "sounder/window/measurements_window.h"

namespace {

constexpr std::int64_t T0 = 1797129900000;
constexpr double BLOCK_MS = 1024.0 / 9.6;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_measurements_window";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

ChartSample Sample(double t)
{
    ChartSample s = EmptyChartSample(T0 + static_cast<std::int64_t>(t));
    s.values[SERIES_PATH1_DELAY] = 0.0;
    s.values[SERIES_PATH2_DELAY] = 2.0 + 0.1 * std::sin(t / 9e4);
    s.values[SERIES_CARRIER_OFFSET] = 1.5 + 0.2 * std::sin(t / 6e4);
    s.values[SERIES_DOPPLER_SPREAD] = 0.5;
    s.values[SERIES_SNR] = 15 + 5 * std::sin(t / 2e4);
    s.values[SERIES_PATH1_POWER] = 0.0;
    s.values[SERIES_PATH2_POWER] = -3.0 + 2.0 * std::sin(t / 3e4);
    return s;
}

// A day of blocks in the history.
std::unique_ptr<MeasurementHistory> FullDay()
{
    auto history = std::make_unique<MeasurementHistory>();
    ResetMeasurementHistory(*history);
    for (double t = 0; t < 86400000.0; t += BLOCK_MS)
        AddToHistory(*history, Sample(t));
    return history;
}

void BM_PerBlock(benchmark::State& state)
{
    App();
    auto history = FullDay();
    MeasurementsWindow window(*history);
    window.show();
    double t = 86400000.0;
    for (auto _ : state) {
        AddToHistory(*history, Sample(t));
        window.ShowNumbers({{"Carrier offset", std::to_string(t)}, {"SNR in 3 kHz", "15.0 dB"}});
        t += BLOCK_MS;
    }
    state.counters["realtime"] =
        benchmark::Counter(BLOCK_MS / 1000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PerBlock)->Unit(benchmark::kMicrosecond);

void BM_ChartRedraw(benchmark::State& state)
{
    App();
    auto history = FullDay();
    MeasurementsWindow window(*history);
    window.SetSpan(static_cast<int>(state.range(0)));
    window.show();
    for (auto _ : state) {
        window.RefreshCharts();
        benchmark::DoNotOptimize(window.grab());  // lays out and paints everything
    }
}
BENCHMARK(BM_ChartRedraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
