// The day offset of a record: its Julian date less the reference date's, as
// a double and as the text that printf's "%f" makes of it. DayOffset owns
// the reference date and the caches that make the offsets of a log cheap:
// logs run in time order, so a record nearly always shares its day, and
// often its minute, with the record before. Finding records and writing
// lines is not its business (record_filter.h).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "little_endian.h"
#include "offset_format.h"
#include "record_fields.h"
#include "usual_record.h"

namespace contlapse {

class DayOffset {
public:
    // Offsets from `reference_jd`, the Julian date of a midnight (it ends
    // in .5, as every JDN does).
    explicit DayOffset(double reference_jd) noexcept;

    // The record's Julian date less the reference: the very double that
    // TOD(2000 + year2, month, day, hour, minute, second) - reference_jd is.
    double day_offset(const RecordFields& record) noexcept;

    // That offset as "%f" writes it, to `out` (kOffsetBufferSize bytes);
    // returns the number of characters.
    std::size_t format_day_offset(const RecordFields& record, char* out) noexcept;

    // The same for the record in the usual form at `record` (its line's
    // first byte), from the cached day and minute where they settle it.
    // `out` (kOffsetBufferSize bytes) may be written a few bytes past the
    // text returned.
    std::size_t format_usual_offset(const char* record, char* out) noexcept;

private:
    // The day of the last record looked at, and what offsets on it share.
    // use_day() sets it, replacing it whole when the day changes;
    // format_usual_by_fields() adds usual_date.
    struct Day {
        // Which day; a year2 of INT_MIN, which no record has, before the
        // first record.
        int year2 = INT_MIN;
        int month = 0;
        int day = 0;
        double jdn = 0;  // JDN of that day
        // Only while whole_seconds_ holds, else left as they are here:
        // The day's midnight less the reference midnight, in seconds: a
        // whole number of days.
        std::int64_t seconds = 0;
        // seconds >= 0: an offset on this day counts on from its midnight
        // (D days after the reference day give D and a fraction); otherwise
        // it counts back from the next midnight (-(D - 1) and a fraction).
        bool forward = true;
        // Those whole days as text, for a time strictly inside the day: a
        // sign and at most seven digits, since fewer than 2^23 days lie
        // between the two midnights.
        char days_text[8] = {};
        std::size_t days_size = 0;
        // The day as bytes 0-7 of a usual record, set by
        // format_usual_by_fields() once a usual record of the day has come
        // through it, and only while whole_seconds_ holds; 0, which no usual
        // record has, until then. It opens the fast path.
        std::uint64_t usual_date = 0;
    };

    // A minute of the day, for usual records. use_minute() sets it, and
    // use_day() clears it when the day changes.
    struct Minute {
        // Bytes 0-7 and 7-14 of the minute's usual records, "yy-mm-dd" and
        // "d hh:mm:", as they lie in memory: one test of both words settles
        // the day and the minute. 0, which no usual record has (its bytes
        // are digits, blanks and signs), when there is none: the minute was
        // not yet set on this day, or use_minute() refused it.
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        // The millionths of the day that second s of the minute adds up to,
        // base + steps[s] (steps from kSecondSteps), or a tie when steps[s]
        // is kTie: counted from the day's midnight, or when the day is not
        // forward back from the next midnight, as the offset's text is.
        // The base is kept as thousands and a rest, each as the address of
        // its text (kPointTriples, kCarryingTriples): base / 1000 and
        // base % 1000, or where a step may be negative (a day not
        // forward), base / 1000 - 2 and base % 1000 + 2000, so that the
        // rest and a step stay at or above 0. They stay below 3001, and
        // the thousands with the rest's carry between 0 and 999.
        const char* thousands = nullptr;
        const char* rest = nullptr;
        const std::int16_t* steps = nullptr;

        bool holds(const char* record) const noexcept
        {
            return ((load_native64(record) ^ head) | (load_native64(record + 7) ^ tail)) == 0;
        }
    };

