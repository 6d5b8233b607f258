// The day offset of a record: its Julian date less the reference date's, as
// a double and as the text that printf's "%f" makes of it. DayOffset owns
// the reference date and the caches that make the offsets of a log cheap:
// logs run in time order, so a record nearly always shares its day, and
// often its minute, with the record before. Finding records and writing
// lines is not its business (record_filter.h).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

    // The same for a record in the usual form, from the cached day and
    // minute where they settle it. `out` (kOffsetBufferSize bytes) may be
    // written a few bytes past the text returned.
    std::size_t format_usual_offset(const UsualRecord& record, char* out) noexcept;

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
        // UsualRecord::minute() of the minute; 0, which no usual record has,
        // when there is none: the minute was not yet set on this day, or
        // use_minute() refused it.
        std::uint64_t key = 0;
        // Seconds from the day's midnight to the minute, or when the day is
        // not forward from the minute to the next midnight.
        std::uint32_t rest = 0;
        // What each second of the minute adds to `rest`: 1 on a forward day,
        // else -1 (modulo 2^32, so that the addition subtracts). A choice
        // on Day::forward for every record instead costs three instructions
        // a record, 2% of the whole program on a log of records.
        std::uint32_t per_second = 1;
    };

    // Makes the record's day the cached one (a new day clears the minute).
    void use_day(const RecordFields& record) noexcept;
    // Makes the usual record's minute of the cached day the cached one, or
    // clears the minute when one of its seconds 0-99 could reach the next
    // midnight, or before the reference day the day's own midnight.
    void use_minute(const UsualRecord& record) noexcept;
    // format_usual_offset() for what the caches do not settle: a day whose
    // usual_date is not set (a new day, which becomes the cached one, or one
    // cached by a record not in the usual form; every day when whole_seconds_
    // does not hold), a minute that use_minute() refuses (from 23:59 on, and
    // the first minute of a day before the reference day), a tie between two
    // millionths. Works from the fields, as for any record. Kept out of the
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

inline void DayOffset::use_minute(const UsualRecord& usual) noexcept
{
    const auto minute = static_cast<std::uint32_t>(usual.minute_seconds());
    // Seconds 0-99 of the minute must keep the time of day below a day,
    // and before the reference day, where it is counted back from the next
    // midnight, above 0: a whole day back is the previous day's text.
    if (minute + 99 >= 86400 || (minute == 0 && !day_.forward)) {
        minute_ = {};
        return;
    }
    minute_ = day_.forward ? Minute{usual.minute(), minute, 1} : Minute{usual.minute(), 86400 - minute, ~std::uint32_t{0}};
}

// A usual record of the cached day, in a minute that the cache holds: the
// whole days are the day's text, and the decimals come from the seconds
// since the day's midnight (or to the next), which lie strictly between 0
// and a day.
inline std::size_t DayOffset::format_usual_offset(const UsualRecord& usual, char* out) noexcept
{
    if (usual.date == day_.usual_date) {
        if (usual.minute() != minute_.key) use_minute(usual);
        // A minute that use_minute() refused leaves a key of 0, which
        // matches no usual record.
        if (usual.minute() == minute_.key) {
            const auto second = static_cast<std::uint32_t>(usual.second());
            const std::uint32_t rest = minute_.rest + second * minute_.per_second;
            std::uint32_t millionths = 0;
            if (day_millionths(rest, millionths)) {
                std::memcpy(out, day_.days_text, sizeof day_.days_text);
                return day_.days_size + write_decimals(millionths, out + day_.days_size);
            }
        }
    }
    return format_usual_by_fields(usual, out);
}

}  // namespace contlapse
