#include "record_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "byte_search.h"
#include "little_endian.h"
#include "usual_record.h"

namespace contlapse {
namespace {

struct Case {
    std::string_view line;
    bool record;
    RecordFields fields;  // when a record
};

using namespace std::string_view_literals;

const Case kCases[] = {
    {"12-11-13 22:24:21 CONT", true, {12, 11, 13, 22, 24, 21}},
    {"12-11-13 06:00:00 CONTROL 7", true, {12, 11, 13, 6, 0, 0}},
    {"99-01-02 03:04:05 CONT", true, {99, 1, 2, 3, 4, 5}},
    {"00-00-00 00:00:00 CONTxyzxyzxyzxyz", true, {0, 0, 0, 0, 0, 0}},  // long word
    {"12-1-5 3:04:05 CONT", true, {12, 1, 5, 3, 4, 5}},                 // short fields
    {"12-11-13 25:00:75 CONT", true, {12, 11, 13, 25, 0, 75}},           // out of range
    {"  12-11-13 22:24:21 CONT", true, {12, 11, 13, 22, 24, 21}},        // leading blanks
    {"\t\v\f\r12-11-13\n22:24:21\tCONT", true, {12, 11, 13, 22, 24, 21}},
    {"12-11-1322:24:21CONT", true, {12, 11, 13, 22, 24, 21}},   // blanks match nothing
    {"12-11-13   22:24:21    CONT!", true, {12, 11, 13, 22, 24, 21}},
    {"12-11- 3  2: 4: 1 CONT", true, {12, 11, 3, 2, 4, 1}},     // each number skips space
    {"-1-+1--1 -1:+1:-1 CONT", true, {-1, 1, -1, -1, 1, -1}},  // signs count in width
    {"+9-11-13 22:24:21 CONT", true, {9, 11, 13, 22, 24, 21}},
    {"12-11-13 22:24:213 CONT", false, {}},  // third digit of seconds is the word
    {"12-11-13 22:24:21CONT", true, {12, 11, 13, 22, 24, 21}},
    {"12-11-13 22:24:2 CONT", true, {12, 11, 13, 22, 24, 2}},
    {"12-11-13 22:24:21 cont", false, {}},   // case differs
    {"12-11-13 22:24:21 CON", false, {}},    // word too short
    {"12-11-13 22:24:21 CON T", false, {}},
    {"12-11-13 22:24:21", false, {}},        // no word
    {"12-11-13 22:24:21   ", false, {}},
    {"2012-11-13 22:24:21 CONT", false, {}}, // four-digit year
    {"12 -11-13 22:24:21 CONT", false, {}},  // "-" must follow directly
    {"12-11-13 22 :24:21 CONT", false, {}},  // ":" must follow directly
    {"12-11-13 22:24 :21 CONT", false, {}},
    {"12-111-3 22:24:21 CONT", false, {}},   // month takes two digits, then "-" is missing
    {"--1-11-13 22:24:21 CONT", false, {}},  // sign without digit
    {"-+1-11-13 22:24:21 CONT", false, {}},
    {"- 1-11-13 22:24:21 CONT", false, {}},  // no space after a sign
    {"123-11-13 22:24:21 CONT", false, {}},
    {"12-11-13 22:24:21 \xC3\x89" "CONT", false, {}},  // high bytes are not white space
    {"\xA0" "12-11-13 22:24:21 CONT", false, {}},
    {"12-11-13 22:24:21 CO\0NT"sv, false, {}},      // NUL ends the C string
    {"12-11-13 22:24:21 \0CONT"sv, false, {}},
    {"12-11-13 22:24:21 CONT\0rest"sv, true, {12, 11, 13, 22, 24, 21}},
    {"12-11-13\0 22:24:21 CONT"sv, false, {}},
    {"", false, {}},
    {"CONT", false, {}},
    {"1", false, {}},
    {"12-11-13 22:24:", false, {}},
};

TEST(RecordScan, RecognisesTheScanfGrammar)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.line) << '"');
        RecordFields f{};
        ASSERT_EQ(scan_record(c.line, f), c.record);
        if (!c.record) continue;
        EXPECT_EQ(f.year2, c.fields.year2);
        EXPECT_EQ(f.month, c.fields.month);
        EXPECT_EQ(f.day, c.fields.day);
        EXPECT_EQ(f.hour, c.fields.hour);
        EXPECT_EQ(f.minute, c.fields.minute);
        EXPECT_EQ(f.second, c.fields.second);
    }
}

