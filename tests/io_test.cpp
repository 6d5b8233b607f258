#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "byte_search.h"
#include "word_search.h"
#include "line_reader.h"
#include "output_writer.h"
#include "test_support.h"

namespace contlapse {
namespace {

using contlapse::test_support::TempFile;
using contlapse::test_support::buffer_size;

// Splits whole lines as the reader hands them out into lines without their
// endings (a line feed, or CR LF). A last line without a line feed, which
// only the input's last line may be, must have one after it all the same.
void split_lines(std::string_view lines, std::vector<std::string>& out)
{
    EXPECT_FALSE(lines.empty());
    for (std::size_t lf; (lf = lines.find('\n')) != std::string_view::npos; lines.remove_prefix(lf + 1)) {
        std::string_view line = lines.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
    }
    if (!lines.empty()) {
        EXPECT_EQ(lines.data()[lines.size()], '\n') << "no line feed after the last line";
        out.emplace_back(lines);
    }
}

// The lines of `text`, a line too long for the buffer put together from its
// first bytes and its pieces. `partial_lines` counts those.
std::vector<std::string> read_lines(std::string_view text, std::size_t block_size,
                                    std::size_t* partial_lines = nullptr)
{
    const TempFile file(text);
    LineReader reader(file.handle(), block_size);
    const std::size_t initial_size = buffer_size(reader);
    std::vector<std::string> lines;
    PaddedLines got;
    LineReader::Status status;
    std::size_t partials = 0;
    while ((status = reader.next(got)) != LineReader::Status::end) {
        if (status == LineReader::Status::complete) {
            split_lines(got.text, lines);
            if (got.text.back() != '\n') {
                // The line feed that the searches rely on, past the input.
                EXPECT_EQ(got.text.data()[got.text.size()], '\n');
                EXPECT_EQ(reader.next(got), LineReader::Status::end) << "not the last line";
            }
            continue;
        }
        if (status != LineReader::Status::partial) {
            ADD_FAILURE() << "read error " << reader.error_number();
            break;
        }
        ++partials;
        std::string whole(got.text);
        std::string_view piece;
        while ((status = reader.next_piece(piece)) == LineReader::Status::partial) whole += piece;
        EXPECT_EQ(status, LineReader::Status::complete);
        whole += piece;
        lines.push_back(std::move(whole));
    }
    EXPECT_EQ(buffer_size(reader), initial_size) << "the buffer grew";
    if (partial_lines != nullptr) *partial_lines = partials;
    return lines;
}

std::uint64_t mask_one_by_one(const char* p, std::size_t size, char byte)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits |= std::uint64_t{p[i] == byte} << i;
    return bits;
}

// The masks of both kinds of step (word at a time, which runs where SSE2
// does not, and the build's own) against the plain loop: every byte value in
// every place, among the byte sought and among other bytes, and random
// windows of the bytes nearest it.
TEST(ByteSearch, MasksMarkExactlyTheBytesSought)
{
    char window[64];
    const auto check = [&window](char sought) {
        const std::uint64_t expected = mask_one_by_one(window, 64, sought);
        ASSERT_EQ(PortableSteps::mask16(window + 16, sought), expected >> 16 & 0xFFFF);
        ASSERT_EQ(SearchSteps::mask16(window + 16, sought), expected >> 16 & 0xFFFF);
#if defined(CONTLAPSE_AVX2)
        if (has_avx2()) {
            ASSERT_EQ(Avx2Steps::mask64(window, sought), expected);
            ASSERT_EQ(Avx2Steps::mask_near(window, sought), expected);
            ASSERT_EQ(Avx2Steps::mask16(window + 16, sought), expected >> 16 & 0xFFFF);
        }
#endif
#if defined(CONTLAPSE_NEON)
        ASSERT_EQ(NeonSteps::mask_near(window, sought), mask_one_by_one(window, NeonSteps::kNear, sought));
        ASSERT_EQ(NeonSteps::mask16(window + 16, sought), expected >> 16 & 0xFFFF);
#endif
    };
    for (char sought : {'\n', 'C'}) {
        for (char background : {sought, 'x', '\0', static_cast<char>(sought | 0x80)}) {
            for (int value = 0; value < 256; ++value) {
                for (std::size_t at = 0; at < sizeof window; ++at) {
                    std::memset(window, background, sizeof window);
                    window[at] = static_cast<char>(value);
                    SCOPED_TRACE(testing::Message() << "byte " << value << " at " << at << " among "
                                                    << int{background} << ", seeking " << int{sought});
                    ASSERT_NO_FATAL_FAILURE(check(sought));
                }
            }
        }
    }
    std::mt19937 rng(10);
    const char near[] = {'\n', '\x0B', '\x09', '\x0E', '\x8A', '\x00', '\xFF', '\x7F', '\x80', 'C', 'B', '\xC3'};
    for (int round = 0; round < 100000; ++round) {
        for (char& c : window) c = near[rng() % sizeof near];
        ASSERT_NO_FATAL_FAILURE(check('\n'));
        ASSERT_NO_FATAL_FAILURE(check('C'));
    }
}

#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
// Where a four-byte word lies, by every kind of step, against the plain
// loop: windows of the word's own bytes and a few others, so that every
// pattern of its four bytes turns up (C.NT, CO.T, CON., COCT, ...), and
// windows of its pieces in a row.
template <class Steps>
void check_starts()
{
    std::mt19937 rng(7);
    char text[64 + 3];
    static constexpr char kWord[4] = {'C', 'O', 'N', 'T'};
    const char* pieces[] = {"COCT", "CONC", "CCOONNTT", "CONT", "CON", "ONT"};
    for (int round = 0; round < 20000; ++round) {
        if (round % 3 == 2) {
            const std::string_view piece = pieces[rng() % std::size(pieces)];
            for (std::size_t i = 0; i < sizeof text; ++i) text[i] = piece[i % piece.size()];
            text[rng() % sizeof text] = "CONTx"[rng() % 5];
        } else {
            for (char& c : text) c = "CONTx\0\n"[rng() % 7];
        }
        // A third of the windows hold no more than three first bytes, where
        // a step may test them one by one.
        if (round % 3 == 1) {
            for (char& c : text) c = c == 'C' ? 'x' : c;
            for (std::size_t k = rng() % 4; k != 0; --k) text[rng() % 64] = 'C';
        }
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            expected |= std::uint64_t{std::memcmp(text + i, kWord, 4) == 0} << i;
        }
        ASSERT_EQ(Steps::starts64(text, kWord), expected) << "round " << round;
    }
}

