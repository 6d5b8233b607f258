#include "reference_filter.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace contlapse::reference {

double jdn(std::int64_t year, std::int64_t month, std::int64_t day)
{
    if (month == 1 || month == 2) {
        year -= 1;
        month += 12;
    }
    const std::int64_t a = year / 100;
    const std::int64_t b = 2 - a + a / 4;
    const std::int64_t c = (year + 4716) * 1461 / 4;
    const std::int64_t e = (month + 1) * 306001 / 10000;
    return static_cast<double>(day + b + c + e) - 1524.5;  // exact: |days| < 2^42
}

double julian_date(int year, int month, int day, int hour, int minute, int second)
{
    return jdn(year, month, day) + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}

std::string filter_line(const std::string& line, double reference_jd)
{
    int yy = 0, mo = 0, dd = 0, hh = 0, mi = 0, ss = 0;
    char word[10] = {};
    const int fields = std::sscanf(line.c_str(), "%2d-%2d-%2d %2d:%2d:%2d %9s", &yy, &mo, &dd,
                                   &hh, &mi, &ss, word);
    if (fields != 7 || std::strncmp(word, "CONT", 4) != 0) return {};
    const double jd = julian_date(2000 + yy, mo, dd, hh, mi, ss);
    char offset[400];
    const int n = std::snprintf(offset, sizeof offset, "%lf", jd - reference_jd);
    std::string out(offset, static_cast<std::size_t>(n));
    out += ' ';
    out += line;
    out += '\n';
    return out;
}

std::string filter(std::string_view input, double reference_jd)
{
    // The loop as the straightforward program writes it: the stream is
    // tested before each read, so a read at the very end yields an empty
    // line, which is never a record.
    std::istringstream in{std::string(input)};
    std::string line;
    std::string out;
    while (in.good()) {
        std::getline(in, line);
        // Not at the end: the line ended in a line feed, and a CR before it
        // belongs to the line ending.
        if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
        // A byte order mark that opens the line is taken off it (see the
        // header).
        if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        out += filter_line(line, reference_jd);
    }
    return out;
}

}  // namespace contlapse::reference
