#include <gtest/gtest.h>

#include "common/utc_time.h"

namespace {

// Known instants, checked against `date -u -d @seconds`.
struct KnownInstant {
    std::int64_t utcMs;
    const char* iso;
};

const KnownInstant KNOWN[] = {
    {0, "1970-01-01T00:00:00.000Z"},
    {951782400000, "2000-02-29T00:00:00.000Z"},  // a leap day of a century year
    {1797129900123, "2026-12-13T02:45:00.123Z"},
    {1798761599999, "2026-12-31T23:59:59.999Z"},
    {4107542400000, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
    {-1000, "1969-12-31T23:59:59.000Z"},
};

TEST(UtcTime, FormatsAndParsesKnownInstants)
{
    for (const KnownInstant& k : KNOWN) {
        EXPECT_EQ(FormatUtcIso(k.utcMs), k.iso);
        const auto parsed = ParseUtcIso(k.iso);
        ASSERT_TRUE(parsed.has_value()) << k.iso;
        EXPECT_EQ(*parsed, k.utcMs) << k.iso;
    }
}

TEST(UtcTime, DayAndTimeOfDay)
{
    EXPECT_EQ(FormatUtcDay(1798761599999), "2026-12-31");
    EXPECT_EQ(FormatUtcDay(1798761600000), "2027-01-01");
    EXPECT_EQ(UtcDayStart(1797129900123), 1797120000000);
    EXPECT_EQ(FormatUtcTimeOfDay(1797129900123, true), "02:45:00");
    EXPECT_EQ(FormatUtcTimeOfDay(1797129900123, false), "02:45");
}

TEST(UtcTime, RejectsMalformedTexts)
{
    for (const char* text :
         {"", "2026-12-13", "2026-12-13T02:45:00", "2026-13-01T00:00:00Z", "2026-12-13T24:00:00Z",
          "2026-12-13T02:45:00.Z", "2026-12-13T02:45:00.1234Z", "2026-12-13T02:45:00Zjunk", "x026-12-13T02:45:00Z"})
        EXPECT_FALSE(ParseUtcIso(text).has_value()) << text;
    EXPECT_EQ(ParseUtcIso("2026-12-13 02:45:00.5Z"), 1797129900500);
}

TEST(UtcTime, CaptureClockCountsSamplesFromTheFirstBuffer)
{
    CaptureClock clock;
    // The first buffer of 1024 samples at 9600 Hz (106.667 ms) arrived at t = 10 000 ms.
    AnchorCaptureClock(clock, 10000, 1024, 9600);
    EXPECT_EQ(clock.anchorUtcMs, 10000 - 107);
    EXPECT_EQ(CaptureSampleUtcMs(clock, 0), 9893);
    EXPECT_EQ(CaptureSampleUtcMs(clock, 9600), 10893);
    // A day of samples later the time is still exact to the millisecond.
    EXPECT_EQ(CaptureSampleUtcMs(clock, 9600LL * 86400 + 48), 9893 + 86400000 + 5);
}

}  // namespace