TEST(ByteSearch, StartsMarkExactlyWhereTheWordLies)
{
    check_starts<SearchSteps>();
#if defined(CONTLAPSE_AVX2)
    if (has_avx2()) check_starts<Avx2Steps>();
#endif
}
#endif

// The searches against std::find and std::search on ranges of every length
// up to 200 at the very start of their memory, with what is sought in the
// range, only past its end, or nowhere; every kind of step (the word and
// the next line feed with the vector steps, which alone look for them).
template <class Steps>
void check_searches()
{
    std::mt19937 rng(3);
    for (std::size_t size = 0; size <= 200; ++size) {
        for (int round = 0; round < 50; ++round) {
            std::vector<char> memory(size + kReadablePast);
            for (char& c : memory) c = "abCT"[rng() % 4];
            const std::size_t count = rng() % 4;
            for (std::size_t i = 0; i < count; ++i) memory[rng() % memory.size()] = '\n';
            for (std::size_t i = rng() % 3; i != 0; --i) std::memcpy(&memory[rng() % (memory.size() - 4)], "CONT", 4);
            const char* p = memory.data();
            const char* end = p + size;
            SCOPED_TRACE(testing::Message() << "size " << size << ", round " << round);
            const auto last = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(p), '\n');
            ASSERT_EQ(find_last<Steps>(p, end, '\n'), last.base() == p ? nullptr : last.base() - 1);
            if constexpr (!std::is_same_v<Steps, PortableSteps>) {
                ASSERT_EQ(RecordWordFinder<Steps>(p, end).next(),
                          std::search(p, end, kRecordWord.begin(), kRecordWord.end()));
                memory[size] = '\n';  // what find_next needs: one before the end of memory
                ASSERT_EQ(find_next<Steps>(p, '\n'), std::find(p, end + 1, '\n'));
            }
        }
    }
}