// Whether sscanf, the grammar's definition, takes `line` as a record, with
// its six numbers in `v`.
bool sscanf_record(const char* line, int (&v)[6])
{
    char word[10] = {};
    return std::sscanf(line, "%2d-%2d-%2d %2d:%2d:%2d %9s", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], word) == 7 &&
           std::strncmp(word, "CONT", 4) == 0;
}

// The judgement of a line's first bytes given all at once, by a judge of
// their own.
Verdict judge_alone(std::string_view prefix, RecordFields& fields)
{
    PrefixJudge judge;
    return judge.judge(prefix, fields);
}

bool same_fields(const RecordFields& a, const RecordFields& b)
{
    return a.year2 == b.year2 && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// The table above is our reading of the grammar; sscanf is its definition:
// every line of it, read as the C string up to its first NUL.
TEST(RecordScan, TableAgreesWithSscanf)
{
    for (const Case& c : kCases) {
        const std::string line(c.line);
        SCOPED_TRACE(testing::Message() << '"' << line << '"');
        int v[6] = {};
        const bool expected = sscanf_record(line.c_str(), v);
        EXPECT_EQ(c.record, expected);
        if (expected) {
            EXPECT_TRUE(same_fields(c.fields, {v[0], v[1], v[2], v[3], v[4], v[5]}));
        }
    }
}

// Runs of white space in each place the grammar takes one, of every length
// up to 20 and of lengths about the steps of the long runs (16 bytes a byte
// at a time, then 128 or 8 of one byte value, or 1 KiB by memcmp, then 16
// of any white space),
// of blanks, tabs, CRs and mixes, ending in nothing, in a tab or in a byte
// that is no white space, are judged as sscanf judges them.
TEST(RecordScan, RunsOfWhiteSpaceAgreeWithSscanf)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 20; ++n) lengths.push_back(n);
    for (std::size_t n : {31u, 32u, 33u, 143u, 144u, 145u, 151u, 152u, 160u, 161u, 271u, 272u, 273u, 300u,
                          1047u, 1048u, 1049u, 1050u, 1055u, 1056u, 1057u, 2071u, 2072u, 2073u, 2079u,
                          2080u, 2081u, 2100u}) {
        lengths.push_back(n);
    }
    for (const std::size_t n : lengths) {
        for (const std::string_view unit : {" "sv, "\t"sv, "\r"sv, " \t"sv, "\n\v\f "sv}) {
            std::string white;
            for (std::size_t i = 0; i < n; ++i) white += unit[i % unit.size()];
            for (const char* after : {"", "\t", "x", "\x85", "\x08", "\x0E", "!"}) {
                const std::string run = white + after;
                for (const std::string& line :
                     {run + "12-11-13 22:24:21 CONT", "12-" + run + "11-13 22:24:21 CONT",
                      "12-11-13" + run + "22:24:21 CONT", "12-11-13 22:24:21" + run + "CONT"}) {
                    SCOPED_TRACE(testing::Message() << n << " bytes of " << int{unit[0]} << ": \"" << line << '"');
                    int v[6] = {};
                    const bool expected = sscanf_record(line.c_str(), v);
                    RecordFields f{};
                    ASSERT_EQ(scan_record(line, f), expected);
                    if (expected) {
                        EXPECT_TRUE(same_fields(f, {v[0], v[1], v[2], v[3], v[4], v[5]}));
                    }
                }
            }
        }
    }
}

