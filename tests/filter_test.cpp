#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "record_filter.h"
#include "offset_format.h"
#include "reference_filter.h"
#include "test_support.h"

namespace contlapse {
namespace {

using contlapse::test_support::program_filter;
using contlapse::test_support::filter_handle;
using contlapse::test_support::kSearches;
using contlapse::test_support::TempFile;
using contlapse::test_support::buffer_size;

constexpr std::size_t kOut = OutputWriter::kDefaultCapacity;
constexpr std::size_t kBlock = LineReader::kDefaultBlockSize;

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
        // The shortest stamps: the word 11 and 12 bytes in, and CONT 10 in,
        // where no record can have it.
        {2001, 1, 1, "1-1-1 1:1:1CONT", "0.042373 1-1-1 1:1:1CONT\n"},
        {2001, 1, 1, "1-1-111:1:1CONT", "10.042373 1-1-111:1:1CONT\n"},  // day 11
        {2001, 1, 1, "1-1-1 1:1:11CONT", "0.042488 1-1-1 1:1:11CONT\n"},
        {2001, 1, 1, "1-1-1 1:1:CONT", ""},
        {2012, 11, 13, "12-11-13 22:24:21 cont", ""},
        {2012, 11, 13, "12-11-13 22:24:21 CON", ""},
        {2012, 11, 13, "12-11-13 22:24:21", ""},
        {2012, 11, 13, "2012-11-13 22:24:21 CONT", ""},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(testing::Message() << e.input);
        const double ref = reference::jdn(e.year, e.month, e.day);
        for (Search search : kSearches) {
            EXPECT_EQ(program_filter(e.input, ref, kOut, kBlock, search), e.output);
            EXPECT_EQ(program_filter(std::string(e.input) + "\r\n", ref, kOut, kBlock, search), e.output);
        }
    }
}

TEST(Filter, LinesKeepOrderEndingsAndBytes)
{
    using namespace std::string_literals;
    const double ref = reference::jdn(2012, 11, 13);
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
        {"\xEF\xBB\xBF" "12-11-13 00:00:00 CONT bom\n", "0.000000 12-11-13 00:00:00 CONT bom\n"},
        {"x\n\xEF\xBB\xBF" "12-11-13 00:00:00 CONT bom\n", "0.000000 12-11-13 00:00:00 CONT bom\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input);
        for (Search search : kSearches) EXPECT_EQ(program_filter(c.input, ref, kOut, kBlock, search), c.output);
    }
}

