#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the measurements window and the plots draw: per block a handful of
// values against UTC time, kept over 24 hours in bounded memory by averaging
// into bins (600 per span: 1 s over 10 min, 6 s over 1 h, 144 s over 24 h).
// A recording that names no start time has no UTC: its times are then counted
// from its first sample ("elapsed"), and every axis and title says so.

enum ChartSeries {
    SERIES_PATH1_DELAY,  // [ms] from the earliest path
    SERIES_PATH2_DELAY,
    SERIES_PATH3_DELAY,
    SERIES_PATH4_DELAY,
    SERIES_CARRIER_OFFSET,  // [Hz], + when the carrier is high
    SERIES_DOPPLER_SPREAD,  // [Hz], 2σ
    SERIES_SNR,             // [dB] in 3 kHz
    SERIES_PATH1_POWER,     // [dB] from the strongest path, <= 0
    SERIES_PATH2_POWER,
    SERIES_PATH3_POWER,
    SERIES_PATH4_POWER,
    SERIES_COUNT
};

struct ChartSample {
    std::int64_t utcMs = 0;                     // end of the block [ms since the epoch]
    std::array<double, SERIES_COUNT> values{};  // NaN: no value in this block
    double dialHz = 0.0;                        // the radio's dial frequency [Hz]; 0: not known
};
// A sample with every value missing.
ChartSample EmptyChartSample(std::int64_t utcMs);

inline constexpr int CHART_BINS = 600;
inline constexpr int CHART_SPANS = 3;
inline constexpr std::int64_t CHART_SPAN_MS[CHART_SPANS] = {600000, 3600000, 86400000};
inline constexpr const char* CHART_SPAN_NAMES[CHART_SPANS] = {"10 min", "1 h", "24 h"};

struct ChartBin {
    std::int64_t index = -1;  // bin number since the epoch (utc / width); -1: empty
    std::array<int, SERIES_COUNT> count{};
    std::array<double, SERIES_COUNT> sum{};
    double dialHz = 0.0;  // the frequency of its samples [Hz]; a bin holds one
};

// Rings of bins for each span; fixed size, no allocation after construction.
struct MeasurementHistory {
    std::array<std::array<ChartBin, CHART_BINS>, CHART_SPANS> bins;
    std::int64_t latestUtcMs = 0;  // time of the newest sample
    bool any = false;
    bool elapsed = false;  // times are [ms] from the recording's first sample, not UTC
};

// One series' points (time, value) in time order, and the span they cover.
struct ChartPoints {
    std::int64_t fromUtcMs = 0, toUtcMs = 0;
    bool elapsed = false;  // times are [ms] from the recording's first sample, not UTC
    std::array<std::vector<std::pair<std::int64_t, double>>, SERIES_COUNT> series;
    // The dial frequencies the points were measured on, lowest first [Hz]
    // (0 stands for blocks on no known frequency), and each point's index in
    // that list, beside `series`.
    std::vector<double> bandsHz;
    std::array<std::vector<int>, SERIES_COUNT> band;
};

// Bins never mix frequencies: a sample on another frequency than its bin's
// starts the bin afresh (live, the bin shows the frequency it ends on), or,
// for BinSamples, a bin of its own at the same time.
void ResetMeasurementHistory(MeasurementHistory& history);
void AddToHistory(MeasurementHistory& history, const ChartSample& sample);
// The bins of span `span` (0..2) ending at the newest sample: one point per
// bin and series holding values (their mean, at the bin's middle); bins
// without values give no point, so gaps stay gaps. Elapsed time that has not
// yet filled the span starts at 0 rather than before the recording.
ChartPoints HistoryPoints(const MeasurementHistory& history, int span);
// All `samples` (time order) over their own time range, in at most `bins` bins.
ChartPoints BinSamples(const std::vector<ChartSample>& samples, int bins, bool elapsed = false);

// Tick marks for a time axis from `fromUtcMs` to `toUtcMs`: round UTC times
// (1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min; 1, 2, 3, 6, 12 h; whole
// days) at most `maxTicks` of them, labelled "hh:mm" or "hh:mm:ss" when the step is
// under a minute. Elapsed time is labelled "h:mm" or "h:mm:ss", its hours
// counting on past 24.
struct TimeTick {
    std::int64_t utcMs;
    std::string label;
};
std::vector<TimeTick> TimeTicks(std::int64_t fromUtcMs, std::int64_t toUtcMs, int maxTicks, bool elapsed = false);

// A value axis over `low`..`high` (NaN or an empty range: 0..1) with a little
// room, ending on round ticks (1, 2 or 5 × a power of ten, at most `maxTicks`)
// labelled with just the decimals the step needs ("15", "0.5", "0.25"; never
// "-0"). A quantity that cannot be negative (a delay, a spread) never gets a
// negative axis, one that cannot be positive (a power below the strongest
// path's) never a positive one.
enum class AxisSign { Any, NotNegative, NotPositive };
struct ValueTick {
    double value;
    std::string label;
};
struct ValueAxisLayout {
    double low = 0.0, high = 1.0;  // the axis' ends, each a tick
    std::vector<ValueTick> ticks;  // low to high
};
ValueAxisLayout NiceValueAxis(double low, double high, int maxTicks, AxisSign sign);

// "7.1 MHz", "14.0955 MHz": a dial frequency as the charts and the summary name it.
std::string MegahertzText(double hz);
// "1:02:03" (or "1:02" without seconds): a time from the recording's start [ms].
std::string FormatElapsed(std::int64_t ms, bool withSeconds);
// A time for a reader: "02:48:40 UTC", or "0:02:40 from the start".
std::string FormatChartTime(std::int64_t ms, bool elapsed);
// What a time axis counts: "UTC" or "time from the start of the recording".
const char* TimeAxisName(bool elapsed);
// A plot's heading: the station, then the date and time span with its length,
// e.g. "TEST   2026-12-13 02:45:00 to 03:15:00 UTC (30 min)"; an elapsed
// span says "from the start of the recording, no date recorded".
std::string ChartHeading(const std::string& station, const ChartPoints& points);
