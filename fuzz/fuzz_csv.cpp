// Feeds arbitrary bytes as a --report or --log file to the CSV reader behind
// --plot-csv, then through what the plot makes of its rows (time order, bins,
// time-axis ticks): nothing may crash or hang; a file refused is named in its
// one-line reason; the bins' points lie in time order within the bins, and
// the axis gets no more ticks than it asked for.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "sounder/campaign/chart_csv.h"
#include "fuzz_scratch_file.h"

namespace {

constexpr int PLOT_BINS = 900;  // as the receiver's --plot-csv
constexpr int MAX_TICKS = 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = FuzzScratchFile("fuzz_csv", ".csv");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    std::vector<ChartSample> samples;
    int skipped = 0;
    std::string error;
    if (!ReadChartCsv(path, samples, skipped, error)) {
        if (error.find(path) == std::string::npos)
            std::abort();
        return 0;
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const ChartSample& a, const ChartSample& b) { return a.utcMs < b.utcMs; });
    const ChartPoints points = BinSamples(samples, PLOT_BINS);
    // A point sits in the middle of its bin; the last bin may reach past the span.
    const std::int64_t width = (points.toUtcMs - points.fromUtcMs) / PLOT_BINS + 1;
    for (const auto& series : points.series) {
        if (series.size() > static_cast<std::size_t>(PLOT_BINS))
            std::abort();
        for (std::size_t i = 0; i < series.size(); ++i) {
            if (series[i].first < points.fromUtcMs || series[i].first > points.toUtcMs + width)
                std::abort();
            if (i > 0 && series[i].first <= series[i - 1].first)
                std::abort();
        }
    }
    if (TimeTicks(points.fromUtcMs, points.toUtcMs, MAX_TICKS).size() > static_cast<std::size_t>(MAX_TICKS))
        std::abort();
    return 0;
}