// A UTF-8 byte order mark at the start of a line, the input's first or any
// other (as `cat` of files saved by Windows editors gives), is passed over:
// the line is judged and echoed without it. One mark: a second right after
// it is the line's. Every way a line goes: a usual record, the whole
// grammar, a line passed over for its first byte, a line longer than the
// reader's block (judged on its first bytes, gathered for a run of white
// space), and in blocks of 4, where a long line's first bytes can be two of
// the mark's, read after "x\n".
TEST(Filter, ByteOrderMarkAtTheStartOfAnyLineIsPassedOver)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string bom = "\xEF\xBB\xBF";
    const std::string tail(300, 'x');   // longer than a block of 64
    const std::string blanks(300, ' ');
    struct Case {
        std::string name, input, output;
    };
    const Case cases[] = {
        {"usual record mid-input",
         "12-11-13 06:00:00 CONT a\n" + bom + "12-11-13 12:00:00 CONT b\n",
         "0.250000 12-11-13 06:00:00 CONT a\n0.500000 12-11-13 12:00:00 CONT b\n"},
        {"usual record after a line of one letter", "x\n" + bom + "12-11-13 12:00:00 CONT b\n",
         "0.500000 12-11-13 12:00:00 CONT b\n"},
        {"records of files put together",
         bom + "12-11-13 06:00:00 CONT a\r\n" + bom + "12-11-13 12:00:00 CONT b\r\n",
         "0.250000 12-11-13 06:00:00 CONT a\n0.500000 12-11-13 12:00:00 CONT b\n"},
        {"last line, no line feed", "x\n" + bom + "12-11-13 12:00:00 CONT", "0.500000 12-11-13 12:00:00 CONT\n"},
        {"leading blanks, one-digit fields", "x\n" + bom + "  12-1-5 3:04:05 CONT c\n",
         "-312.872164   12-1-5 3:04:05 CONT c\n"},
        {"tabs before the word", "x\n" + bom + "12-11-13 12:00:00\t\tCONT\n",
         "0.500000 12-11-13 12:00:00\t\tCONT\n"},
        {"not a record: another word", "x\n" + bom + "12-11-13 12:00:00 INFO CONT\n", ""},
        {"not a record: a message", bom + "message CONT\n" + bom + "CONT\n", ""},
        {"not a record: another character of EF", "x\n\xEF\xBC\x91" "2-11-13 12:00:00 CONT\n", ""},
        {"not a record: other bytes from 0x80 up", "x\n\xC3\xA9 12-11-13 12:00:00 CONT\n\xFF" "12-11-13 12:00:00 CONT\n",
         ""},
        {"not a record: the mark cut short", "x\n\xEF\xBB" "12-11-13 12:00:00 CONT\n\xBF" "12-11-13 12:00:00 CONT\n",
         ""},
        {"two marks mid-input", "x\n" + bom + bom + "12-11-13 12:00:00 CONT\n", ""},
        {"two marks at the start", bom + bom + "12-11-13 12:00:00 CONT\n", ""},
        {"a mark alone", bom + "\nx\n" + bom + "\n" + bom + "\r\n" + bom, ""},
        {"a mark alone, then a record", "x\n" + bom + "\n12-11-13 12:00:00 CONT\n",
         "0.500000 12-11-13 12:00:00 CONT\n"},
        {"CRLF", "x\n" + bom + "12-11-13 12:00:00 CONT d\r\n", "0.500000 12-11-13 12:00:00 CONT d\n"},
        {"a mark inside a line is echoed", "x\n12-11-13 12:00:00 CONT " + bom + "\n",
         "0.500000 12-11-13 12:00:00 CONT " + bom + "\n"},
        {"long record", "x\n" + bom + "12-11-13 12:00:00 CONT " + tail + "\r\nnext\n",
         "0.500000 12-11-13 12:00:00 CONT " + tail + "\n"},
        {"long record at the start", bom + "12-11-13 12:00:00 CONT " + tail + "\n",
         "0.500000 12-11-13 12:00:00 CONT " + tail + "\n"},
        {"long line, not a record", "x\n" + bom + "12-11-13 12:00:00 INFO " + tail + "\n" + bom + tail + "\n", ""},
        {"long line, two marks", "x\n" + bom + bom + "12-11-13 12:00:00 CONT " + tail + "\n", ""},
        {"long run of blanks before the word", "x\n" + bom + "12-11-13 12:00:00" + blanks + "CONT e\n",
         "0.500000 12-11-13 12:00:00" + blanks + "CONT e\n"},
        {"long run of blanks, no word", "x\n" + bom + "12-11-13 12:00:00" + blanks + "INFO\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        // The model takes the mark off the same way.
        EXPECT_EQ(reference::filter(c.input, ref), c.output);
        for (Search search : kSearches) {
            for (std::size_t block : {kBlock, std::size_t{4}, std::size_t{5}, std::size_t{64}}) {
                SCOPED_TRACE(testing::Message() << "block " << block);
                EXPECT_EQ(program_filter(c.input, ref, kOut, block, search), c.output);
                EXPECT_EQ(program_filter(c.input, ref, 64, block, search), c.output);
            }
        }
    }
}

// The usual-record matcher reads 22 bytes at once from the start of every
// line, whatever its length. Lines of one NUL, control, blank or high byte
// a little shorter than that, as long, and a little longer, and usual
// records with one byte replaced by such a byte, are judged as the model
// judges them: a run of NUL bytes must not pass for digits and separators.
TEST(Filter, ShortLinesOfOddBytesAreJudgedAsTheModelJudgesThem)
{
    using namespace std::string_literals;
    const double ref = reference::jdn(2012, 11, 13);
    const char odd[] = {'\0', '\x01', '\t', '\x0B', '\r', '\x1F', ' ', '0', ':', '\x7F', '\x80', '\xFF'};
    const std::string usual = "12-11-13 22:24:21 CONT";
    std::string input;
    for (char c : odd) {
        for (std::size_t n = 14; n <= 26; ++n) input += std::string(n, c) + "\n";
        for (std::size_t i = 0; i < usual.size(); ++i) {
            std::string line = usual;
            line[i] = c;
            input += line + "\n";
        }
    }
    const std::string expected = reference::filter(input, ref);
    ASSERT_NE(expected, "");  // some replacements leave a record
    for (Search search : kSearches) {
        for (std::size_t block : {kBlock, std::size_t{61}}) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            EXPECT_EQ(program_filter(input, ref, kOut, block, search), expected);
            // The same lines last in the input, with no line feed.
            for (std::size_t n = 20; n <= 24; ++n) {
                EXPECT_EQ(program_filter(std::string(n, '\0'), ref, kOut, block, search), "");
            }
        }
    }
}