    // The millionths of its minute's start that second s adds: for the
    // seconds R of a minute's start (a multiple of 60, from the day's
    // midnight or to the next), 625 R = 54 base + 6 b, and second s of that
    // minute, R + s seconds forward or R - s back, is
    // floor((625 (R ± s) + 26) / 54) = base + kSecondSteps[back][b][s]
    // millionths, rounded to the nearest; kTie where 625 (R ± s) lies
    // exactly halfway between two millionths, which the double decides.
    // A multiplication and a division a record become one load.
    static constexpr std::int16_t kTie = INT16_MIN;
    using SecondSteps = std::array<std::array<std::array<std::int16_t, 100>, 9>, 2>;
    static constexpr SecondSteps second_steps() noexcept;
    static const SecondSteps kSecondSteps;

    // What second s of the cached minute (its two digits at `seconds`)
    // adds to the minute's base: kTie for a tie.
    int second_step(const char* seconds) const noexcept;
    // The offset of a second of the cached minute from its step, no tie:
    // the whole days are the day's text, and the decimals come from the
    // minute's base.
    std::size_t format_in_minute(int step, char* out) const noexcept;

    // Makes the record's day the cached one (a new day clears the minute).
    void use_day(const RecordFields& record) noexcept;
    // Makes the minute of the usual record at `record`, on the cached day,
    // the cached one, or clears the minute when one of its seconds 0-99
    // could reach the next midnight, or before the reference day the day's
    // own midnight.
    void use_minute(const char* record) noexcept;
    // format_usual_offset() for a record outside the cached minute (a new
    // minute of the cached day, which becomes the cached one, or another
    // day) or on a tie between two millionths, which the double decides.
    // Kept out of the record loop, as the path beneath it is: records of a
    // new minute are some one in forty in a dense log, ties one in 54.
    [[gnu::cold, gnu::noinline]] std::size_t format_usual_slowly(const char* record, char* out) noexcept;
    // format_usual_offset() for what the caches do not settle: a day whose
    // usual_date is not set (a new day, which becomes the cached one, or one
    // cached by a record not in the usual form; every day when whole_seconds_
    // does not hold), a minute that use_minute() refuses (from 23:59 on, and
    // the first minute of a day before the reference day). Works from the
    // fields, as for any record. Kept out of the
    // record loop, also where that inlines all it calls (flatten, the AVX2
    // loop): this path and the formatting beneath it would take the
    // registers of the loop's own variables.
    [[gnu::cold, gnu::noinline]] std::size_t format_usual_by_fields(const UsualRecord& record, char* out) noexcept;

    // Fixed by the reference date, set by the constructor alone.
    const double reference_jd_;
    // Whether offsets are written from whole seconds, which holds when the
    // reference lies within 2^22 days of JD 0 (see day_offset.cpp).
    const bool whole_seconds_;

    // Changed record by record.
    Day day_;
    Minute minute_;  // a minute of day_
};

inline int DayOffset::second_step(const char* seconds) const noexcept
{
    // Two digits, '0' (48) each at the least: the index is 10 * 48 + 48
    // past the second. Unsigned, as an address is, which a signed index
    // would have extended first.
    const std::size_t index = 10 * std::size_t{static_cast<unsigned char>(seconds[0])} +
                              static_cast<unsigned char>(seconds[1]) - 11 * '0';
    return minute_.steps[index];
}

inline std::size_t DayOffset::format_in_minute(int step, char* out) const noexcept
{
    const std::size_t days_size = day_.days_size;  // read before the stores, which may change it
    std::memcpy(out, day_.days_text, sizeof day_.days_text);
    // Address arithmetic in 64 bits, which the loads' own scaling does.
    const char* const rest = minute_.rest + std::ptrdiff_t{4} * step;
    const char* const thousands = minute_.thousands + std::size_t{4} * static_cast<unsigned char>(rest[3]);
    char* const decimals = out + days_size;
    std::memcpy(decimals, thousands, 4);
    std::memcpy(decimals + 4, rest, 4);  // its fourth byte past the text
    return days_size + 7;
}

// A usual record of the cached day, in the cached minute: one test of its
// first 15 bytes, one load for its second.
inline std::size_t DayOffset::format_usual_offset(const char* record, char* out) noexcept
{
    if (minute_.holds(record)) {
        if (const int step = second_step(record + 15); step != kTie) return format_in_minute(step, out);
    }
    return format_usual_slowly(record, out);
}

}  // namespace contlapse
