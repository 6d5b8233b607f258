// The filter written the plain way, with the C library doing the work: the
// model that the program's own scanner and formatter are checked against.
#pragma once

#include <string>
#include <string_view>

namespace contlapse::reference {

// Julian date of a date's midnight, on 32-bit ints as the textbook writes it.
// Defined only where nothing overflows (years within a few thousand of now).
double jdn(int year, int month, int day);

// The output for `input` as a log: lines read with std::getline, a carriage
// return before a line feed dropped, each line scanned by sscanf with
// "%2d-%2d-%2d %2d:%2d:%2d %9s" (so up to its first NUL byte), and each
// record written as snprintf's "%lf", a blank, the whole line and a line feed.
std::string filter(std::string_view input, double reference_jd);

// The same for one line already split off.
std::string filter_line(const std::string& line, double reference_jd);

}  // namespace contlapse::reference