TEST(Filter, LongLinesCrossEveryBuffer)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string tail(5 << 20, 'x');  // larger than any buffer
    const std::string record = "12-11-13 12:00:00 CONT " + tail;
    const std::string input = "12-11-13 00:00:00 " + tail + "\n" + record + "\n" + record;
    const std::string expected = "0.500000 " + record + "\n0.500000 " + record + "\n";
    EXPECT_EQ(program_filter(input, ref), expected);
    EXPECT_EQ(program_filter(input, ref, 1024, 100), expected);
}

// Lines longer than the reader's block are judged on their first bytes and
// streamed or skipped, with the buffer at its first size; only a run of
// white space where the grammar is still reading makes it grow (so that a
// reader that may not grow fails on it), and it is back to its first size
// once that line is done.
TEST(Filter, LongLinesStreamThroughAFixedBuffer)
{
    using namespace std::string_literals;
    const double ref = reference::jdn(2012, 11, 13);
    const std::string big(1 << 20, 'x');
    const std::string nuls(1 << 20, '\0');
    struct Case {
        std::string name, input;
        bool grows;
    };
    const Case cases[] = {
        {"record", "12-11-13 12:00:00 CONT " + big + "\nnext\n12-11-13 06:00:00 CONT b\n", false},
        {"record, CRLF", "12-11-13 12:00:00 CONT " + big + "\r\n12-11-13 06:00:00 CONT b", false},
        {"record, CR inside", "12-11-13 12:00:00 CONT\r" + big + "\r\r\n", false},
        {"record cut short by the end", "12-11-13 12:00:00 CONT " + big + "\r", false},
        {"not a record", "12-11-13 12:00:00 INFO " + big + "\n12-11-13 06:00:00 CONT b\n", false},
        {"byte order marks",
         "x\n\xEF\xBB\xBF" "12-11-13 12:00:00 CONT " + big + "\n\xEF\xBB\xBF" "12-11-13 12:00:00 INFO " + big, false},
        {"run of NUL bytes", nuls + "\n12-11-13 06:00:00 CONT b\n" + nuls, false},
        {"stamp, then NUL bytes", "12-11-13 12:00:00 " + nuls, false},
        {"blanks before the word", "12-11-13 12:00:00" + std::string(5000, ' ') + "CONT " + big, true},
        {"blanks, then no word", std::string(5000, '\t') + "x" + big + "\n12-1-1 0:0:0 CONT", true},
    };
    for (const Case& c : cases) {
        for (std::size_t block : {64u, 1000u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", block " << block);
            const TempFile in(c.input);
            const TempFile sink;
            LineReader reader(in.handle(), block);
            const std::size_t initial_size = buffer_size(reader);
            {
                OutputWriter out(sink.handle(), 4096);
                EXPECT_EQ(filter_records(reader, out, ref).status, FilterOutcome::Status::done);
            }
            // Grown for a line, the buffer is kept only up to kKeptBlocks
            // blocks; a larger one is given back once the line is done.
            if (block * LineReader::kKeptBlocks < 5000) {
                EXPECT_EQ(buffer_size(reader), initial_size);
            } else {
                EXPECT_LE(buffer_size(reader), block * LineReader::kKeptBlocks + kReadablePast);
            }
            EXPECT_EQ(sink.contents(), reference::filter(c.input, ref));
            // The same with a buffer that may not grow.
            const TempFile again(c.input);
            const TempFile ignored;
            LineReader fixed(again.handle(), block, initial_size);
            OutputWriter out(ignored.handle(), 4096);
            EXPECT_EQ(filter_records(fixed, out, ref).status,
                      c.grows ? FilterOutcome::Status::read_error : FilterOutcome::Status::done);
        }
    }
}

// A line that would grow the buffer past what its size can hold (on a
// 32-bit system, past 2 GiB of white space after a stamp) ends the run with
// the out-of-memory error, the records before it written, and no buffer
// smaller than what it holds: a limit of a few KiB stands in for the size
// type's.
TEST(Filter, GrowthPastTheLargestBufferIsOutOfMemory)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string first = "12-11-13 06:00:00 CONT before\n";
    for (const std::size_t limit : {std::size_t{4096}, std::size_t{4096} + kReadablePast, std::size_t{5000}}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const std::string input = first + "12-11-13 12:00:00" + std::string(10000, '\t') + "CONT after\n";
        const TempFile in(input);
        const TempFile sink;
        LineReader reader(in.handle(), 64, limit);
        FilterOutcome outcome{};
        {
            OutputWriter out(sink.handle(), 4096);
            outcome = filter_records(reader, out, ref);
        }
        EXPECT_EQ(outcome.status, FilterOutcome::Status::read_error);
        EXPECT_EQ(outcome.error_number, platform::out_of_memory());
        EXPECT_LE(buffer_size(reader), limit);
        EXPECT_EQ(sink.contents(), reference::filter(first, ref));
    }
    // Under the limit, the same line grows the buffer and is a record; the
    // buffer is back to its first size once the line is done.
    const std::string input = first + "12-11-13 12:00:00" + std::string(3000, '\t') + "CONT after\n" + first;
    const TempFile in(input);
    const TempFile sink;
    LineReader reader(in.handle(), 64, 8192);
    const std::size_t first_size = buffer_size(reader);
    {
        OutputWriter out(sink.handle(), 4096);
        EXPECT_EQ(filter_records(reader, out, ref).status, FilterOutcome::Status::done);
    }
    EXPECT_EQ(sink.contents(), reference::filter(input, ref));
    EXPECT_EQ(buffer_size(reader), first_size);
}

