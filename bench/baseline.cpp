// The straightforward reading of the filter, kept as the yardstick for the
// benchmarks: std::getline, sscanf and printf, one line at a time.
//
// Usage: baseline <inputfile> <year> <month> <day>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "julian_date.h"

int main(int argc, char** argv)
{
    if (argc <= 4) {
        std::cerr << "Usage:" << std::endl
                  << "  baseline <inputfile> <year> <month> <day>" << std::endl;
        return 0;
    }
    int year = 0, month = 0, day = 0;
    std::sscanf(argv[2], "%d", &year);
    std::sscanf(argv[3], "%d", &month);
    std::sscanf(argv[4], "%d", &day);
    const double reference = contlapse::TOD(year, month, day, 0, 0, 0);
    std::ifstream in(argv[1]);
    if (!in) return 0;
    std::string line;
    int yy = 0, mo = 0, dd = 0, hh = 0, mi = 0, ss = 0;
    char word[10];
    while (in.good()) {
        std::getline(in, line);
        if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
        const int fields =
            std::sscanf(line.c_str(), "%2d-%2d-%2d %2d:%2d:%2d %9s", &yy, &mo, &dd, &hh, &mi, &ss, word);
        if (fields == 7 && std::strncmp(word, "CONT", 4) == 0) {
            const double jd = contlapse::TOD(2000 + yy, mo, dd, hh, mi, ss);
            std::printf("%lf %s\n", jd - reference, line.c_str());
        }
    }
    return 0;
}
