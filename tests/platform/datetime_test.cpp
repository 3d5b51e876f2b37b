/*
 * Checks the conversions between calendar dates, clock times and a day count whose whole part is
 * the day and whose fraction is the time. Valid dates and time stamps are compared with fixed
 * numbers and then converted back, so an error that cancels out over the round trip still shows.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace {

using platform::TDateTime;

TEST(DateTimeTest, DaysCountFromTheEndOf1899) {
    struct {
        int Year, Month, Day;
        // 1 January 1900 is 2; 31 days of January and 28 of February later, 1 March is 61, so a 29
        // February counted in 1900 would show here.
        double Value;
    } cases[] = {
        {1899, 12, 30, 0},      {1899, 12, 31, 1},     {1900, 1, 1, 2},          {1900, 3, 1, 61},
        {2000, 1, 1, 36526},    {2000, 2, 29, 36585},  {2026, 12, 20, 46376},    {1899, 12, 29, -1},
        {1, 1, 1, -693593},     {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
        TDateTime v = -1e9;
        ASSERT_TRUE(platform::TryEncodeDate(c.Year, c.Month, c.Day, v));
        EXPECT_EQ(v, c.Value);
        int y = 0, m = 0, d = 0;
        platform::DecodeDate(v, y, m, d);
        EXPECT_EQ(y, c.Year);
        EXPECT_EQ(m, c.Month);
        EXPECT_EQ(d, c.Day);
    }
}

TEST(DateTimeTest, ImpossibleDatesAreRefused) {
    struct {
        int Year, Month, Day;
    } cases[] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 1}, {0, 1, 1}, {10000, 1, 1},
                 {2024, 1, 0}};
    for (const auto& c : cases) {
        TDateTime v = 123;
        EXPECT_FALSE(platform::TryEncodeDate(c.Year, c.Month, c.Day, v)) << c.Year << "-" << c.Month << "-" << c.Day;
    }
    EXPECT_TRUE(platform::IsLeapYear(2000));
    EXPECT_FALSE(platform::IsLeapYear(1900));
}

TEST(DateTimeTest, TimeIsTheFractionOnEitherSideOfDayZero) {
    // Before day 0 the whole part is still the day and the fraction the time:
    // -1.25 is 29 December 1899 at 06:00.
    int y, m, d, h, mi, s, ms;
    // -1.25 splits toward zero into day -1 and a quarter day, 6 hours; rounding down would give
    // day -2.
    platform::DecodeDate(-1.25, y, m, d);
    platform::DecodeTime(-1.25, h, mi, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h * 60 + mi, 6 * 60);
    platform::DecodeDate(36526.75, y, m, d);
    platform::DecodeTime(36526.75, h, mi, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000101);
    EXPECT_EQ(h * 3600 + mi * 60 + s, 18 * 3600);

    TDateTime t = 0;
    ASSERT_TRUE(platform::TryEncodeTime(23, 59, 59, 999, t));
    platform::DecodeTime(t, h, mi, s, ms);
    // The day's last millisecond, 82800000 + 3540000 + 59000 + 999; losing one to the fraction's
    // rounding would fail.
    EXPECT_EQ(h * 3600000 + mi * 60000 + s * 1000 + ms, 86399999);
    EXPECT_FALSE(platform::TryEncodeTime(24, 0, 0, 0, t));
}

TEST(DateTimeTest, TimeStampsRoundTrip) {
    struct {
        double Value;
        // Date is the whole day plus 693594, Time the fraction in milliseconds: -1.25 gives 693593
        // and 0.25 * 86400000 = 21600000.
        int32_t Date, Time;
    } cases[] = {{0, 693594, 0}, {36526.5, 730120, 43200000}, {-1.25, 693593, 21600000}, {-693593, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        const platform::TTimeStamp ts = platform::DateTimeToTimeStamp(c.Value);
        EXPECT_EQ(ts.Date, c.Date);
        EXPECT_EQ(ts.Time, c.Time);
        EXPECT_DOUBLE_EQ(platform::TimeStampToDateTime(ts), c.Value);
    }
}

}  // namespace
