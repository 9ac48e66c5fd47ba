/*
 * Averages measurement samples over time bins for the charts. For the live history, each chart
 * span keeps a ring of CHART_BINS bins. Each bin is tagged with its absolute index, the time
 * floor-divided by the bin width. A ring slot reused after wrapping is therefore seen as stale and
 * reset. HistoryPoints reads back the bins of one span ending with the latest sample. BinSamples
 * bins a whole ordered series in one pass. NaN values never enter an average.
 */
#include "chart_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utc_time.h"

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // This rounds toward minus infinity: FloorDiv(-1, 1000) is -1, whereas -1 / 1000 is 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void Accumulate(ChartBin& bin, std::int64_t index, const ChartSample& sample)
{
    // A slot still holding an older index is cleared before the new sample is added.
    if (bin.index != index) {
        bin = ChartBin{};
        bin.index = index;
    }
    for (int s = 0; s < SERIES_COUNT; ++s)
        if (std::isfinite(sample.values[s])) {
            ++bin.count[s];
            bin.sum[s] += sample.values[s];
        }
}

void AddBinPoints(ChartPoints& points, const ChartBin& bin, std::int64_t middleMs)
{
    for (int s = 0; s < SERIES_COUNT; ++s)
        if (bin.count[s] > 0)
            points.series[s].emplace_back(middleMs, bin.sum[s] / bin.count[s]);
}

}  // namespace

ChartSample EmptyChartSample(std::int64_t utcMs)
{
    ChartSample sample;
    sample.utcMs = utcMs;
    sample.values.fill(std::numeric_limits<double>::quiet_NaN());
    return sample;
}

void ResetMeasurementHistory(MeasurementHistory& history)
{
    for (auto& span : history.bins)
        span.fill(ChartBin{});
    history.latestUtcMs = 0;
    history.any = false;
}

void AddToHistory(MeasurementHistory& history, const ChartSample& sample)
{
    for (int span = 0; span < CHART_SPANS; ++span) {
        const std::int64_t width = CHART_SPAN_MS[span] / CHART_BINS;
        const std::int64_t index = FloorDiv(sample.utcMs, width);
        // The double modulo keeps the slot within [0, CHART_BINS) for negative indices too.
        Accumulate(history.bins[span][static_cast<std::size_t>(((index % CHART_BINS) + CHART_BINS) % CHART_BINS)],
                   index, sample);
    }
    // An out-of-order sample never moves latestUtcMs back.
    history.latestUtcMs = history.any ? std::max(history.latestUtcMs, sample.utcMs) : sample.utcMs;
    history.any = true;
}

ChartPoints HistoryPoints(const MeasurementHistory& history, int span)
{
    ChartPoints points;
    const std::int64_t width = CHART_SPAN_MS[span] / CHART_BINS;
    const std::int64_t last = FloorDiv(history.latestUtcMs, width);
    // The window ends at the end of the latest sample's bin. With a width of 1000 ms and a latest
    // time of 12345, last is 12, so toUtcMs is 13000.
    points.toUtcMs = (last + 1) * width;
    points.fromUtcMs = points.toUtcMs - CHART_SPAN_MS[span];
    if (!history.any)
        return points;
    for (std::int64_t index = last - CHART_BINS + 1; index <= last; ++index) {
        const ChartBin& bin =
            history.bins[span][static_cast<std::size_t>(((index % CHART_BINS) + CHART_BINS) % CHART_BINS)];
        // Only slots tagged with the index they should hold now are drawn; leftovers from earlier
        // wraps are skipped.
        if (bin.index == index)
            AddBinPoints(points, bin, index * width + width / 2);
    }
    return points;
}

ChartPoints BinSamples(const std::vector<ChartSample>& samples, int bins)
{
    ChartPoints points;
    if (samples.empty() || bins < 1)
        return points;
    points.fromUtcMs = samples.front().utcMs;
    points.toUtcMs = std::max(samples.back().utcMs, points.fromUtcMs + 1);
    // Adding 1 keeps the last sample inside the last bin. From 0 to 1000 ms with 10 bins, the
    // width is 101 and the last index is 1000 / 101 = 9.
    const std::int64_t width = (points.toUtcMs - points.fromUtcMs) / bins + 1;  // the last sample in the last bin
    ChartBin bin;
    for (const ChartSample& sample : samples) {
        const std::int64_t index = FloorDiv(sample.utcMs - points.fromUtcMs, width);
        // Samples must come in time order: a bin is emitted when the next sample falls in a
        // different one.
        if (bin.index >= 0 && bin.index != index)
            AddBinPoints(points, bin, points.fromUtcMs + bin.index * width + width / 2);
        Accumulate(bin, index, sample);
    }
    AddBinPoints(points, bin, points.fromUtcMs + bin.index * width + width / 2);
    return points;
}

std::vector<TimeTick> TimeTicks(std::int64_t fromUtcMs, std::int64_t toUtcMs, int maxTicks)
{
    static constexpr std::int64_t STEPS_S[] = {1,   2,   5,   10,   15,   30,   60,    120,   300,
                                               600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    std::vector<TimeTick> ticks;
    if (toUtcMs <= fromUtcMs || maxTicks < 1)
        return ticks;
    // Past the table, whole days: a month-long log still gets at most maxTicks.
    const std::int64_t dayMs = STEPS_S[std::size(STEPS_S) - 1] * 1000;
    // This is the fallback when no table step fits. Thirty days with maxTicks 10 give (30 / 10 +
    // 1) = 4-day steps.
    std::int64_t step = ((toUtcMs - fromUtcMs) / dayMs / maxTicks + 1) * dayMs;
    for (std::int64_t s : STEPS_S)
        if ((toUtcMs - fromUtcMs) / (s * 1000) + 1 <= maxTicks) {
            step = s * 1000;
            break;
        }
    // The first tick is the first multiple of the step at or after fromUtcMs.
    for (std::int64_t t = (FloorDiv(fromUtcMs - 1, step) + 1) * step; t <= toUtcMs; t += step)
        ticks.push_back({t, FormatUtcTimeOfDay(t, step < 60000)});
    return ticks;
}