// Windows ends output lines in CR LF: the same lines, whatever path each
// takes (in one piece, through append(), streamed in pieces).
TEST(Filter, LinesEndAsAsked)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string input = "12-11-13 12:00:00 CONT a\r\nnoise\n12-11-13 18:00:00 CONT " +
                              std::string(3000, 'y') + "\r\n12-11-14 00:00:00 CONT\r";
    std::string expected;
    for (char c : reference::filter(input, ref)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (std::size_t capacity : {64u, 4096u}) {
        for (std::size_t block : {16u, 1000u, 1u << 17}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", block " << block);
            const TempFile in(input);
            const TempFile sink;
            {
                LineReader reader(in.handle(), block);
                OutputWriter out(sink.handle(), capacity);
                EXPECT_EQ(filter_records(reader, out, ref, "\r\n").status, FilterOutcome::Status::done);
            }
            EXPECT_EQ(sink.contents(), expected);
        }
    }
}

// An output buffer smaller than one output line, even smaller than an
// offset, still gets every byte, in order.
TEST(Filter, TinyBuffersLoseNothing)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string input = "12-11-13 12:00:00 CONT a\nnoise\n12-11-13 18:00:00 CONTROL " +
                              std::string(500, 'y') + "\n12-11-14 00:00:00 CONT";
    const std::string expected = reference::filter(input, ref);
    for (std::size_t capacity : {1u, 2u, 9u, 64u, 330u, 331u, 400u, 900u}) {
        for (std::size_t block : {1u, 5u, 64u, 65u}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", block " << block);
            for (Search search : kSearches) EXPECT_EQ(program_filter(input, ref, capacity, block, search), expected);
        }
    }
}

// Equal texts; when they are not, the first line where they part, rather
// than the whole of two large texts.
testing::AssertionResult same_text(const std::string& actual, const std::string& expected)
{
    if (actual == expected) return testing::AssertionSuccess();
    const auto at = static_cast<std::size_t>(
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin());
    const std::size_t line = actual.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    return testing::AssertionFailure() << "texts part at byte " << at << ":\n  actual:   "
                                       << actual.substr(from, 80) << "\n  expected: "
                                       << expected.substr(from, 80);
}

