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

std::vector<std::string> read_lines(std::string_view text, std::size_t block_size)
{
    const int fd = memory_file(text);
    LineReader reader(fd, block_size);
    std::vector<std::string> lines;
    std::string_view line;
    LineReader::Status status;
    while ((status = reader.next(line)) == LineReader::Status::line) lines.emplace_back(line);
    ::close(fd);
    EXPECT_EQ(status, LineReader::Status::end);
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