// A line whose first bytes come in more and more of them is judged at each
// length as its first bytes alone are, though the judge goes on from where
// it stopped; and the whole line, when its first bytes never decided it, as
// scan_record() judges it. Lines of the table and lines with long runs of
// white space, in random growths.
TEST(RecordScan, GrowingPrefixesAreJudgedAsEachPrefixAlone)
{
    std::vector<std::string> lines;
    for (const Case& c : kCases) lines.emplace_back(c.line);
    for (const char* unit : {" ", "\t", "\r", " \t"}) {
        std::string run;
        while (run.size() < 700) run += unit;
        lines.push_back(run + "12-11-13 22:24:21 CONT");
        lines.push_back("12-11-13" + run + "22:24:21" + run + "CONTROL");
        lines.push_back("12-11-13 22:24:21" + run + "CON");
        lines.push_back("12-11-13 22:24:21" + run + "x");
        lines.push_back("1" + run);
        lines.push_back("+" + run + "1-1-1 1:1:1 CONT");
    }
    std::mt19937 rng(5);
    for (const std::string& line : lines) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round << ": \"" << line << '"');
            PrefixJudge judge;
            Verdict verdict = Verdict::undecided;
            std::size_t size = 0;
            while (size < line.size() && verdict == Verdict::undecided) {
                size = std::min(line.size(), size + 1 + rng() % (round % 2 == 0 ? 5 : 200));
                RecordFields grown{};
                RecordFields alone{};
                verdict = judge.judge(std::string_view(line).substr(0, size), grown);
                ASSERT_EQ(verdict, judge_alone(std::string_view(line).substr(0, size), alone)) << size;
                if (verdict == Verdict::record) {
                    ASSERT_TRUE(same_fields(grown, alone));
                }
            }
            RecordFields whole{};
            const bool expected = scan_record(line, whole);
            if (verdict == Verdict::undecided) {
                RecordFields finished{};
                ASSERT_EQ(judge.finish(line, finished), expected);
                if (expected) {
                    ASSERT_TRUE(same_fields(finished, whole));
                }
            } else {
                ASSERT_EQ(verdict == Verdict::record, expected);
            }
        }
    }
}

// The first bytes of a long line decide it only where no continuation could
// change the judgement: every prefix of every line of the table, followed by
// the rest of that line or by other endings, is judged as the whole is.
TEST(RecordScan, PrefixVerdictsHoldForEveryContinuation)
{
    const std::string_view endings[] = {"", "9", "-", ":", " ", "\t", "CONT", "x", "\0"sv};
    for (const Case& c : kCases) {
        for (std::size_t k = 0; k <= c.line.size(); ++k) {
            const std::string_view prefix = c.line.substr(0, k);
            RecordFields judged{};
            const Verdict verdict = judge_alone(prefix, judged);
            if (verdict == Verdict::undecided) continue;
            std::vector<std::string> lines = {std::string(c.line)};
            for (std::string_view ending : endings) lines.push_back(std::string(prefix) + std::string(ending));
            for (const std::string& line : lines) {
                SCOPED_TRACE(testing::Message() << "prefix \"" << std::string(prefix) << "\" of \"" << line << '"');
                RecordFields whole{};
                ASSERT_EQ(scan_record(line, whole), verdict == Verdict::record);
                if (verdict == Verdict::record) {
                    EXPECT_TRUE(same_fields(judged, whole));
                }
            }
        }
    }
}

// ... and it decides as soon as a byte does, so that a long line that is no
// record is dropped at once.
TEST(RecordScan, PrefixesDecideAsSoonAsTheyCan)
{
    struct PrefixCase {
        std::string_view prefix;
        Verdict verdict;
    };
    const PrefixCase cases[] = {
        {"", Verdict::undecided},
        {"   \t ", Verdict::undecided},
        {"+", Verdict::undecided},
        {"1", Verdict::undecided},
        {"12-11-13 22:24:2", Verdict::undecided},
        {"12-11-13 22:24:21", Verdict::undecided},
        {"12-11-13 22:24:21   ", Verdict::undecided},
        {"12-11-13 22:24:21 CON", Verdict::undecided},
        {"\0"sv, Verdict::not_record},
        {"x", Verdict::not_record},
        {"1x", Verdict::not_record},
        {"123", Verdict::not_record},
        {"12 -", Verdict::not_record},
        {"12-11-13 22:24:21 CONX", Verdict::not_record},
        {"12-11-13 22:24:21 cont", Verdict::not_record},
        {"12-11-13 22:24:21 C\0"sv, Verdict::not_record},
        {"12-11-13 22:24:21 CONT", Verdict::record},
        {"12-11-13 22:24:21CONTROL", Verdict::record},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.prefix) << '"');
        RecordFields f{};
        EXPECT_EQ(judge_alone(c.prefix, f), c.verdict);
    }
}