#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
// The finder gives every place of the word in its range, in order, and goes
// on from a later place when told to, within its window or past it; every
// kind of vector step.
template <class Steps>
void check_finders()
{
    std::mt19937 rng(11);
    for (int round = 0; round < 5000; ++round) {
        const std::size_t size = rng() % 400;
        std::vector<char> memory(size + kReadablePast);
        const char* alphabets[] = {"CONTx", "CONT", "CO", "a CONT\n", "COCT"};
        const std::string_view alphabet = alphabets[round % 5];
        for (char& c : memory) c = alphabet[rng() % alphabet.size()];
        // Now and then the word many times over, as in text made of it.
        if (round % 7 == 0) {
            for (std::size_t i = 0; i + 4 <= memory.size(); i += 4 + rng() % 3) std::memcpy(&memory[i], "CONT", 4);
        }
        const char* p = memory.data();
        const char* end = p + size;
        SCOPED_TRACE(testing::Message() << "round " << round);
        RecordWordFinder<Steps> finder(p, end);
        const char* from = p;
        for (;;) {
            const char* expected = std::search(from, end, kRecordWord.begin(), kRecordWord.end());
            const char* got = finder.next();
            ASSERT_EQ(got, expected);
            if (got == end) break;
            // Now and then a jump of 0 to 150 bytes past the place.
            from = got + 1;
            if (rng() % 3 == 0) {
                from = std::min(end, got + 1 + rng() % 150);
                finder.go_to(from);
            }
        }
    }
}

TEST(ByteSearch, FindersGiveEveryPlaceInOrder)
{
    check_finders<SearchSteps>();
#if defined(CONTLAPSE_AVX2)
    if (has_avx2()) check_finders<Avx2Steps>();
#endif
}
#endif

TEST(ByteSearch, SearchesFindTheFirstOrLastInTheirRange)
{
    check_searches<PortableSteps>();
    check_searches<SearchSteps>();
#if defined(CONTLAPSE_NEON)
    check_searches<NeonSteps>();
#endif
#if defined(CONTLAPSE_AVX2)
    if (has_avx2()) check_searches<Avx2Steps>();
#endif
}

// A file past 4 GiB (sparse, it takes no room) opens and is seen for a
// regular file: on a 32-bit system without 64-bit file offsets, fstat fails
// on it with EOVERFLOW. The whole program reads such a file in
// tests/large_file_test.sh.
#if !defined(_WIN32)  // the file API of Windows has 64-bit sizes only
TEST(Platform, FilesBeyond4GiBOpenAndAreRegular)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("contlapse-large-" + std::to_string(::getpid()));
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(made, 0) << std::strerror(errno);
    const int grown = ::ftruncate(made, off_t{9} << 29);  // 4.5 GiB
    const int grow_error = errno;
    ::close(made);
    if (grown != 0) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "no sparse file of 4.5 GiB here: " << std::strerror(grow_error);
    }
    const platform::OpenResult opened = platform::open_for_reading(path.c_str());
    EXPECT_EQ(opened.error, 0) << platform::error_text(opened.error);
    if (opened.error == 0) {
        EXPECT_TRUE(platform::is_regular_file(opened.handle));
        platform::close(opened.handle);
    }
    std::filesystem::remove(path);
}
#endif

TEST(LineReader, SplitsAtLineFeedsAcrossBlocks)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string_view text;
        V lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n\r\n", {"a", "b", ""}},
        {"a\rb\r", {"a\rb\r"}},  // CR alone is no line ending
        {"a\r\r\n", {"a\r"}},
        {"abcdefghijklmnopqrstuvwxyz\n0123456789", {"abcdefghijklmnopqrstuvwxyz", "0123456789"}},
        // A byte order mark is the lines' like any other bytes, at the
        // start of the input too: passing over it is the filter's.
        {"\xEF\xBB\xBF" "a\r\nb", {"\xEF\xBB\xBF" "a", "b"}},
        {"\xEF\xBB\xBF", {"\xEF\xBB\xBF"}},
        {"\xEF\xBB\xBF\n", {"\xEF\xBB\xBF"}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},
    };
    for (const Case& c : cases) {
        for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 1u << 17}) {
            SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in blocks of " << block);
            EXPECT_EQ(read_lines(c.text, block), c.lines);
        }
    }
}

