/*
 * Turns timestamped block measurements into chart points, tick marks and headings. Live samples go
 * through AddToHistory into one ring of 600 bins per span; each ring slot is reused every 600 bins
 * and is trusted only when its stored index matches. HistoryPoints reads a span's ring back as
 * per-bin means, and BinSamples does the same for a whole recording in one pass. Both call
 * AddBinPoints for each filled bin and then NumberBands, so that point band indices refer to the
 * sorted frequency list. TimeTicks, NiceValueAxis and the formatting functions then lay out axes
 * and text around those points.
 */
#include "sounder/campaign/chart_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/utc_time.h"

namespace {

// Rounds towards minus infinity, unlike `/`: FloorDiv(-1, 1000) is 0 - 1 = -1, where -1 / 1000 is
// 0. A time just before zero therefore lands in the bin before zero's.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A bin holding an older index (a ring slot from an earlier cycle) or another frequency is cleared
// before the sample is added. NaN values are skipped for each series separately, so one series'
// count can be 0 while others have values.
void Accumulate(ChartBin& bin, std::int64_t index, const ChartSample& sample)
{
    if (bin.index != index || bin.dialHz != sample.dialHz) {
        bin = ChartBin{};
        bin.index = index;
        bin.dialHz = sample.dialHz;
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
        if (bin.count[s] > 0) {
            // The mean of the bin's values for this series: a sum of 30 over 3 values gives 10,
            // placed at the bin's middle time.
            points.series[s].emplace_back(middleMs, bin.sum[s] / bin.count[s]);
            // Numbered in order of appearance until NumberBands puts the list in frequency order.
            auto at = std::find(points.bandsHz.begin(), points.bandsHz.end(), bin.dialHz);
            if (at == points.bandsHz.end())
                at = points.bandsHz.insert(at, bin.dialHz);
            points.band[s].push_back(static_cast<int>(at - points.bandsHz.begin()));
        }
}

// Puts the list of frequencies in order, lowest first, and renumbers the points' indices to match.
void NumberBands(ChartPoints& points)
{
    // The appearance order is copied before sorting so that each old index can be looked up. With
    // seen {14e6, 7e6} the list sorts to {7e6, 14e6}, and a point with index 0 (14 MHz) becomes 1.
    // AddBinPoints never inserts a frequency twice, so lower_bound finds the exact entry.
    const std::vector<double> seen = points.bandsHz;
    std::sort(points.bandsHz.begin(), points.bandsHz.end());
    for (auto& bands : points.band)
        for (int& b : bands)
            b = static_cast<int>(
                std::lower_bound(points.bandsHz.begin(), points.bandsHz.end(), seen[static_cast<std::size_t>(b)]) -
                points.bandsHz.begin());
}

}  // namespace

ChartSample EmptyChartSample(std::int64_t utcMs)
{
    ChartSample sample;
    sample.utcMs = utcMs;
    // With every value NaN, Accumulate counts nothing for this sample; dialHz stays 0.
    sample.values.fill(std::numeric_limits<double>::quiet_NaN());
    return sample;
}

void ResetMeasurementHistory(MeasurementHistory& history)
{
    for (auto& span : history.bins)
        span.fill(ChartBin{});
    history.latestUtcMs = 0;
    history.any = false;
    // elapsed is cleared here as well, so a caller sets it after the reset.
    history.elapsed = false;
}

void AddToHistory(MeasurementHistory& history, const ChartSample& sample)
{
    for (int span = 0; span < CHART_SPANS; ++span) {
        // Bin widths are 1000, 6000 and 144000 ms. At utcMs 1,234,567 span 0 gets index 1234,
        // which goes into slot 34.
        const std::int64_t width = CHART_SPAN_MS[span] / CHART_BINS;
        const std::int64_t index = FloorDiv(sample.utcMs, width);
        // The double modulo keeps the slot in 0..599 for negative indices: -1 % 600 is -1, and (-1
        // + 600) % 600 is 599.
        Accumulate(history.bins[span][static_cast<std::size_t>(((index % CHART_BINS) + CHART_BINS) % CHART_BINS)],
                   index, sample);
    }
    // An older sample arriving late never moves the newest time back. The first sample sets it
    // outright, even below the initial 0.
    history.latestUtcMs = history.any ? std::max(history.latestUtcMs, sample.utcMs) : sample.utcMs;
    history.any = true;
}

ChartPoints HistoryPoints(const MeasurementHistory& history, int span)
{
    ChartPoints points;
    const std::int64_t width = CHART_SPAN_MS[span] / CHART_BINS;
    const std::int64_t last = FloorDiv(history.latestUtcMs, width);
    // The window ends at the end of the newest sample's bin. For span 1 with the latest sample at
    // 10,000 ms, last is 1, so it ends at 12,000 ms and starts at -3,588,000 ms. When elapsed, it
    // becomes 0..3,600,000.
    points.toUtcMs = (last + 1) * width;
    points.fromUtcMs = points.toUtcMs - CHART_SPAN_MS[span];
    points.elapsed = history.elapsed;
    if (points.elapsed && points.fromUtcMs < 0) {
        points.fromUtcMs = 0;
        points.toUtcMs = CHART_SPAN_MS[span];
    }
    // With no samples the window alone is returned, with no points.
    if (!history.any)
        return points;
    for (std::int64_t index = last - CHART_BINS + 1; index <= last; ++index) {
        const ChartBin& bin =
            history.bins[span][static_cast<std::size_t>(((index % CHART_BINS) + CHART_BINS) % CHART_BINS)];
        // Slots still holding an index from before the window are left out, so they give gaps
        // rather than old values.
        if (bin.index == index)
            AddBinPoints(points, bin, index * width + width / 2);
    }
    NumberBands(points);
    return points;
}

ChartPoints BinSamples(const std::vector<ChartSample>& samples, int bins, bool elapsed)
{
    ChartPoints points;
    points.elapsed = elapsed;
    if (samples.empty() || bins < 1)
        return points;
    points.fromUtcMs = samples.front().utcMs;
    points.toUtcMs = std::max(samples.back().utcMs, points.fromUtcMs + 1);
    // From 0 to 6000 ms with 600 bins, the width is 6000 / 600 + 1 = 11, which puts the last
    // sample in bin 545. A width of 10 would put it at index 600, a 601st bin.
    const std::int64_t width = (points.toUtcMs - points.fromUtcMs) / bins + 1;  // the last sample in the last bin
    // The index starts at -1, so the first sample flushes nothing.
    ChartBin bin;
    for (const ChartSample& sample : samples) {
        const std::int64_t index = FloorDiv(sample.utcMs - points.fromUtcMs, width);
        // A change of bin or of frequency flushes the bin. Two frequencies at the same time
        // therefore give two points with the same middle time.
        if (bin.index >= 0 && (bin.index != index || bin.dialHz != sample.dialHz))
            AddBinPoints(points, bin, points.fromUtcMs + bin.index * width + width / 2);
        Accumulate(bin, index, sample);
    }
    // The last bin is flushed after the loop; samples is non-empty here, so it holds at least one
    // sample.
    AddBinPoints(points, bin, points.fromUtcMs + bin.index * width + width / 2);
    NumberBands(points);
    return points;
}

std::vector<TimeTick> TimeTicks(std::int64_t fromUtcMs, std::int64_t toUtcMs, int maxTicks, bool elapsed)
{
    static constexpr std::int64_t STEPS_S[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                               600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    std::vector<TimeTick> ticks;
    if (toUtcMs <= fromUtcMs || maxTicks < 1)
        return ticks;
    // Past the table, whole days: a month-long log still gets at most maxTicks.
    const std::int64_t dayMs = STEPS_S[std::size(STEPS_S) - 1] * 1000;
    // The fallback in whole days: a 10-day range with maxTicks 5 gives (10 / 5 + 1) days = 3 days.
    std::int64_t step = ((toUtcMs - fromUtcMs) / dayMs / maxTicks + 1) * dayMs;
    for (std::int64_t s : STEPS_S)
        if ((toUtcMs - fromUtcMs) / (s * 1000) + 1 <= maxTicks) {
            step = s * 1000;
            break;
        }
    // The first tick is the first multiple of step at or after from. With from 300,000 and step
    // 300,000: FloorDiv(299,999, 300,000) + 1 = 1, so from itself.
    for (std::int64_t t = (FloorDiv(fromUtcMs - 1, step) + 1) * step; t <= toUtcMs; t += step)
        ticks.push_back({t, elapsed ? FormatElapsed(t, step < 60000) : FormatUtcTimeOfDay(t, step < 60000)});
    return ticks;
}

namespace {

constexpr double AXIS_LIMIT = 1e15;  // no quantity drawn comes near this

// The smallest of 1, 2, 5 × 10^k at or above `rough` [> 0].
double RoundStep(double rough)
{
    // For rough 0.37 the power is 0.1; 1 and 2 × 0.1 fall short, so it returns 0.5. The 1e-9
    // tolerance lets a rough of 0.2 plus rounding error still give 0.2.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough * (1 - 1e-9))
            return m * power;
    return 10.0 * power;
}

}  // namespace

ValueAxisLayout NiceValueAxis(double low, double high, int maxTicks, AxisSign sign)
{
    // NaN fails low <= high, so it falls back to 0..1, or -1..0 for NotPositive.
    if (!(low <= high) || !std::isfinite(low) || !std::isfinite(high)) {
        low = sign == AxisSign::NotPositive ? -1.0 : 0.0;
        high = low + 1.0;
    }
    maxTicks = std::max(maxTicks, 2);
    // Values from a damaged file may be anything: the range and its steps stay finite.
    low = std::clamp(low, -AXIS_LIMIT, AXIS_LIMIT);
    high = std::clamp(high, -AXIS_LIMIT, AXIS_LIMIT);
    // A steady value gets a range of 4 % of its size (at least 0.04) around it;
    // any range a little room, so that no point lies on the frame.
    const double least = std::max({std::fabs(low), std::fabs(high), 1.0}) * 0.04;
    // A steady 50 gives least = 2, so the range becomes 49..51.
    if (high - low < least) {
        const double middle = (low + high) / 2;
        low = middle - least / 2;
        high = middle + least / 2;
    }
    const double pad = (high - low) * 0.02;
    double from = low - pad, to = high + pad;
    if (sign == AxisSign::NotNegative)
        from = std::max(from, 0.0), to = std::max(to, pad);
    if (sign == AxisSign::NotPositive)
        to = std::min(to, 0.0), from = std::min(from, -pad);
    // For 3..7 with 5 ticks: pad 0.08, so 2.92..7.08, and the step is RoundStep(1.04) = 2. That
    // gives ticks 2, 4, 6 and 8, four of them, which fits.
    double step = RoundStep((to - from) / (maxTicks - 1));
    // Rounding the ends outwards may need one more step than `maxTicks` allows.
    while (std::ceil(to / step - 1e-9) - std::floor(from / step + 1e-9) + 1 > maxTicks)
        step = RoundStep(step * 1.01);
    const double first = std::floor(from / step + 1e-9), last = std::ceil(to / step - 1e-9);
    // A step of 0.5 has floor(log10) = -1, so 1 decimal; 0.05 gives 2; steps of 1 and above give
    // 0.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Steps of 1, 2 or 5 × 10^k: the power of ten says how many decimals a label needs.
    ValueAxisLayout axis;
    // The bound last + 0.5 keeps the final tick despite the double counter.
    for (double k = first; k <= last + 0.5; k += 1.0) {
        const double value = k * step + 0.0;  // + 0.0: no -0
        char text[64];
        // A residue like -1e-17 would print as "-0.0"; such values are printed as 0.
        std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-6 ? 0.0 : value);
        axis.ticks.push_back({value, text});
    }
    axis.low = axis.ticks.front().value;
    axis.high = axis.ticks.back().value;
    return axis;
}

std::string FormatElapsed(std::int64_t ms, bool withSeconds)
{
    const char* sign = ms < 0 ? "-" : "";
    // The sign is printed separately so that no field turns negative. 3,723,000 ms gives 3723 s,
    // shown as "1:02:03"; the hours are not wrapped at 24.
    const std::int64_t s = (ms < 0 ? -ms : ms) / 1000;
    char text[48];
    if (withSeconds)
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", sign, static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%s%lld:%02lld", sign, static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60));
    return text;
}

