// Writes a synthetic log to standard output: lines "YY-MM-DD hh:mm:ss WORD
// rest" of 20 to 60 bytes, timestamps rising by 0 to 3 seconds a line, and a
// given fraction of the lines records (their word begins with "CONT").
//
// Usage: gen_log MEGABYTES RECORD_FRACTION [SEED]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_log MEGABYTES RECORD_FRACTION [SEED]\n");
        return 2;
    }
    const double bytes = std::atof(argv[1]) * 1e6;
    const double fraction = std::atof(argv[2]);
    std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char* records[] = {"CONT", "CONTROL", "CONTINUE", "CONTX"};
    const char* others[] = {"STAT", "WARN", "INFO", "BOOT", "CON", "cont"};
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 =.,:";

    long long t = 0;  // seconds since the first day
    int y = 12, mo = 11, d = 13;  // months of 28 days keep the calendar simple
    std::string line;
    double written = 0;
    while (written < bytes) {
        const long long previous_day = t / 86400;
        t += static_cast<long long>(rng() % 4);
        const long long sec_of_day = t % 86400;
        if (t / 86400 != previous_day) {
            if (++d > 28) {
                d = 1;
                if (++mo > 12) {
                    mo = 1;
                    ++y;
                }
            }
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %02lld:%02lld:%02lld ", y % 100, mo, d,
                      sec_of_day / 3600, sec_of_day / 60 % 60, sec_of_day % 60);
        line = stamp;
        line += unit(rng) < fraction ? records[rng() % 4] : others[rng() % 6];
        const std::size_t length = 20 + rng() % 41;
        if (line.size() < length) line += ' ';
        while (line.size() < length) line += alphabet[rng() % (sizeof alphabet - 1)];
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        written += static_cast<double>(line.size());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
