#include "sounder/app/printed_median.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace {

constexpr std::int64_t OUTERMOST_KEY = std::numeric_limits<std::int64_t>::max() / 2;

// The printed value's digits as an integer, doubled so that "-0.000" can sit
// just below "0.000"; printf rounds monotonically, so the order of the keys is
// that of the values.
std::int64_t PrintedKey(const char* format, double value)
{
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    const bool negative = text[0] == '-';
    std::int64_t digits = 0;
    int count = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            continue;
        if (++count > 17)
            return negative ? -OUTERMOST_KEY : OUTERMOST_KEY;
        digits = digits * 10 + (*c - '0');
    }
    if (negative)
        return digits == 0 ? -1 : -2 * digits;
    return 2 * digits;
}

}  // namespace

void InitPrintedMedian(PrintedMedian& median, const char* format)
{
    median.format = format;
    median.groups.clear();
    median.count = 0;
}

PrintedMedian PrintedMedianAt(const char* format)
{
    PrintedMedian median;
    InitPrintedMedian(median, format);
    return median;
}

void AddToPrintedMedian(PrintedMedian& median, double value)
{
    if (!std::isfinite(value))
        return;
    auto [at, added] = median.groups.try_emplace(PrintedKey(median.format, value));
    PrintedMedian::Group& group = at->second;
    if (added || value < group.lowest)
        group.lowest = value;
    if (added || value > group.highest)
        group.highest = value;
    ++group.count;
    ++median.count;
}

double PrintedMedianValue(const PrintedMedian& median)
{
    if (median.count == 0)
        return std::nan("");
    // The lower middle value is the `lower`-th smallest (from 0); for an odd
    // count it is the median.
    const std::int64_t lower = (median.count - 1) / 2;
    std::int64_t before = 0;  // values in the groups passed
    for (auto at = median.groups.begin(); at != median.groups.end(); ++at) {
        const PrintedMedian::Group& group = at->second;
        if (lower >= before + group.count) {
            before += group.count;
            continue;
        }
        // The upper middle value is the next one; it is in another group only
        // when the lower one is the last of this group.
        if (median.count % 2 == 1 || lower + 1 < before + group.count)
            return group.lowest;
        return (group.highest + std::next(at)->second.lowest) / 2;
    }
    return std::nan("");  // not reached: the counts add up to `count`
}
