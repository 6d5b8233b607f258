#include <gtest/gtest.h>
#include <random>
#include <string>

#include "contlapse.h"
#include "julian_date.h"
#include "reference_filter.h"
#include "test_support.h"

namespace contlapse {
namespace {

using contlapse::test_support::program_filter;

struct Example {
    int year, month, day;
    std::string_view input;
    std::string_view output;  // empty: not a record
};

TEST(Filter, WorkedExamples)
{
    const Example examples[] = {
        {2012, 11, 13, "12-11-13 22:24:21 CONT", "0.933576 12-11-13 22:24:21 CONT\n"},
        {2012, 11, 13, "12-11-14 12:00:00 CONT", "1.500000 12-11-14 12:00:00 CONT\n"},
        {2012, 11, 14, "12-11-13 06:00:00 CONTROL 7", "-0.750000 12-11-13 06:00:00 CONTROL 7\n"},
        {2012, 1, 1, "12-01-01 00:00:00 CONT", "0.000000 12-01-01 00:00:00 CONT\n"},
        {2012, 1, 1, "12-03-01 00:00:00 CONT", "60.000000 12-03-01 00:00:00 CONT\n"},
        {2012, 11, 13, "12-1-5 3:04:05 CONT", "-312.872164 12-1-5 3:04:05 CONT\n"},
        {2012, 11, 13, "12-11-13 25:00:00 CONT", "1.041667 12-11-13 25:00:00 CONT\n"},
        {2012, 11, 13, "  12-11-13 12:00:00 CONT x", "0.500000   12-11-13 12:00:00 CONT x\n"},
        {2099, 1, 1, "99-01-01 06:00:00 CONT", "0.250000 99-01-01 06:00:00 CONT\n"},
        {2012, 11, 13, "12-11-13 22:24:21 cont", ""},
        {2012, 11, 13, "12-11-13 22:24:21 CON", ""},
        {2012, 11, 13, "12-11-13 22:24:21", ""},
        {2012, 11, 13, "2012-11-13 22:24:21 CONT", ""},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(testing::Message() << e.input);
        const double ref = TOD(e.year, e.month, e.day, 0, 0, 0);
        EXPECT_EQ(program_filter(e.input, ref), e.output);
        EXPECT_EQ(program_filter(std::string(e.input) + "\r\n", ref), e.output);
    }
}

TEST(Filter, LinesKeepOrderEndingsAndBytes)
{
    using namespace std::string_literals;
    const double ref = JDN(2012, 11, 13);
    struct Case {
        std::string input, output;
    };
    const Case cases[] = {
        {"", ""},
        {"\n\n\r\n", ""},
        {"12-11-14 00:00:00 CONT b\n12-11-13 00:00:00 CONT a\n12-11-14 00:00:00 CONT b\n",
         "1.000000 12-11-14 00:00:00 CONT b\n0.000000 12-11-13 00:00:00 CONT a\n"
         "1.000000 12-11-14 00:00:00 CONT b\n"},
        {"noise\n12-11-13 00:00:00 CONT last", "0.000000 12-11-13 00:00:00 CONT last\n"},
        {"12-11-13 00:00:00 CONT\r\r\n", "0.000000 12-11-13 00:00:00 CONT\r\n"},
        {"12-11-13 00:00:00 CONT\r", "0.000000 12-11-13 00:00:00 CONT\r\n"},  // no LF: CR stays
        {"12-11-13 00:00:00 CONT a\0b\xFF\n"s, "0.000000 12-11-13 00:00:00 CONT a\0b\xFF\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input);
        EXPECT_EQ(program_filter(c.input, ref), c.output);
    }
}

TEST(Filter, LongLinesCrossEveryBuffer)
{
    const double ref = JDN(2012, 11, 13);
    const std::string tail(5 << 20, 'x');  // larger than any buffer
    const std::string record = "12-11-13 12:00:00 CONT " + tail;
    const std::string input = "12-11-13 00:00:00 " + tail + "\n" + record + "\n" + record;
    const std::string expected = "0.500000 " + record + "\n0.500000 " + record + "\n";
    EXPECT_EQ(program_filter(input, ref), expected);
    EXPECT_EQ(program_filter(input, ref, 1024, 100), expected);
}

// An output buffer smaller than one output line, even smaller than an
// offset, still gets every byte, in order.
TEST(Filter, TinyBuffersLoseNothing)
{
    const double ref = JDN(2012, 11, 13);
    const std::string input = "12-11-13 12:00:00 CONT a\nnoise\n12-11-13 18:00:00 CONTROL " +
                              std::string(500, 'y') + "\n12-11-14 00:00:00 CONT";
    const std::string expected = reference::filter(input, ref);
    for (std::size_t capacity : {1u, 2u, 9u, 64u, 330u, 331u, 400u, 900u}) {
        for (std::size_t block : {1u, 5u, 64u, 65u}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", block " << block);
            EXPECT_EQ(program_filter(input, ref, capacity, block), expected);
        }
    }
}

// Lines near the record grammar, built from pieces that each test one rule:
// white space of every kind, signs, fields of zero to three digits, wrong
// separators, words near "CONT", CR, NUL and bytes above 0x7F.
class NearMissLines {
public:
    explicit NearMissLines(std::uint64_t seed) : rng_(seed) {}