std::string FormatChartTime(std::int64_t ms, bool elapsed)
{
    return elapsed ? FormatElapsed(ms, true) + " from the start" : FormatUtcTimeOfDay(ms, true) + " UTC";
}

const char* TimeAxisName(bool elapsed) { return elapsed ? "time from the start of the recording" : "UTC"; }

namespace {

// "45 s", "30 min", "2 min 30 s", "2 h 15 min", "3 d 4 h": a span's length,
// in its largest two units, the smaller cut (never rounded up into the larger).
std::string SpanLength(std::int64_t ms)
{
    // Rounds to the nearest second: 1,799,600 ms becomes 1800 s, shown as "30 min". Past an hour,
    // seconds are dropped: 8,130 s is shown as "2 h 15 min".
    const std::int64_t s = (ms + 500) / 1000;
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(s));
    else if (s < 3600 && s % 60 != 0)
        std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(s / 60));
    else if (s < 86400)
        std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60));
    else
        std::snprintf(text, sizeof text, "%lld d %lld h", static_cast<long long>(s / 86400),
                      static_cast<long long>(s / 3600 % 24));
    return text;
}

}  // namespace

std::string ChartHeading(const std::string& station, const ChartPoints& points)
{
    std::string heading = station.empty() ? "" : station + "   ";
    const std::int64_t from = points.fromUtcMs, to = points.toUtcMs;
    if (points.elapsed) {
        heading += FormatElapsed(from, true) + " to " + FormatElapsed(to, true) +
                   " from the start of the recording, no date recorded";
    } else {
        heading += FormatUtcDay(from) + " " + FormatUtcTimeOfDay(from, true) + " to ";
        // The end's date appears only when it falls on another day than the start's.
        if (FormatUtcDay(to) != FormatUtcDay(from))
            heading += FormatUtcDay(to) + " ";
        heading += FormatUtcTimeOfDay(to, true) + " UTC";
    }
    return heading + " (" + SpanLength(to - from) + ")";
}

std::string MegahertzText(double hz)
{
    char text[64];
    // Six decimals of MHz is 1 Hz resolution. The loop keeps one digit after the point: 7,100,000
    // Hz gives "7.1", 14,000,000 gives "14.0" and 14,095,500 gives "14.0955".
    std::snprintf(text, sizeof text, "%.6f", hz / 1e6);
    std::string mhz = text;
    while (mhz.size() > 1 && mhz.back() == '0' && mhz[mhz.size() - 2] != '.')
        mhz.pop_back();
    return mhz + " MHz";
}
