#pragma once

// The median of a long run of values as the end-of-run summary prints it with
// a fixed-decimals format ("%.3f"), in memory bounded by the number of
// distinct printed values, not by the number of values: a count per printed
// value, with the lowest and highest value that printed so. The text is the
// one printing the median of all the values kept and sorted would give: the
// middle value prints as its group does, and of an even count's two middle
// values, either both print alike (and so does their mean) or they are the
// highest of one group and the lowest of the next. (Where -0 and +0 are both
// among the values, -0 counts as the lower: "-0.000" comes before "0.000".)

#include <cstdint>
#include <map>
#include <string>

struct PrintedMedian {
    struct Group {
        std::int64_t count = 0;  // values that printed as this group's text
        double lowest = 0.0;     // the lowest and highest of them
        double highest = 0.0;
    };
    const char* format = "%.3f";  // printf format of one fixed-decimals number ("%.1f", "%.3f")
    // By printed value, in its numeric order (its digits as an integer, doubled;
    // "-0.000" just below "0.000"). Values printing with more than 17 digits
    // share the two outermost groups, where the text is no longer exact.
    std::map<std::int64_t, Group> groups;
    std::int64_t count = 0;  // finite values added
};

void InitPrintedMedian(PrintedMedian& median, const char* format);
// An empty median printed with `format`.
PrintedMedian PrintedMedianAt(const char* format);
// Non-finite values are left out, as the summary leaves out missing values.
void AddToPrintedMedian(PrintedMedian& median, double value);
// A value printing as the median of the values added (the median itself when
// the two middle values of an even count print differently); NaN when none.
double PrintedMedianValue(const PrintedMedian& median);
