// The summary's bounded-memory median against the plain one (every value
// kept, sorted, the middle one or the mean of the two middle ones), both
// printed with the summary's formats: the texts must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sounder/app/printed_median.h"

namespace {

std::string Printed(const char* format, double value)
{
    if (!std::isfinite(value))
        return "none";
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A zero's sign orders it (-0 below +0), so that the middle value is defined
// when both zeros are among the values.
double SortedMedian(std::vector<double> values)
{
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); });
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Distribution {
    const char* name;
    const char* format;
    // One value from the generator.
    std::function<double(std::mt19937_64&)> draw;
};

// Values crowding the printed resolution's rounding edges, ties, signs around
// zero (and "-0.000"), gaps wider than the resolution, missing values.
const Distribution DISTRIBUTIONS[] = {
    {"spread over a wide range", "%.3f",
     [](std::mt19937_64& g) { return std::uniform_real_distribution<double>(-50.0, 50.0)(g); }},
    {"within a few printed steps", "%.3f",
     [](std::mt19937_64& g) { return 1.0 + std::uniform_real_distribution<double>(-0.002, 0.002)(g); }},
    {"on the rounding edges", "%.3f",
     [](std::mt19937_64& g) { return 0.0005 * std::uniform_int_distribution<int>(-6, 6)(g); }},
    {"around zero, negative zero included", "%.3f",
     [](std::mt19937_64& g) {
         const int k = std::uniform_int_distribution<int>(0, 3)(g);
         return k == 0 ? -0.0 : k == 1 ? -0.0002 : k == 2 ? 0.0003 : 0.0;
     }},
    {"decibels at a tenth", "%.1f", [](std::mt19937_64& g) { return std::normal_distribution<double>(12.0, 0.07)(g); }},
    {"whole numbers printed to a tenth", "%.1f",
     [](std::mt19937_64& g) { return static_cast<double>(std::uniform_int_distribution<int>(0, 4)(g)); }},
    {"two clusters far apart", "%.3f",
     [](std::mt19937_64& g) { return std::bernoulli_distribution(0.5)(g) ? -7.25 + 1e-5 * (g() % 7) : 3.125; }},
    {"some missing", "%.3f",
     [](std::mt19937_64& g) {
         return std::bernoulli_distribution(0.3)(g) ? std::nan("") : std::normal_distribution<double>(2.0, 0.01)(g);
     }},
};

}  // namespace

TEST(PrintedMedian, PrintsAsTheMedianOfAllTheValuesSorted)
{
    std::mt19937_64 generator(20261213);
    for (const Distribution& d : DISTRIBUTIONS) {
        for (int trial = 0; trial < 200; ++trial) {
            const int count = 1 + static_cast<int>(generator() % 40);
            std::vector<double> values;
            PrintedMedian median = PrintedMedianAt(d.format);
            for (int i = 0; i < count; ++i) {
                values.push_back(d.draw(generator));
                AddToPrintedMedian(median, values.back());
            }
            ASSERT_EQ(Printed(d.format, PrintedMedianValue(median)), Printed(d.format, SortedMedian(values)))
                << d.name << ", trial " << trial << ", " << count << " values";
        }
    }
}

TEST(PrintedMedian, NoValuesGiveNone)
{
    PrintedMedian median = PrintedMedianAt("%.3f");
    EXPECT_TRUE(std::isnan(PrintedMedianValue(median)));
    AddToPrintedMedian(median, std::nan(""));
    AddToPrintedMedian(median, INFINITY);
    EXPECT_TRUE(std::isnan(PrintedMedianValue(median)));
    EXPECT_EQ(median.count, 0);
}

// A day of blocks from a few hundred printed values keeps a few hundred groups.
TEST(PrintedMedian, MemoryFollowsTheDistinctPrintedValuesNotTheirNumber)
{
    std::mt19937_64 generator(7);
    std::normal_distribution<double> snr(15.0, 3.0);
    PrintedMedian median = PrintedMedianAt("%.1f");
    std::vector<double> values;
    for (int block = 0; block < 810000; ++block) {  // 24 h of 1024-sample blocks at 9600 Hz
        values.push_back(std::clamp(snr(generator), -10.0, 40.0));
        AddToPrintedMedian(median, values.back());
    }
    EXPECT_LE(median.groups.size(), 501u);  // -10.0 .. 40.0 at 0.1
    EXPECT_EQ(Printed("%.1f", PrintedMedianValue(median)), Printed("%.1f", SortedMedian(values)));
}