std::string two_digits(int v)
{
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// Records in the usual form ("12-11-13 22:24:21 CONT") take their offsets
// from the cached day and minute. Every second of two days, the lines of
// the one interleaved with the other's so that the caches change hands,
// against the model: days on, after, before and far from the reference, and
// a reference too far for whole seconds. Then every field value 00-99 in the
// hours around midnight, where a minute's seconds run into the next day.
TEST(Filter, UsualRecordsMatchTheModelEverySecond)
{
    struct Case {
        int year, month, day;
        std::string_view first, second;
    };
    const Case cases[] = {{2012, 11, 13, "12-11-13", "12-11-14"},
                          {2012, 11, 14, "12-11-13", "99-12-31"},
                          {7000, 1, 1, "12-11-13", "00-01-01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reference " << c.year << '-' << c.month << '-' << c.day);
        std::string input;
        for (int t = 0; t < 86400; ++t) {
            const std::string time = " " + two_digits(t / 3600) + ":" + two_digits(t / 60 % 60) + ":" +
                                     two_digits(t % 60) + " CONT";
            input += std::string(c.first) + time + "\n" + std::string(c.second) + time + "ROL x\n";
        }
        const double ref = reference::jdn(c.year, c.month, c.day);
        const std::string expected = reference::filter(input, ref);
        for (Search search : kSearches) {
            EXPECT_TRUE(same_text(program_filter(input, ref, kOut, kBlock, search), expected));
        }
    }
    std::string input;
    for (int hour : {0, 23, 24, 99}) {
        for (int minute = 0; minute < 100; ++minute) {
            for (int second = 0; second < 100; ++second) {
                // Appended piece by piece: GCC 12 warns of an overflow that
                // is not there in the temporaries of a chain of +.
                input.append("12-11-13 ").append(two_digits(hour)).append(":").append(two_digits(minute));
                input.append(":").append(two_digits(second)).append(" CONT\n");
            }
        }
    }
    for (double ref : {reference::jdn(2012, 11, 13), reference::jdn(2012, 11, 14)}) {
        const std::string expected = reference::filter(input, ref);
        for (Search search : kSearches) {
            EXPECT_TRUE(same_text(program_filter(input, ref, kOut, kBlock, search), expected));
        }
    }
}

// For a terminal every record goes out as soon as it is found.
TEST(Filter, LineBufferedOutputWritesEachRecordAtOnce)
{
    const TempFile sink;
    OutputWriter out(sink.handle());
    out.set_line_buffered(true);
    RecordFilter filter(reference::jdn(2012, 11, 13));
    ASSERT_TRUE(filter.filter_line("12-11-13 12:00:00 CONT one", out));
    EXPECT_EQ(sink.contents(), "0.500000 12-11-13 12:00:00 CONT one\n");
    ASSERT_TRUE(filter.filter_line("noise", out));
    ASSERT_TRUE(filter.filter_line("12-11-13 18:00:00 CONT " + std::string(200000, 'x'), out));
    EXPECT_EQ(sink.contents().size(), std::size_t{36 + 9 + 23 + 200000 + 1});

    out.set_line_buffered(false);  // the default: gathered until flushed
    ASSERT_TRUE(filter.filter_line("12-11-14 00:00:00 CONT two", out));
    EXPECT_EQ(sink.contents().size(), std::size_t{36 + 9 + 23 + 200000 + 1});
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(sink.contents().size(), std::size_t{36 + 9 + 23 + 200000 + 1 + 36});
}

// For a terminal, the records that the loop over lines finds go out one
// write each, as soon as each is written, whatever the finder and whether
// the record is in the usual form (written in one piece elsewhere) or not;
// a writer that is not line buffered gathers them all into one write.
TEST(Filter, LineBufferedOutputWritesEachRecordOfTheLinesAtOnce)
{
    // Each write as it is asked for: the bytes written out before it.
    class Writes final : public WriteTurn {
    public:
        explicit Writes(const TempFile& sink) : sink_(sink) {}
        bool wait() override
        {
            before.push_back(sink_.contents().size());
            return true;
        }
        std::vector<std::size_t> before;

    private:
        const TempFile& sink_;
    };
    const std::string lines[] = {"12-11-13 12:00:00 CONT one", "noise", "12-11-13 12:00:01 CONTROL two",
                                 "12-11-13  18:00:00 CONT three, two blanks", "12-11-13 12:00:02 CONT four"};
    const std::string expected_lines[] = {"0.500000 12-11-13 12:00:00 CONT one\n",
                                          "0.500012 12-11-13 12:00:01 CONTROL two\n",
                                          "0.750000 12-11-13  18:00:00 CONT three, two blanks\n",
                                          "0.500023 12-11-13 12:00:02 CONT four\n"};
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    for (Search search : kSearches) {
        for (bool line_buffered : {true, false}) {
            SCOPED_TRACE(line_buffered ? "line buffered" : "gathered");
            const TempFile in(input);
            const TempFile sink;
            Writes writes(sink);
            {
                OutputWriter out(sink.handle());
                out.set_line_buffered(line_buffered);
                out.take_turns(&writes);
                ASSERT_EQ(filter_handle(in.handle(), out, reference::jdn(2012, 11, 13), LineReader::kDefaultBlockSize,
                                        search).status,
                          FilterOutcome::Status::done);
            }
            std::string expected;
            std::vector<std::size_t> expected_before;
            for (const std::string& line : expected_lines) {
                expected_before.push_back(expected.size());
                expected += line;
            }
            EXPECT_EQ(sink.contents(), expected);
            if (line_buffered) {
                EXPECT_EQ(writes.before, expected_before);
            } else {
                EXPECT_EQ(writes.before, std::vector<std::size_t>{0});
            }
        }
    }
}

// Bytes that come one at a time, as a part of one or two bytes gives them.
class ByteAtATime final : public ByteSource {
public:
    explicit ByteAtATime(std::string_view bytes) : bytes_(bytes) {}
    platform::Transfer read(char* buffer, std::size_t size) noexcept override
    {
        if (bytes_.empty() || size == 0) return {0, 0};
        buffer[0] = bytes_[0];
        bytes_.remove_prefix(1);
        return {1, 0};
    }

private:
    std::string_view bytes_;
};

// A byte order mark read a byte at a time into the smallest buffer is still
// a mark, not the first bytes of a line too long to hold.
TEST(LineReader, AMarkThatComesInPiecesIsStillAMark)
{
    const std::string log = "\xEF\xBB\xBF" "12-11-13 06:00:00 CONT\n";
    const double ref = reference::jdn(2012, 11, 13);
    for (const std::size_t block : {std::size_t{4}, std::size_t{5}, std::size_t{8}, std::size_t{64}}) {
        ByteAtATime source(log);
        const TempFile sink;
        {
            LineReader reader(platform::Handle{0}, block);
            reader.read_from(source);
            OutputWriter out(sink.handle());
            ASSERT_EQ(filter_records(reader, out, ref).status, FilterOutcome::Status::done);
        }
        EXPECT_EQ(sink.contents(), reference::filter(log, ref)) << "blocks of " << block;
    }
}

// The bytes of a log up to `fail_at`, then a failed read (EIO), as a bad
// sector or compressed data at fault end an input; at each read it notes
// whether the output so far, what `sink` holds and what the writer has
// gathered in `gathered` up to `out->next()`, ends inside a line.
class FailingSource final : public ByteSource {
public:
    FailingSource(std::string_view bytes, std::size_t fail_at, const TempFile& sink, const char* gathered,
                  const OutputWriter& out)
        : bytes_(bytes.substr(0, fail_at)), sink_(sink), gathered_(gathered), out_(out)
    {
    }
    platform::Transfer read(char* buffer, std::size_t size) noexcept override
    {
        const std::string output =
            sink_.contents() + std::string(gathered_, static_cast<std::size_t>(out_.next() - gathered_));
        if (!output.empty() && output.back() != '\n') mid_line_ = true;
        if (bytes_.empty()) return {0, EIO};
        const std::size_t n = std::min(size, bytes_.size());
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return {n, 0};
    }
    // Whether a read was asked for while the output ended inside a line.
    bool read_mid_line() const noexcept { return mid_line_; }

private:
    std::string_view bytes_;
    const TempFile& sink_;
    const char* gathered_;
    const OutputWriter& out_;
    bool mid_line_ = false;
};

// A fault inside a record line of any length (here, lines that the reader
// hands out in pieces, or gathers whole to judge) writes no part of that
// line: the records of the lines before it are out, whole, and nothing
// after them. And the output never waits for input in the middle of a
// line: each read finds the output at a line's end, on a terminal too.
TEST(Filter, AFaultInsideALongLineWritesNoneOfIt)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string before = "12-11-13 06:00:00 CONT before\n";
    const std::string after = "\n12-11-13 07:00:00 CONT after\n";
    struct Case {
        std::string name, line;
    };
    const Case cases[] = {
        {"a record of 200 KiB", "12-11-13 12:00:00 CONT " + std::string(200 << 10, 'x')},
        {"a record of 3 MiB, CRLF", "12-11-13 12:00:00 CONT " + std::string(3 << 20, 'y') + "\r"},
        {"a record opening with a mark", "\xEF\xBB\xBF" "12-11-13 12:00:00 CONT " + std::string(300 << 10, 'z')},
        {"a record whose first 200 KiB are blanks",
         "12-11-13 12:00:00" + std::string(200 << 10, ' ') + "CONT " + std::string(400 << 10, 'w')},
    };
    for (const Case& c : cases) {
        const std::string input = before + c.line + after;
        const std::size_t start = before.size();
        const std::size_t lf = start + c.line.size();
        for (const std::size_t fail_at : {start + 1, start + (64 << 10), start + c.line.size() / 2, lf, lf + 1}) {
            for (const bool terminal : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", failing at " << fail_at - start
                                                << (terminal ? ", line buffered" : ""));
                const TempFile sink;
                std::vector<char> gathered(kOut);
                FilterOutcome outcome{};
                bool read_mid_line = false;
                {
                    OutputWriter out(sink.handle(), gathered.data(), gathered.size());
                    out.set_line_buffered(terminal);
                    FailingSource source(input, fail_at, sink, gathered.data(), out);
                    LineReader reader(platform::Handle{0});
                    reader.read_from(source);
                    outcome = filter_records(reader, out, ref);
                    read_mid_line = source.read_mid_line();
                }
                EXPECT_EQ(outcome.status, FilterOutcome::Status::read_error);
                EXPECT_EQ(outcome.error_number, EIO);
                const std::string whole = input.substr(0, input.rfind('\n', fail_at - 1) + 1);
                EXPECT_EQ(sink.contents(), reference::filter(whole, ref));
                EXPECT_FALSE(read_mid_line);
            }
        }
    }
}