    std::string line()
    {
        using namespace std::string_view_literals;
        std::string s;
        maybe_space(s);
        number(s);
        s += pick({"-", "-", "-", "-", "-", "", ":", " -", "+"});
        number(s);
        s += pick({"-", "-", "-", "-", "-", "", ":", "- "});
        number(s);
        s += pick({" ", " ", " ", "  ", "", "\t", "\v\f", "\r", "T", "\xA0"});
        number(s);
        s += pick({":", ":", ":", ":", ":", "", "-", " :"});
        number(s);
        s += pick({":", ":", ":", ":", ":", "", ".", ": "});
        number(s);
        s += pick({" ", " ", " ", "", "\t", "   ", "\r", "\0"sv});
        s += pick({"CONT", "CONT", "CONTROL", "CONTINUATION_LINE", "CON", "cont", "",
                   "xCONT", "CONT\0"sv, "C\xC3\x89NT", "\xC3\x89", "CO NT", "CONT\r"});
        s += pick({"", "", " rest of line", "\t7 \xFF", "\0tail"sv, " \r"});
        return s;
    }

    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::string_view pick(std::initializer_list<std::string_view> choices)
    {
        return choices.begin()[below(choices.size())];
    }

    void maybe_space(std::string& s)
    {
        if (below(4) == 0) s += pick({" ", "\t", "  ", "\n", "\f"});
    }

    void number(std::string& s)
    {
        maybe_space(s);
        if (below(6) == 0) s += pick({"-", "+"});
        const std::size_t digits = below(10) < 7 ? 2 : below(4);
        for (std::size_t i = 0; i < digits; ++i) s += static_cast<char>('0' + below(10));
    }

    std::mt19937_64 rng_;
};

TEST(Filter, AgreesWithSscanfAndPrintfOnNearMisses)
{
    using namespace std::string_view_literals;
    NearMissLines gen(1113);
    const int references[][3] = {{2012, 11, 13}, {1991, 1, 1}, {2099, 12, 31},
                                 {2050, 14, -3}, {2000, 2, 29}, {2026, 12, 15}};
    for (int round = 0; round < 40; ++round) {
        std::string input;
        for (int i = 0; i < 2000; ++i) {
            // A line feed inside a piece splits it in two; that is fine.
            input += gen.line();
            input += gen.below(8) == 0 ? "\r\n"sv : "\n"sv;
        }
        const auto& r = references[static_cast<std::size_t>(round) % std::size(references)];
        const double ref = TOD(r[0], r[1], r[2], 0, 0, 0);
        const std::string expected = reference::filter(input, ref);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(program_filter(input, ref, 4096, 1000 + 37 * static_cast<std::size_t>(round)),
                  expected)
            << "round " << round;
    }
}

}  // namespace
}  // namespace contlapse
