// The textbook's Julian date steps, in 64-bit integers where their
// products outgrow int; see julian_date.h.
#include "julian_date.h"

#include <cstdint>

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

}  // namespace contlapse
