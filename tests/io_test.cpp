#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "line_reader.h"
#include "output_writer.h"
#include "test_support.h"

namespace contlapse {
namespace {

using contlapse::test_support::memory_file;
using contlapse::test_support::read_whole;

// The lines of `text`, a line too long for the buffer put together from its
// first bytes and its pieces. `partial_lines` counts those.
std::vector<std::string> read_lines(std::string_view text, std::size_t block_size,
                                    std::size_t* partial_lines = nullptr)
{
    const int fd = memory_file(text);
    LineReader reader(fd, block_size);
    const std::size_t initial_size = reader.buffer_size();
    std::vector<std::string> lines;
    std::string_view line;
    LineReader::Status status;
    std::size_t partials = 0;
    while ((status = reader.next(line)) != LineReader::Status::end) {
        if (status == LineReader::Status::line) {
            lines.emplace_back(line);
            continue;
        }
        if (status != LineReader::Status::partial) {
            ADD_FAILURE() << "read error " << reader.error_number();
            break;
        }
        ++partials;
        std::string whole(line);
        while ((status = reader.next_piece(line)) == LineReader::Status::partial) whole += line;
        EXPECT_EQ(status, LineReader::Status::line);
        whole += line;
        lines.push_back(std::move(whole));
    }
    ::close(fd);
    EXPECT_EQ(reader.buffer_size(), initial_size) << "the buffer grew";
    if (partial_lines != nullptr) *partial_lines = partials;
    return lines;
}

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
    const int fd = memory_file(text);
    LineReader reader(fd, 64);
    std::string_view line;
    ASSERT_EQ(reader.next(line), LineReader::Status::partial);
    EXPECT_EQ(line, std::string(line.size(), 'x'));
    ASSERT_TRUE(reader.skip_rest());
    ASSERT_EQ(reader.next(line), LineReader::Status::line);
    EXPECT_EQ(line, "next");
    ASSERT_EQ(reader.next(line), LineReader::Status::partial);
    ASSERT_TRUE(reader.skip_rest());
    EXPECT_EQ(reader.next(line), LineReader::Status::end);
    ::close(fd);
}

// extend() is the one way to make the buffer grow: the whole line then
// arrives at once once it fits.
TEST(LineReader, ExtendGathersMoreOfALine)
{
    const std::string spaces(1000, ' ');
    const int fd = memory_file(spaces + "CONT\nnext");
    LineReader reader(fd, 64);
    std::string_view line;
    LineReader::Status status;
    while ((status = reader.next(line)) == LineReader::Status::partial) {
        EXPECT_EQ(line, std::string_view(spaces).substr(0, line.size()));
        reader.extend();
    }
    ASSERT_EQ(status, LineReader::Status::line);
    EXPECT_EQ(line, spaces + "CONT");
    EXPECT_GT(reader.buffer_size(), 1000u);
    ASSERT_EQ(reader.next(line), LineReader::Status::line);
    EXPECT_EQ(line, "next");
    ::close(fd);
}

TEST(LineReader, ReportsReadErrors)
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    LineReader reader(fd);
    std::string_view line;
    EXPECT_EQ(reader.next(line), LineReader::Status::error);
    EXPECT_EQ(reader.error_number(), EISDIR);
    ::close(fd);
}

TEST(OutputWriter, WritesEverythingInOrder)
{
    const int fd = memory_file("");
    std::string expected;
    {
        OutputWriter out(fd, 16);
        for (int i = 0; i < 100; ++i) {
            const std::string piece(static_cast<std::size_t>(i % 40), static_cast<char>('A' + i % 26));
            ASSERT_TRUE(out.append(piece));
            expected += piece;
            char* p = out.reserve(3);
            ASSERT_NE(p, nullptr);
            p[0] = '<', p[1] = '>', p[2] = '\n';
            out.commit(3);
            expected += "<>\n";
        }
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(read_whole(fd), expected);
    ::close(fd);
}

TEST(OutputWriter, ReportsAFailedWriteAndStaysFailed)
{
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    OutputWriter out(fd, 64);
    EXPECT_TRUE(out.append("fits in the buffer"));
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error_number(), ENOSPC);
    EXPECT_FALSE(out.append(std::string(100, 'x')));
    EXPECT_EQ(out.reserve(64), nullptr);
    EXPECT_FALSE(out.flush());
    ::close(fd);

    OutputWriter closed(fd, 64);  // the descriptor is closed now
    EXPECT_FALSE(closed.append(std::string(200, 'x')));
    EXPECT_EQ(closed.error_number(), EBADF);
}

}  // namespace
}  // namespace contlapse