TEST(LineReader, RandomLinesSurviveEveryBlockSize)
{
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        std::string line(rng() % 5 == 0 ? rng() % 3000 : rng() % 40, 'a');
        for (char& ch : line) ch = static_cast<char>('a' + rng() % 26);
        text += line + (i % 3 == 0 ? "\r\n" : "\n");
        lines.push_back(std::move(line));
    }
    for (std::size_t block : {16u, 100u, 4096u, 1u << 17}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(read_lines(text, block), lines);
    }
}

// A line longer than the buffer is handed out in pieces, never gathered: the
// buffer keeps its size, and a CR is dropped only where it ends the line,
// wherever the block edges fall.
TEST(LineReader, LongLinesComeInPiecesInAFixedBuffer)
{
    using namespace std::string_literals;
    const std::string xs(10000, 'x');
    const std::string nuls(10000, '\0');
    std::string crs;
    for (int i = 0; i < 3000; ++i) crs += "ab\r";
    const std::string text = xs + "\n" + nuls + "\r\n" + crs + "\r\n" + "short\n" + crs;
    const std::vector<std::string> lines = {xs, nuls, crs, "short", crs};
    for (std::size_t block : {1u, 2u, 3u, 16u, 64u, 1000u}) {
        SCOPED_TRACE(block);
        std::size_t partials = 0;
        EXPECT_EQ(read_lines(text, block, &partials), lines);
        // "short" is long only for the tiniest buffers.
        EXPECT_EQ(partials, block <= 3 ? 5u : 4u);
    }
}

TEST(LineReader, SkipsTheRestOfALongLine)
{
    const std::string text = std::string(5000, 'x') + "\r\nnext\n" + std::string(5000, 'y');
    const TempFile file(text);
    LineReader reader(file.handle(), 64);
    PaddedLines line;
    ASSERT_EQ(reader.next(line), LineReader::Status::partial);
    EXPECT_EQ(line.text, std::string(line.text.size(), 'x'));
    ASSERT_TRUE(reader.skip_rest());
    ASSERT_EQ(reader.next(line), LineReader::Status::complete);
    EXPECT_EQ(line.text, "next\n");
    ASSERT_EQ(reader.next(line), LineReader::Status::partial);
    ASSERT_TRUE(reader.skip_rest());
    EXPECT_EQ(reader.next(line), LineReader::Status::end);
}

// extend() is the one way to make the buffer grow: the whole line then
// arrives at once once it fits.
TEST(LineReader, ExtendGathersMoreOfALine)
{
    const std::string spaces(1000, ' ');
    const TempFile file(spaces + "CONT\nnext");
    LineReader reader(file.handle(), 64);
    PaddedLines line;
    LineReader::Status status;
    while ((status = reader.next(line)) == LineReader::Status::partial) {
        EXPECT_EQ(line.text, std::string_view(spaces).substr(0, line.text.size()));
        reader.extend();
    }
    ASSERT_EQ(status, LineReader::Status::complete);
    EXPECT_EQ(line.text, spaces + "CONT\n");
    EXPECT_GT(buffer_size(reader), 1000u);
    ASSERT_EQ(reader.next(line), LineReader::Status::complete);
    EXPECT_EQ(line.text, "next");
}

// A buffer kept from a line that grew it changes no line's lengths: a long
// line after it still comes as its first bytes, as from a buffer never
// grown, and grows again only on extend(). Gathered whole into the kept
// buffer, it would be searched and judged in full, several passes over it.
TEST(LineReader, AKeptBufferHandsOutLongLinesAsBefore)
{
    const std::string spaces(1000, ' ');
    const std::string letters(1000, 'x');
    const TempFile file(spaces + "CONT\n" + letters + "\n" + spaces + "CONT\n");
    LineReader reader(file.handle(), 64);
    const std::size_t first_size = buffer_size(reader);
    PaddedLines line;
    LineReader::Status status;
    for (const std::string& expected : {spaces + "CONT\n", letters, spaces + "CONT\n"}) {
        SCOPED_TRACE(expected.substr(0, 8));
        std::size_t partials = 0;
        while ((status = reader.next(line)) == LineReader::Status::partial) {
            ++partials;
            EXPECT_EQ(line.text, std::string_view(expected).substr(0, line.text.size()));
            if (expected == letters) break;
            reader.extend();
        }
        if (expected == letters) {
            ASSERT_EQ(status, LineReader::Status::partial) << "a long line gathered whole";
            EXPECT_LT(line.text.size(), first_size);
            ASSERT_TRUE(reader.skip_rest());
        } else {
            ASSERT_EQ(status, LineReader::Status::complete);
            EXPECT_EQ(line.text, expected);
            EXPECT_GE(partials, 4u);  // first bytes of 1000 at 64, 128, 256, 512
        }
        EXPECT_GT(buffer_size(reader), 1000u) << "the grown buffer is kept";
    }
    EXPECT_EQ(reader.next(line), LineReader::Status::end);
}