// The usual-form tests of the build (16 or 32 bytes at a time where the
// search steps are vector code, eight where they are not) against the form
// written out and read a byte at a time: a usual record and a line with
// the usual stamp and another word, and every byte value in each of their
// places, and pairs of bytes near the edges of what fits, must be judged
// alike.
TEST(UsualRecord, TestsAgreeWithTheFormByteByByte)
{
    // 'd' a digit, any other character itself.
    const auto fits = [](const char* p, std::string_view form) {
        for (std::size_t i = 0; i < form.size(); ++i) {
            const bool fit = form[i] == 'd' ? p[i] >= '0' && p[i] <= '9' : p[i] == form[i];
            if (!fit) return false;
        }
        return true;
    };
    const auto record_words = [&](const char* p) { return fits(p, "dd-dd-dd dd:dd:dd CONT"); };
    const auto stamp_words = [&](const char* p) {
        return fits(p, "dd-dd-dd dd:dd:dd ") && static_cast<unsigned char>(p[kUsualWordAt]) > ' ';
    };
    const auto check = [&](const char* line) {
        UsualRecord record;
        ASSERT_EQ(read_usual_record(line, record), record_words(line)) << std::string_view(line, kUsualRecordLength);
        ASSERT_EQ(is_usual_record(line), record_words(line)) << std::string_view(line, kUsualRecordLength);
        ASSERT_EQ(has_usual_stamp(line), stamp_words(line)) << std::string_view(line, kUsualRecordLength);
        const UsualStart expected = record_words(line) ? UsualStart::record
                                    : stamp_words(line) ? UsualStart::other_word
                                                        : UsualStart::neither;
        ASSERT_EQ(usual_start(line), expected) << std::string_view(line, kUsualRecordLength);
#if defined(CONTLAPSE_AVX2)
        if (has_avx2()) {
            ASSERT_EQ(usual_start_avx2(line), expected) << std::string_view(line, kUsualRecordLength);
        }
#endif
    };
    std::mt19937 rng(5);
    const char edges[] = {'/', '0', '9', ':', ' ', '!', '-', 'C', 'T', '\0', '\x80', '\xB0', '\xFF', '\x3F', '\x2F'};
    for (const std::string_view usual : {"12-11-13 22:24:21 CONT", "12-11-13 22:24:21 INFO"}) {
        // The 22 bytes and ten more, which the AVX2 test reads and must not
        // heed; every byte value in each of the 32 places.
        char line[32];
        const auto reset = [&] {
            std::memset(line, 'x', sizeof line);
            std::memcpy(line, usual.data(), kUsualRecordLength);
        };
        reset();
        ASSERT_TRUE(has_usual_stamp(line));
        for (std::size_t at = 0; at < sizeof line; ++at) {
            for (int value = 0; value < 256; ++value) {
                reset();
                line[at] = static_cast<char>(value);
                ASSERT_NO_FATAL_FAILURE(check(line)) << "byte " << value << " at " << at;
            }
        }
        for (int round = 0; round < 20000; ++round) {
            reset();
            for (int i = 0; i < 2; ++i) line[rng() % kUsualRecordLength] = edges[rng() % sizeof edges];
            ASSERT_NO_FATAL_FAILURE(check(line));
        }
    }
}

// The test before a CONT passes over a place exactly when one of the eight
// bytes before it lies above ':', which no byte the grammar takes before a
// record's word does: every byte value at every one of the eight places,
// in eight bytes that would pass, and the bytes before the word of every
// record of a table in the general form.
TEST(MayFollowStamp, PassesOverExactlyThePlacesAfterAByteAboveTheColon)
{
    char text[9] = "0 -+:\t\r9";
    static_assert(sizeof text - 1 == 8);
    ASSERT_TRUE(may_follow_stamp(text + 8));
    for (std::size_t at = 0; at < 8; ++at) {
        for (int value = 0; value < 256; ++value) {
            std::memcpy(text, "0 -+:\t\r9", 8);
            text[at] = static_cast<char>(value);
            ASSERT_EQ(may_follow_stamp(text + 8), value <= ':') << "byte " << value << " at " << at;
        }
    }
    for (const std::string_view record : {"1-1-1 1:1:1CONT", "12-11-13 22:24:21  CONT", "+1-+2- 3\t4: 5:-6 CONT",
                                          "12-11-13\r22:24:21\vCONT", "  12-11-13 22:24:21 CONTROL"}) {
        RecordFields fields;
        ASSERT_TRUE(scan_record(record, fields)) << record;
        const std::size_t word = record.find("CONT");
        ASSERT_GE(word, static_cast<std::size_t>(kShortestStamp)) << record;
        ASSERT_TRUE(may_follow_stamp(record.data() + word)) << record;
    }
}

}  // namespace
}  // namespace contlapse
