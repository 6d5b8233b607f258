// The textbook's Julian date steps, in 64-bit integers where their
// products outgrow int; see julian_date.h.
#include "julian_date.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace contlapse {

double JDN(int year, int month, int day) noexcept
{
    // 64-bit intermediates: with a 32-bit year or month the products below
    // reach about 8e11, past the range of int. Casting a double to an
    // integer truncates toward zero, as the algorithm requires.
    std::int64_t y = year;
    std::int64_t m = month;
    if (m == 1 || m == 2) {  // January and February close the previous year
        y -= 1;
        m += 12;
    }
    const auto a = static_cast<std::int64_t>(static_cast<double>(y) / 100.0);  // century
    const auto b = 2 - a + static_cast<std::int64_t>(static_cast<double>(a) / 4.0);  // Gregorian correction
    // The year product is exact (|y + 4716| < 2^33 and 365.25 has two
    // fraction bits); the month product rounds exactly as it does wherever
    // the month fits an int, since both are computed in double.
    const auto c = static_cast<std::int64_t>((static_cast<double>(y) + 4716.0) * 365.25);
    const auto e = static_cast<std::int64_t>((static_cast<double>(m) + 1.0) * 30.6001);
    const std::int64_t days = day + b + c + e;  // |days| < 2^41
    return static_cast<double>(days) - 1524.5;
}

double TOD(int year, int month, int day, int hour, int minute, int second) noexcept
{
    return with_time_of_day(JDN(year, month, day), hour, minute, second);
}

bool is_calendar_date(int year, int month, int day) noexcept
{
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= kDays[month - 1] + (month == 2 && leap);
}

std::optional<CalendarDate> calendar_date(double jdn) noexcept
{
    // Days since 1970-01-01 to the civil date, in eras of 400 years
    // (146,097 days) that begin on March 1, so that a leap day ends a year.
    // All in 64-bit integers, exact for any |jdn| below 2^53.
    if (!(std::fabs(jdn) < 0x1p53)) return std::nullopt;
    const std::int64_t z = static_cast<std::int64_t>(std::floor(jdn + 0.5)) - 2440588 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;  // [0, 146096]
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 for March
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2);
    if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max()) return std::nullopt;
    const CalendarDate date{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
    // JDN's textbook steps truncate where a floor would be due for some
    // years before 0: there the two calendars part, and no date is given.
    if (JDN(date.year, date.month, date.day) != jdn) return std::nullopt;
    return date;
}

}  // namespace contlapse
