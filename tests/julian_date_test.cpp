#include "julian_date.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <vector>

#include "reference_filter.h"

namespace contlapse {

// For GoogleTest's messages (found where CalendarDate is declared).
static void PrintTo(const CalendarDate& date, std::ostream* out)
{
    *out << date.year << '-' << date.month << '-' << date.day;
}

namespace {

struct Anchor {
    int year, month, day;
    double jd;
};

TEST(JulianDate, PublishedAnchors)
{
    const Anchor anchors[] = {
        {2000, 1, 1, 2451544.5},   {1957, 10, 4, 2436115.5}, {2012, 11, 13, 2456244.5},
        {1999, 12, 31, 2451543.5}, {2000, 2, 29, 2451603.5}, {2000, 3, 1, 2451604.5},
        {1900, 2, 28, 2415078.5},  {1900, 3, 1, 2415079.5},  {2001, 1, 32, 2451941.5},
        {2001, 2, 1, 2451941.5},   {1858, 11, 17, 2400000.5}, {1582, 10, 15, 2299160.5},
    };
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(testing::Message() << a.year << '-' << a.month << '-' << a.day);
        EXPECT_EQ(JDN(a.year, a.month, a.day), a.jd);
    }
}

TEST(JulianDate, TimeOfDay)
{
    EXPECT_EQ(TOD(2000, 1, 1, 12, 0, 0), 2451545.0);
    EXPECT_EQ(TOD(2012, 11, 13, 0, 0, 0), JDN(2012, 11, 13));
    EXPECT_EQ(JDN(2013, 1, 1) - JDN(2012, 1, 1), 366.0);
    char text[32];
    std::snprintf(text, sizeof text, "%f", TOD(2012, 11, 13, 22, 24, 21) - JDN(2012, 11, 13));
    EXPECT_STREQ(text, "0.933576");
    // Out-of-range fields are not refused; they run on.
    EXPECT_EQ(TOD(2012, 11, 13, 25, 0, 0), TOD(2012, 11, 14, 1, 0, 0));
    EXPECT_EQ(JDN(2012, 13, 1), JDN(2013, 1, 1));
}

// Every day from 1600 to 2400 against the civil day count of <chrono>: the
// Julian date of a midnight is 2440587.5 plus the days since 1970-01-01.
TEST(JulianDate, AgreesWithCivilCalendarOverCenturies)
{
    using namespace std::chrono;
    const sys_days first = year{1600} / January / 1;
    const sys_days last = year{2400} / December / 31;
    double previous = JDN(1599, 12, 31);
    for (sys_days d = first; d <= last; d += days{1}) {
        const year_month_day ymd{d};
        const int y = int{ymd.year()};
        const auto m = static_cast<int>(unsigned{ymd.month()});
        const auto dd = static_cast<int>(unsigned{ymd.day()});
        const double jd = JDN(y, m, dd);
        const double expected = static_cast<double>(d.time_since_epoch().count()) + 2440587.5;
        ASSERT_EQ(jd, expected) << y << '-' << m << '-' << dd;
        ASSERT_EQ(jd - previous, 1.0) << y << '-' << m << '-' << dd;
        previous = jd;
    }
}

// The tests of the filter take their Julian dates from the model's exact
// integer arithmetic, not from JDN and TOD: here, once, the two agree, for
// years over the whole range of int (the program's reference dates) and
// months and days in and out of the calendar.
TEST(JulianDate, AgreesWithTheModelsExactIntegerArithmetic)
{
    std::vector<int> years = {INT_MIN, INT_MIN + 1, -4717, -4716, -4715, -1, 0, 1, INT_MAX - 1, INT_MAX};
    for (std::int64_t y = INT_MIN; y <= INT_MAX; y += 999'983) years.push_back(static_cast<int>(y));
    for (int y = -5000; y <= 10000; y += 7) years.push_back(y);
    for (int y : years) {
        for (int m = -20; m <= 30; ++m) {
            for (int d : {INT_MIN, -40, -1, 0, 1, 15, 31, 99, INT_MAX}) {
                ASSERT_EQ(JDN(y, m, d), reference::jdn(y, m, d)) << y << ' ' << m << ' ' << d;
            }
        }
        for (int h : {0, 6, 23, 25, 99}) {
            ASSERT_EQ(TOD(y, 3, 1, h, 59, 59), reference::julian_date(y, 3, 1, h, 59, 59)) << y << ' ' << h;
        }
    }
}

// The arithmetic is defined for every int (checked by the sanitizer build);
// the results stay finite, ordered and on the half day.
TEST(JulianDate, ExtremeArgumentsStayDefined)
{
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 2, 12, 13, INT_MAX - 1, INT_MAX};
    for (int y : extremes) {
        for (int m : extremes) {
            for (int d : extremes) {
                const double jd = TOD(y, m, d, INT_MAX, INT_MIN, INT_MAX);
                ASSERT_TRUE(std::isfinite(jd));
                const double midnight = JDN(y, m, d);
                ASSERT_EQ(midnight - std::floor(midnight), 0.5) << y << ' ' << m << ' ' << d;
            }
        }
    }
    EXPECT_LT(JDN(INT_MIN, 6, 1), JDN(0, 6, 1));
    EXPECT_GT(JDN(INT_MAX, 6, 1), JDN(0, 6, 1));
}

// The calendar test against <chrono>'s, for months and days in and out of
// range and years around every kind of leap rule.
TEST(CalendarDate, KnowsTheDaysOfTheCalendar)
{
    using namespace std::chrono;
    for (int y : {-400, -100, -1, 0, 1, 1900, 1999, 2000, 2011, 2012, 2100, 2400, 9999}) {
        for (int m = -1; m <= 14; ++m) {
            for (int d = -1; d <= 33; ++d) {
                const bool in_calendar = m >= 1 && d >= 1 &&
                                         year_month_day{year{y}, month{static_cast<unsigned>(m)},
                                                        day{static_cast<unsigned>(d)}}
                                             .ok();
                ASSERT_EQ(is_calendar_date(y, m, d), in_calendar) << y << '-' << m << '-' << d;
            }
        }
    }
}

// Every fourth day over four millennia comes back as it went in; dates out
// of the calendar come back as the day JDN runs them on to.
TEST(CalendarDate, InvertsJdn)
{
    using namespace std::chrono;
    for (sys_days d = year{1} / January / 1; d <= sys_days{year{4000} / December / 31}; d += days{4}) {
        const year_month_day ymd{d};
        const CalendarDate date{int{ymd.year()}, static_cast<int>(unsigned{ymd.month()}),
                                static_cast<int>(unsigned{ymd.day()})};
        ASSERT_EQ(calendar_date(JDN(date.year, date.month, date.day)), date) << date.year << '-' << date.month;
    }
    struct Case {
        int year, month, day;
        CalendarDate runs_to;
    };
    const Case cases[] = {
        {2012, 2, 30, {2012, 3, 1}},   {2011, 2, 29, {2011, 3, 1}},  {2012, 13, 40, {2013, 2, 9}},
        {2012, 11, 0, {2012, 10, 31}}, {2012, 1, 32, {2012, 2, 1}},  {2012, 12, 32, {2013, 1, 1}},
        {2012, 11, 2012, {2018, 5, 5}}, {2012, 4, 31, {2012, 5, 1}}, {1900, 2, 29, {1900, 3, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calendar_date(JDN(c.year, c.month, c.day)), c.runs_to) << c.year << '-' << c.month << '-' << c.day;
    }
    // Months far out of the calendar run to some day of it.
    for (int m : {-20, 0, 15, 40}) {
        const std::optional<CalendarDate> date = calendar_date(JDN(2012, m, 10));
        ASSERT_TRUE(date.has_value()) << m;
        EXPECT_TRUE(is_calendar_date(date->year, date->month, date->day)) << m;
        EXPECT_EQ(JDN(date->year, date->month, date->day), JDN(2012, m, 10)) << m;
    }
}

TEST(CalendarDate, NoDateBeyondTheYearsOfInt)
{
    EXPECT_EQ(calendar_date(JDN(INT_MAX, 12, 31)), (CalendarDate{INT_MAX, 12, 31}));
    EXPECT_EQ(calendar_date(JDN(INT_MAX, 12, 32)), std::nullopt);
    EXPECT_EQ(calendar_date(JDN(INT_MAX, INT_MAX, INT_MAX)), std::nullopt);
    EXPECT_EQ(calendar_date(0.25), std::nullopt);  // not a midnight
}

}  // namespace
}  // namespace contlapse
