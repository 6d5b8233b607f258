// DayOffset against the model: the double as the textbook sums it, and the
// text as snprintf writes that double, whatever path the caches take.
#include "day_offset.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "reference_filter.h"

namespace contlapse {
namespace {

// The offset from the cached day is the textbook's sum, bit for bit, for
// every field value a record can carry, as the dates come and go.
TEST(DayOffset, IsTheJulianDateLessTheReference)
{
    const double ref = reference::jdn(2012, 11, 13);
    DayOffset offset(ref);
    const RecordFields days[] = {{12, 11, 13, 0, 0, 0}, {-9, -9, -9, 0, 0, 0}, {99, 99, 99, 0, 0, 0},
                                 {12, 11, 13, 0, 0, 0}, {0, 2, 29, 0, 0, 0},   {12, 11, 14, 0, 0, 0}};
    for (RecordFields r : days) {
        for (r.hour = -9; r.hour <= 99; ++r.hour) {
            for (r.minute = -9; r.minute <= 99; ++r.minute) {
                for (r.second = -9; r.second <= 99; ++r.second) {
                    const double expected =
                        reference::julian_date(2000 + r.year2, r.month, r.day, r.hour, r.minute, r.second) - ref;
                    ASSERT_EQ(offset.day_offset(r), expected)
                        << r.year2 << '-' << r.month << '-' << r.day << ' ' << r.hour << ':'
                        << r.minute << ':' << r.second;
                }
            }
        }
    }
}

std::string printf_offset(double offset)
{
    char text[400];
    const int n = std::snprintf(text, sizeof text, "%f", offset);
    return std::string(text, static_cast<std::size_t>(n));
}

// The offset text is built from whole seconds where that gives the same
// digits: checked against snprintf of the Julian date less the reference
// for every second of several days and references (ties such as 01:46:39,
// 0.0740625 days, among them; the last day of whole seconds, 6771-07-07,
// and the first day after; references 136 to 272 years before the
// records), and for every field value a record can hold on
// some.
TEST(DayOffset, TextIsPrintfOfTheDouble)
{
    struct Day {
        int year2, month, day;
    };
    const int references[][3] = {{2012, 11, 13}, {1999, 12, 31}, {2099, 12, 31}, {2000, 2, 29},
                                 {1957, 10, 4},  {9999, 12, 31}, {6771, 7, 7},   {6771, 7, 8},
                                 // 2^32 to 2^33 seconds from the records
                                 {1800, 1, 1},   {1870, 6, 15}};
    const Day days[] = {{12, 11, 13}, {12, 11, 14}, {0, 1, 1}, {99, 12, 31}};
    char text[kOffsetBufferSize];
    const auto check = [&text](DayOffset& offsets, double ref, const RecordFields& r) {
        const std::size_t n = offsets.format_day_offset(r, text);
        const double offset = reference::julian_date(2000 + r.year2, r.month, r.day, r.hour, r.minute, r.second) - ref;
        ASSERT_EQ(std::string(text, n), printf_offset(offset))
            << r.year2 << '-' << r.month << '-' << r.day << ' ' << r.hour << ':' << r.minute << ':'
            << r.second;
    };
    for (const auto& ymd : references) {
        const double ref = reference::jdn(ymd[0], ymd[1], ymd[2]);
        DayOffset offset(ref);
        for (const Day& d : days) {
            SCOPED_TRACE(testing::Message() << "reference " << ymd[0] << '-' << ymd[1] << '-' << ymd[2]);
            RecordFields r{d.year2, d.month, d.day, 0, 0, 0};
            for (r.hour = 0; r.hour < 24; ++r.hour) {
                for (r.minute = 0; r.minute < 60; ++r.minute) {
                    for (r.second = 0; r.second < 60; ++r.second) ASSERT_NO_FATAL_FAILURE(check(offset, ref, r));
                }
            }
        }
    }
    const Day odd_days[] = {{12, 11, 13}, {-9, -9, -9}, {99, 99, 99}};
    for (const Day& d : odd_days) {
        const double ref = reference::jdn(2012, 11, 13);
        DayOffset offset(ref);
        RecordFields r{d.year2, d.month, d.day, 0, 0, 0};
        for (r.hour = -9; r.hour <= 99; ++r.hour) {
            for (r.minute = -9; r.minute <= 99; ++r.minute) {
                for (r.second = -9; r.second <= 99; ++r.second) ASSERT_NO_FATAL_FAILURE(check(offset, ref, r));
            }
        }
    }
}

}  // namespace
}  // namespace contlapse
