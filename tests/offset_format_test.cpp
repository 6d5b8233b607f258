#include "offset_format.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace contlapse {
namespace {

std::string ours(double v)
{
    char buf[kOffsetBufferSize];
    return std::string(buf, format_offset(v, buf));
}

std::string theirs(double v)
{
    char buf[kOffsetBufferSize];
    const int n = std::snprintf(buf, sizeof buf, "%f", v);
    return std::string(buf, static_cast<std::size_t>(n));
}

TEST(OffsetFormat, KnownValues)
{
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {0.0, "0.000000"},
        {-0.0, "-0.000000"},
        {1.5, "1.500000"},
        {-0.75, "-0.750000"},
        {60.0, "60.000000"},
        {0.0078125, "0.007812"},    // exact tie: to even, down
        {0.0234375, "0.023438"},    // exact tie: to even, up
        {-0.0078125, "-0.007812"},
        {-1e-9, "-0.000000"},       // negative that rounds to zero keeps its sign
        {4.9999999e-7, "0.000000"},
        {5.0000001e-7, "0.000001"},
        {0.9999994999, "0.999999"},
        {0.9999995, "1.000000"},    // the double lies just above the tie, and carries
        {std::numeric_limits<double>::denorm_min(), "0.000000"},
        {1e15, "1000000000000000.000000"},
        {9007199254740993.0, "9007199254740992.000000"},
        {1e30, "1000000000000000019884624838656.000000"},
        {-1e300, theirs(-1e300)},   // beyond 128 bits the C library writes it
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        EXPECT_EQ(ours(c.value), c.text);
        EXPECT_EQ(ours(c.value), theirs(c.value));
    }
    EXPECT_EQ(ours(std::nan("")), theirs(std::nan("")));
    // Every count of digits: each power of ten a double holds exactly, and
    // the double just below it.
    double power = 1;
    for (int digits = 1; digits <= 23; ++digits, power *= 10) {
        for (double v : {power, std::nextafter(power, 0.0), -power}) {
            EXPECT_EQ(ours(v), theirs(v)) << std::hexfloat << v;
        }
    }
}

// Differential against snprintf over the values the program produces (day
// offsets from whole seconds, up to billions of years) and over raw bit
// patterns, whose exponents reach every branch.
TEST(OffsetFormat, AgreesWithSnprintf)
{
    std::mt19937_64 rng(20121113);
    std::uniform_int_distribution<long long> seconds(-86400LL * 366 * 200, 86400LL * 366 * 200);
    std::uniform_real_distribution<double> wide(-1e13, 1e13);
    std::uniform_int_distribution<int> exponent(-80, 110);
    for (int i = 0; i < 200000; ++i) {
        const double values[] = {
            static_cast<double>(seconds(rng)) / 86400.0,
            2456244.5 + static_cast<double>(seconds(rng)) / 86400.0 - 2456244.5,
            wide(rng),
            std::ldexp(static_cast<double>(rng() >> 11), exponent(rng) - 53),
            std::bit_cast<double>(rng()),
            (static_cast<double>(rng() % 2000001) - 1000000.0) / 1e6 + 0.0000005,
        };
        for (double v : values) {
            ASSERT_EQ(ours(v), theirs(v)) << std::hexfloat << v;
        }
    }
}

// Whole seconds as days, against the exact quotient in integers: every
// second of three days either side of zero, the ends of the day-count range,
// and values far out. Halfway quotients (625 s mod 54 = 27) write nothing.
TEST(OffsetFormat, SecondsAreRoundedToTheNearestMillionth)
{
    const auto exact = [](long long seconds) -> std::string {
        const unsigned long long magnitude =
            seconds < 0 ? 0 - static_cast<unsigned long long>(seconds) : static_cast<unsigned long long>(seconds);
        const unsigned long long days = magnitude / 86400;
        const unsigned long long scaled = magnitude % 86400 * 1000000;  // millionths times 86400
        if (scaled % 86400 == 43200) return "";  // halfway
        const unsigned long long millionths = scaled / 86400 + (scaled % 86400 > 43200);
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%s%llu.%06llu", seconds < 0 ? "-" : "", days, millionths);
        return std::string(text, static_cast<std::size_t>(n));
    };
    std::vector<long long> values;
    for (long long s = -3 * 86400; s <= 3 * 86400; ++s) values.push_back(s);
    // Either side of the ends of the narrow quotient by a day (2^32 s,
    // some 136 years), and of where its product would pass 64 bits
    // (5,662,310,400 s), as a reference date some 180 to 270 years from its
    // records gives.
    for (long long edge : {1LL << 32, 5662310400LL, 1LL << 33}) {
        for (long long s = edge - 100000; s <= edge + 100000; s += 7) {
            values.push_back(s);
            values.push_back(-s);
        }
    }
    for (long long s : {99LL * 86400 + 86399, 100LL * 86400, 4194304LL * 86400 + 86399, 1LL << 40,
                        -(1LL << 40) - 27, std::numeric_limits<long long>::max(),
                        std::numeric_limits<long long>::min() + 1}) {
        values.push_back(s);
    }
    char text[kOffsetBufferSize];
    for (long long s : values) {
        ASSERT_EQ(std::string(text, format_seconds(s, text)), exact(s)) << s << " seconds";
    }
    // The pieces: every second of a day as millionths, and every six digits.
    for (std::uint32_t rest = 0; rest < 86400; ++rest) {
        std::uint32_t millionths = 0;
        const bool decided = day_millionths(rest, millionths);
        ASSERT_EQ(decided, !exact(rest).empty()) << rest;
        if (decided) {
            ASSERT_EQ(millionths, std::stoul(exact(rest).substr(2))) << rest;  // "0.dddddd"
        }
    }
    for (std::uint32_t m = 0; m < 1000000; ++m) {
        char six[16];
        std::snprintf(six, sizeof six, ".%06u", static_cast<unsigned>(m));
        ASSERT_EQ(write_decimals(m, text), 7u);
        ASSERT_EQ(std::string(text, 7), six);
    }
}

}  // namespace
}  // namespace contlapse
