#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/number_text.h"

namespace {

struct ParseCase {
    const char* text;
    bool accepted;
    double value;  // when accepted
};

// Every option value of the three programs and every schedule field goes through this.
const ParseCase PARSE_CASES[] = {
    {"0", true, 0.0},        {"-12.5", true, -12.5},  {"+3", true, 3.0}, {"1e3", true, 1000.0},
    {"2.5E-2", true, 0.025}, {"0x10", true, 16.0},    {".5", true, 0.5}, {"7.", true, 7.0},
    {"", false, 0},          {" 1", false, 0},        {"\t1", false, 0}, {"1 ", false, 0},
    {"1x", false, 0},        {"ten", false, 0},       {"-", false, 0},   {"1e", false, 0},
    {"inf", false, 0},       {"-infinity", false, 0}, {"nan", false, 0}, {"1e999", false, 0},
    {"1,5", false, 0},
};

TEST(ParseNumber, AcceptsOnlyAWholeFiniteNumber)
{
    for (const ParseCase& c : PARSE_CASES) {
        double value = -99.0;
        EXPECT_EQ(ParseNumber(c.text, value), c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ParseNumber, StopsAtNoEmbeddedNul)
{
    double value = 0;
    EXPECT_FALSE(ParseNumber(std::string("5\0"
                                         "9",
                                         3),
                             value));
}

// A list's fields as written, a trailing comma an empty last field; the
// numbers only when every field is one and their count fits.
TEST(ParseNumberList, TakesEveryFieldOrNone)
{
    EXPECT_EQ(CommaFields("1,,2,"), (std::vector<std::string>{"1", "", "2", ""}));
    EXPECT_EQ(CommaFields(""), std::vector<std::string>{});
    struct Case {
        const char* text;
        bool ok;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"50,-30", true, {50, -30}}, {"50,-30,5", true, {50, -30, 5}}, {"50", false, {}},
        {"50,-30,5,1", false, {}},   {"50,-30,", false, {}},           {"50,x", false, {}},
        {",50", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> values;
        EXPECT_EQ(ParseNumberList(c.text, 2, 3, values), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(values, c.values) << c.text;
        }
    }
}

}  // namespace