#if !defined(_WIN32)
// Where the temporary file that holds the rest of a long record line cannot
// be made, the input ends there, said: the records before the line are out,
// and nothing of the line. A line that memory holds whole needs none.
TEST(Filter, ALongRecordWithNoTemporaryFileEndsTheInput)
{
    const double ref = reference::jdn(2012, 11, 13);
    const std::string before = "12-11-13 06:00:00 CONT before\n";
    const std::string after = "\n12-11-13 07:00:00 CONT after\n";
    const char* const was = std::getenv("TMPDIR");
    const std::string kept = was != nullptr ? was : "";
    ASSERT_EQ(::setenv("TMPDIR", "/nonexistent/contlapse-test", 1), 0);
    for (const std::size_t length : {HeldLine::kInMemory / 2, HeldLine::kInMemory, 3 * HeldLine::kInMemory}) {
        SCOPED_TRACE(testing::Message() << "a record line of " << length << " bytes");
        const std::string line = "12-11-13 12:00:00 CONT " + std::string(length - 23, 'x');
        const std::string input = before + line + after;
        const TempFile in(input);
        const TempFile sink;
        FilterOutcome outcome{};
        {
            OutputWriter out(sink.handle());
            outcome = filter_handle(in.handle(), out, ref);
        }
        if (length <= HeldLine::kInMemory) {
            EXPECT_EQ(outcome.status, FilterOutcome::Status::done);
            EXPECT_EQ(sink.contents(), reference::filter(input, ref));
        } else {
            EXPECT_EQ(outcome.status, FilterOutcome::Status::hold_error);
            EXPECT_EQ(outcome.error_number, ENOENT);
            EXPECT_EQ(sink.contents(), reference::filter(before, ref));
        }
    }
    if (was != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}
#endif

// A read that fails in the middle of the input: the lines read before it are
// written out, and the failure is reported. /proc/self/mem gives such a
// file: reading from a mapped page into an unmapped one returns the mapped
// bytes first, then fails with EIO.
// Where /proc/self/mem shows the program's own memory (tests/CMakeLists.txt).
#if defined(CONTLAPSE_TEST_PROC_SELF_MEM)
TEST(Filter, ReadErrorMidFileKeepsWhatWasWritten)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto page_size = static_cast<std::size_t>(page);
    void* mapped = ::mmap(nullptr, 2 * page_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(::munmap(static_cast<char*>(mapped) + page_size, page_size), 0);
    auto* text = static_cast<char*>(mapped);
    std::string lines;
    while (lines.size() + 60 < page_size) lines += "12-11-13 12:00:00 CONT before the failure\n";
    lines.resize(page_size, 'x');  // an unfinished line runs into the hole
    std::memcpy(text, lines.data(), page_size);

    const int mem = ::open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(mem, 0) << "/proc/self/mem: " << std::strerror(errno);
    const auto at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(text));
    char probe[16];
    const bool shows_ours = ::pread(mem, probe, sizeof probe, at) == static_cast<ssize_t>(sizeof probe) &&
                            std::memcmp(probe, text, sizeof probe) == 0;
    if (!shows_ours) ::close(mem);
    ASSERT_TRUE(shows_ours) << "/proc/self/mem does not show this program's memory (an emulator's instead?)";
    ASSERT_EQ(::lseek(mem, at, SEEK_SET), at);
    const TempFile sink;
    FilterOutcome outcome{};
    {
        OutputWriter out(sink.handle());
        outcome = filter_handle(platform::Handle{mem}, out, reference::jdn(2012, 11, 13));
    }
    EXPECT_EQ(outcome.status, FilterOutcome::Status::read_error);
    EXPECT_EQ(outcome.error_number, EIO);
    const std::string complete = lines.substr(0, lines.rfind('\n') + 1);
    EXPECT_EQ(sink.contents(), reference::filter(complete, reference::jdn(2012, 11, 13)));
    EXPECT_FALSE(sink.contents().empty());
    ::close(mem);
    ::munmap(mapped, page_size);
}
#endif