#if !defined(_WIN32)  // a directory cannot be opened as a file on Windows
TEST(LineReader, ReportsReadErrors)
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    LineReader reader(platform::Handle{fd});
    PaddedLines line;
    EXPECT_EQ(reader.next(line), LineReader::Status::error);
    EXPECT_EQ(reader.error_number(), EISDIR);
    ::close(fd);
}
#endif

// In a buffer of its own or in one it is given, small pieces and pieces
// larger than the buffer come out whole and in order.
TEST(OutputWriter, WritesEverythingInOrder)
{
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "a buffer given" : "a buffer of its own");
        const TempFile sink;
        std::string expected;
        {
            char buffer[16];
            OutputWriter out = given ? OutputWriter(sink.handle(), buffer, sizeof buffer)
                                     : OutputWriter(sink.handle(), sizeof buffer);
            for (int i = 0; i < 100; ++i) {
                const std::string piece(static_cast<std::size_t>(i % 40), static_cast<char>('A' + i % 26));
                ASSERT_TRUE(out.append(piece));
                expected += piece;
                ASSERT_TRUE(out.room(3));
                char* p = out.next();
                p[0] = '<', p[1] = '>', p[2] = '\n';
                out.advance_to(p + 3);
                expected += "<>\n";
            }
            ASSERT_TRUE(out.flush());
        }
        EXPECT_EQ(sink.contents(), expected);
    }
}

// A writer that writes through from fewer bytes than it gathers copies a
// shorter piece and writes a piece that long straight out, after what it
// gathered before it.
TEST(OutputWriter, WritesLongPiecesThroughAsAsked)
{
    const TempFile sink;
    OutputWriter out(sink.handle(), 100);
    EXPECT_EQ(out.through(), 100U);
    out.write_through_from(16);
    EXPECT_EQ(out.through(), 16U);
    ASSERT_TRUE(out.append("0123456789"));
    ASSERT_TRUE(out.append("abcdefghijklmno"));  // 15 bytes: gathered
    EXPECT_EQ(sink.contents(), "");
    ASSERT_TRUE(out.append(std::string(16, 'L')));
    EXPECT_EQ(sink.contents(), "0123456789abcdefghijklmno" + std::string(16, 'L'));
    out.write_through_from(1000);
    EXPECT_EQ(out.through(), 100U) << "never more than the buffer holds";
}

// A handle open for reading only refuses every write, on every system.
TEST(OutputWriter, ReportsAFailedWriteAndStaysFailed)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "contlapse-read-only-test";
    std::ofstream(path) << "x";
    const platform::OpenResult opened = platform::open_for_reading(path.string().c_str());
    ASSERT_EQ(opened.error, 0) << platform::error_text(opened.error);
    OutputWriter out(opened.handle, 64);
    EXPECT_TRUE(out.append("fits in the buffer"));
    EXPECT_FALSE(out.flush());
    const platform::Error error = out.error_number();
    EXPECT_NE(error, 0);
    EXPECT_FALSE(platform::error_text(error).empty());
    EXPECT_FALSE(out.append(std::string(100, 'x')));
    EXPECT_FALSE(out.room(64));
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error_number(), error);
    platform::close(opened.handle);
    std::filesystem::remove(path);
}

#if !defined(_WIN32)
TEST(OutputWriter, ReportsAFullDisk)
{
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    OutputWriter out(platform::Handle{fd}, 64);
    EXPECT_FALSE(out.append(std::string(200, 'x')));
    EXPECT_EQ(out.error_number(), ENOSPC);
    ::close(fd);
}
#endif

}  // namespace
}  // namespace contlapse
