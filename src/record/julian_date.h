// Gregorian calendar dates as Julian dates: a continuous count of days in
// which a date's midnight ends in .5 and its noon is a whole number
// (2000-01-01 12:00 is 2451545.0). The difference of two Julian dates is the
// time between them in days.
#pragma once

#include <optional>

namespace contlapse {

// Julian date of midnight at the start of the Gregorian date year-month-day.
// Implements no validity checking: a month of 13 or a day of 32 runs on into
// the following month or year. Every 32-bit input is defined and the result
// is exact (its magnitude stays below 2^42).
double JDN(int year, int month, int day) noexcept;

// JDN(year, month, day) plus the time of day as a fraction of a day, added
// hour, minute, second in that order. TOD(y, m, d, 0, 0, 0) == JDN(y, m, d).
double TOD(int year, int month, int day, int hour, int minute, int second) noexcept;

// The sum TOD makes on a midnight `jdn` that the caller already has: the
// very same double, for callers that keep a day's JDN.
inline double with_time_of_day(double jdn, int hour, int minute, int second) noexcept
{
    return jdn + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}

struct CalendarDate {
    int year;
    int month;
    int day;
    bool operator==(const CalendarDate&) const = default;
};

// Whether year-month-day is a day of the Gregorian calendar: a month of 1 to
// 12 and a day of that month (February 29 in leap years only).
bool is_calendar_date(int year, int month, int day) noexcept;

// The Gregorian date whose midnight is the Julian date `jdn` (a whole number
// and a half), for JDN's results: the date JDN(year, month, day) runs on to
// when the month or the day lies outside the calendar. Empty when no date
// with a year in the range of int has that midnight.
std::optional<CalendarDate> calendar_date(double jdn) noexcept;

}  // namespace contlapse
