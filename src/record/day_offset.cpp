// The slow paths of DayOffset: a new day, and offsets from the fields of a
// record. The usual record's fast path is inline in day_offset.h.
#include "day_offset.h"

#include <cmath>

#include "julian_date.h"

namespace contlapse {
namespace {

// Julian dates below this in magnitude give offsets from whole seconds (see
// format_day_offset). A record's day always does: its fields lie in
// [-9, 99], so it falls between the years 1990 and 2108, near JD 2.45e6.
constexpr double kWholeSecondsBelow = 1 << 22;

// floor(a / b) for b > 0.
constexpr int floor_divide(int a, int b) noexcept
{
    return a / b - (a % b < 0);
}

}  // namespace

constexpr DayOffset::SecondSteps DayOffset::second_steps() noexcept
{
    SecondSteps steps{};
    for (std::size_t back = 0; back < 2; ++back) {
        for (std::size_t b = 0; b < 9; ++b) {
            for (std::size_t s = 0; s < 100; ++s) {
                // 625 (R +- s) less 54 base
                const int v = 6 * static_cast<int>(b) + (back ? -625 : 625) * static_cast<int>(s);
                const bool tie = (v % 54 + 54) % 54 == 27;
                steps[back][b][s] = tie ? kTie : static_cast<std::int16_t>(floor_divide(v + 26, 54));
            }
        }
    }
    return steps;
}

constinit const DayOffset::SecondSteps DayOffset::kSecondSteps = second_steps();

DayOffset::DayOffset(double reference_jd) noexcept
    : reference_jd_(reference_jd), whole_seconds_(std::fabs(reference_jd) < kWholeSecondsBelow)
{
}

void DayOffset::use_day(const RecordFields& r) noexcept
{
    if (r.year2 == day_.year2 && r.month == day_.month && r.day == day_.day) return;
    Day d;
    d.year2 = r.year2;
    d.month = r.month;
    d.day = r.day;
    d.jdn = JDN(2000 + r.year2, r.month, r.day);
    if (whole_seconds_) {
        // Both Julian dates end in .5, so their difference is a whole number
        // of days, exact below 2^23.
        const auto days = static_cast<std::int64_t>(d.jdn - reference_jd_);
        d.seconds = days * 86400;
        d.forward = days >= 0;
        d.days_size = d.forward ? write_whole_days(false, static_cast<std::uint64_t>(days), d.days_text)
                                : write_whole_days(true, static_cast<std::uint64_t>(-days - 1), d.days_text);
    }
    day_ = d;
    minute_ = {};
}

double DayOffset::day_offset(const RecordFields& r) noexcept
{
    use_day(r);
    return with_time_of_day(day_.jdn, r.hour, r.minute, r.second) - reference_jd_;
}

// The exact offset is a whole number of seconds, S, and S / 86400 days is
// 625 S / 54 millionths of a day: never nearer than 1/54 millionth (1.85e-8
// days) to a point where the sixth decimal changes, unless it lies exactly
// on one (625 S mod 54 = 27). The double that day_offset() computes is off
// by at most four roundings of a value below 2^23, 4 * 2^-30 < 3.8e-9 days,
// when both Julian dates lie below 2^22 in magnitude. So, but for ties and
// S = 0 (where the double may be -0.0 or a rounding's crumb), rounding S
// itself gives the very digits that "%f" gives for the double; the tests
// check it against snprintf for every second of several days.
std::size_t DayOffset::format_day_offset(const RecordFields& r, char* out) noexcept
{
    use_day(r);
    if (whole_seconds_) {
        const std::int64_t seconds = day_.seconds + std::int64_t{r.hour} * 3600 + r.minute * 60 + r.second;
        if (seconds != 0) {
            if (const std::size_t n = format_seconds(seconds, out)) return n;
        }
    }
    return format_offset(day_offset(r), out);
}

void DayOffset::use_minute(const char* record) noexcept
{
    const int minute = UsualRecord::at(record).minute_seconds();
    // Seconds 0-99 of the minute must keep the time of day below a day,
    // and before the reference day, where it is counted back from the next
    // midnight, above 0: a whole day back is the previous day's text.
    if (minute + 99 >= 86400 || (minute == 0 && !day_.forward)) {
        minute_ = {};
        return;
    }
    const auto start = static_cast<std::uint32_t>(day_.forward ? minute : 86400 - minute);
    const std::uint32_t scaled = 625 * start;  // 54 base + 6 b, b below 9
    minute_.head = load_native64(record);
    minute_.tail = load_native64(record + 7);
    const std::uint32_t base = scaled / 54;
    const std::uint32_t back = day_.forward ? 0 : 2;
    minute_.thousands = &kPointTriples[4 * (base / 1000 + kPointTriplesBelowZero - back)];
    minute_.rest = &kCarryingTriples[4 * (base % 1000 + 1000 * back)];
    minute_.steps = kSecondSteps[day_.forward ? 0 : 1][scaled % 54 / 6].data();
}

std::size_t DayOffset::format_usual_slowly(const char* record, char* out) noexcept
{
    const UsualRecord usual = UsualRecord::at(record);
    if (usual.date == day_.usual_date) {
        if (!minute_.holds(record)) use_minute(record);
        if (minute_.holds(record)) {
            if (const int step = second_step(record + 15); step != kTie) return format_in_minute(step, out);
            // A tie between two millionths, in the cached day: the double's
            // own digits, as format_day_offset() writes them for a tie.
            return format_offset(day_offset(usual.fields()), out);
        }
    }
    return format_usual_by_fields(usual, out);
}

std::size_t DayOffset::format_usual_by_fields(const UsualRecord& usual, char* out) noexcept
{
    const RecordFields r = usual.fields();
    use_day(r);
    if (whole_seconds_) day_.usual_date = usual.date;
    return format_day_offset(r, out);
}

}  // namespace contlapse
