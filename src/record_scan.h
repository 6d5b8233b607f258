// Recognition of record lines: a timestamp "YY-MM-DD hh:mm:ss" followed by a
// word that begins with "CONT".
#pragma once

#include <string_view>

namespace contlapse {

struct RecordFields {
    int year2;  // two-digit year as written, [-9, 99]
    int month;  // [-9, 99], not checked against the calendar
    int day;
    int hour;
    int minute;
    int second;
};

// True when `line` is a record, with its fields in `fields`; on false,
// `fields` holds no meaningful value.
//
// The grammar is that of sscanf with "%2d-%2d-%2d %2d:%2d:%2d %s" in the C
// locale, followed by a test that the word's first four characters are
// "CONT": each number skips white space and takes an optional sign and digits,
// at most two characters in all; "-" and ":" follow a number directly; a blank
// matches any run of white space, also an empty one. Nothing past the first
// four characters of the word is looked at. A NUL byte matches nothing, so
// a line is judged as the C string up to its first NUL would be.
bool scan_record(std::string_view line, RecordFields& fields) noexcept;

}  // namespace contlapse
