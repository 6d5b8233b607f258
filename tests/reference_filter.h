// The filter written the plain way, with the C library doing the work: the
// model that the program's own scanner and formatter are checked against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace contlapse::reference {

// Julian date of a date's midnight by the textbook's steps in exact 64-bit
// integer arithmetic rather than in floating point: integer division for
// each truncation toward zero, 365.25 as 1461 / 4 and 30.6001 as
// 306001 / 10000. Defined for every 32-bit year and day, and for months
// within ten thousand of the calendar's (beyond, the program's double
// product may round across a whole number where the exact one does not).
double jdn(std::int64_t year, std::int64_t month, std::int64_t day);

// jdn() plus hour / 24, minute / 1440 and second / 86400, added in that
// order in double, as the textbook adds them.
double julian_date(int year, int month, int day, int hour, int minute, int second);

// The output for `input` as a log: lines read with std::getline, a carriage
// return before a line feed dropped, each line scanned by sscanf with
// "%2d-%2d-%2d %2d:%2d:%2d %9s" (so up to its first NUL byte), and each
// record written as snprintf's "%lf", a blank, the whole line and a line feed.
//
// The one departure from that plain reading: a UTF-8 byte order mark
// (EF BB BF) that opens a line is taken off it before it is scanned and
// written, the first line's as any other's, one mark a line (a second right
// after it stays, and the line is no record). Read plainly, a line with a
// mark at its start would be no record; but files saved by Windows editors
// open with one, and `cat` of several puts it at the start of a line inside
// the input, whose record would be lost.
std::string filter(std::string_view input, double reference_jd);

// The same for one line already split off.
std::string filter_line(const std::string& line, double reference_jd);

}  // namespace contlapse::reference