// The random choices that the line generators below are made of.
class RandomPieces {
public:
    explicit RandomPieces(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

protected:
    std::string_view pick(std::initializer_list<std::string_view> choices)
    {
        return choices.begin()[below(choices.size())];
    }

private:
    std::mt19937_64 rng_;
};

// Lines near the record grammar, built from pieces that each test one rule:
// white space of every kind, signs, fields of zero to three digits, wrong
// separators, words near "CONT", CR, NUL and bytes above 0x7F.
class NearMissLines : public RandomPieces {
public:
    using RandomPieces::RandomPieces;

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

private:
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
};

// Lines as real logs have them, where CONT turns up in messages and lines
// are settled by their stamp or taken one at a time: the usual stamp with
// words of every kind at byte 18 (CONT, others, white space, NUL, control
// and high bytes), messages with and without CONT, stamps a little off,
// stack traces, indented and blank lines, places of CONT in messages that
// the bytes before them do not settle; long runs of each, so that the
// line-at-a-time stretches begin and end everywhere.
class LogLines : public RandomPieces {
public:
    using RandomPieces::RandomPieces;

    std::string line()
    {
        using namespace std::string_view_literals;
        std::string s;
        switch (below(10)) {
        case 0:
            return std::string(pick({"    at plant.Loop.step(Loop.java:214) CONTROL", "\tCONT", "", "CONT",
                                     "  12-11-13 00:00:00 CONT indented", "x12-11-13 00:00:00 CONT"}));
        case 1:
            s = pick({"12-11-13 00:00:0", "12-11-13 0:00:00", "12-11-13  00:00:00", "12-1-13 00:00:00",
                      "12-11-13 00:00:00\t", "12-11-13 00:00:00  "});
            break;
        default:
            s = "12-11-" + std::string(pick({"13", "14", "12"})) + " " + std::string(pick({"00", "12", "23"})) + ":" +
                std::string(pick({"00", "30", "59"})) + ":" + std::string(pick({"00", "07", "59"})) + " ";
        }
        s += pick({"CONT", "CONTROL", "INFO", "WARN", "Cont", "CON", "CTRL", "C", "\0CONT"sv, "\x01CONT",
                   " CONT", "\tCONT", "\xC3\x89", "CONT\0"sv, "cont"});
        for (std::size_t words = below(8); words != 0; --words) {
            s += ' ';
            // Words after digits and colons, which the bytes before a CONT
            // do not rule out, and a stamp again inside the message.
            s += pick({"CONTROL", "loop", "Contact", "CONTEXT", "CT-4", "CRC", "TCP/IP", "valve", "12.5",
                       "CONT", "xCONTx", "C", "CCCTTT", "1 2 3 4 CONT", "00:00:00 CONTROL", "12-11-13 00:00:00 CONT",
                       "\r\t9 CONT"});
        }
        return s;
    }
};

TEST(Filter, AgreesWithTheModelOnLinesAsLogsHaveThem)
{
    using namespace std::string_view_literals;
    LogLines gen(2012);
    for (int round = 0; round < 30; ++round) {
        std::string input;
        // Stretches of lines of one kind, and of all kinds mixed.
        for (int stretch = 0; stretch < 40; ++stretch) {
            const bool same = gen.below(2) == 0;
            const std::string one = gen.line();
            for (std::size_t i = gen.below(150); i != 0; --i) {
                input += same ? one : gen.line();
                input += gen.below(10) == 0 ? "\r\n"sv : "\n"sv;
            }
        }
        // Every other round ends in a line without its line feed.
        if (round % 2 == 1) input += gen.line();
        const double ref = reference::jdn(2012, 11, 13);
        const std::string expected = reference::filter(input, ref);
        for (Search search : kSearches) {
            ASSERT_TRUE(same_text(program_filter(input, ref, 4096, 500 + 97 * static_cast<std::size_t>(round), search),
                                  expected))
                << "round " << round;
        }
    }
}

TEST(Filter, AgreesWithSscanfAndPrintfOnNearMisses)
{
    using namespace std::string_view_literals;
    NearMissLines gen(1113);
    const int references[][3] = {{2012, 11, 13}, {1991, 1, 1},    {2099, 12, 31},
                                 {2050, 14, -3}, {2000, 2, 29},   {2026, 12, 15},
                                 {INT_MIN, 1, 1}, {INT_MAX, 12, 31}};
    for (int round = 0; round < 40; ++round) {
        std::string input;
        std::string previous;
        for (int i = 0; i < 2000; ++i) {
            // A line feed inside a piece splits it in two; that is fine. One
            // line in four repeats the one before: the same timestamp again.
            if (gen.below(4) != 0) previous = gen.line();
            input += previous;
            input += gen.below(8) == 0 ? "\r\n"sv : "\n"sv;
        }
        const auto& r = references[static_cast<std::size_t>(round) % std::size(references)];
        const double ref = reference::jdn(r[0], r[1], r[2]);
        const std::string expected = reference::filter(input, ref);
        ASSERT_FALSE(expected.empty());
        for (Search search : kSearches) {
            ASSERT_EQ(program_filter(input, ref, 4096, 1000 + 37 * static_cast<std::size_t>(round), search),
                      expected)
                << "round " << round;
        }
    }
}

}  // namespace
}  // namespace contlapse
