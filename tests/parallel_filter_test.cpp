// A file filtered in parts on several threads: the output is one thread's,
// byte for byte, whatever the number of workers and the sizes of the parts,
// the blocks and the output buffers; and each part holds exactly the lines
// that begin in it.
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "file_part.h"
#include "parallel_filter.h"
#include "reference_filter.h"
#include "test_support.h"

namespace contlapse {
namespace {

using test_support::parts_filter;
using test_support::TempFile;

// Logs made of lines that records, non-records and the costly cases are
// made of, now and then a line of many parts (a record or not), with LF or
// CRLF endings, and a last line with or without its line feed.
std::string random_log(std::mt19937& rng, std::size_t lines)
{
    static constexpr std::string_view kLines[] = {
        "12-11-13 06:00:00 CONT run", "12-11-13 06:00:00 CONTROL valve", "12-11-13 06:00:00 INFO CONTEXT x",
        "  12-11-13 06:00:00 CONT indented", "1-1-1 1:1:1CONT", "12-11-13\t06:00:00\tCONT", "CONT", "",
        "COCTCOCTCOCTCONT", "    at plant.Loop(Loop.java:1) CONTROL", "99-12-31 23:59:59 CONTINUE",
        "12-11-13 06:00:0 CONT", "12-11-13 06:00:00 cont", "\xEF\xBB\xBF" "12-11-13 06:00:00 CONT marked",
    };
    std::string log;
    if (rng() % 8 == 0) log += "\xEF\xBB\xBF";  // a byte order mark opens the file
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string_view line = kLines[rng() % std::size(kLines)];
        log += line;
        if (rng() % 40 == 0) log += std::string(rng() % 3000, "x\t C"[rng() % 4]);
        log += rng() % 8 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 2 == 0) log += kLines[rng() % std::size(kLines)];
    return log;
}

PartsPlan random_plan(std::mt19937& rng)
{
    static constexpr std::uint64_t kParts[] = {1, 2, 3, 5, 17, 64, 100, 1000, 4096, 65536};
    static constexpr std::size_t kBlocks[] = {4, 7, 64, 200, 4096, 1 << 17};
    static constexpr std::size_t kOutputs[] = {128, 1000, 1 << 16, std::size_t{5} << 19};
    PartsPlan plan;
    plan.workers = 1 + static_cast<unsigned>(rng() % 8);
    plan.part_size = kParts[rng() % std::size(kParts)];
    plan.block_size = kBlocks[rng() % std::size(kBlocks)];
    plan.output_capacity = kOutputs[rng() % std::size(kOutputs)];
    plan.search = rng() % 2 == 0 ? Search::widest : Search::baseline;
    return plan;
}

std::string describe(const PartsPlan& plan)
{
    return std::to_string(plan.workers) + " workers, parts of " + std::to_string(plan.part_size) + ", blocks of " +
           std::to_string(plan.block_size) + ", output buffers of " + std::to_string(plan.output_capacity);
}

TEST(PartsFilter, AgreesWithTheModelForEveryCountAndSize)
{
    std::mt19937 rng(2012);
    const double ref = reference::jdn(2012, 11, 13);
    // Each round starts its workers and hands the turn on at every part,
    // which costs wine many times what it costs a Linux system.
#if defined(_WIN32)
    constexpr int kRounds = 50;
#else
    constexpr int kRounds = 200;
#endif
    for (int round = 0; round < kRounds; ++round) {
        const PartsPlan plan = random_plan(rng);
        // Fewer lines where the parts are a few bytes: each part is a turn.
        const std::string log = random_log(rng, rng() % (plan.part_size < 64 ? 40 : 400));
        const std::string expected = reference::filter(log, ref);
        ASSERT_EQ(parts_filter(log, ref, plan), expected) << "round " << round << ": " << describe(plan);
    }
}

// Every line a record, so that a part's output is larger than the part and
// its buffer; one record line spanning hundreds of parts, streamed by the
// worker whose part it begins in while the others pass over theirs; lines
// built to stop the search for CONT; a file that is all one line.
TEST(PartsFilter, AgreesWithTheModelOnDenseLongAndWorstInputs)
{
    std::string dense;
    for (int i = 0; i < 3000; ++i) dense += "12-11-13 06:00:" + std::to_string(10 + i % 50) + " CONT\n";
    const std::string spanning = dense.substr(0, 2000) + "12-11-13 06:00:00 CONT " + std::string(300000, 'y') +
                                 "\n" + dense.substr(0, 2000) + std::string(200000, '\t') + "\n" + dense.substr(0, 500);
    std::string worst;
    for (int i = 0; i < 200; ++i) worst += std::string(999, "COCT"[i % 4]) + "\n12-11-13 06:00:00" + std::string(3000, '\t') + "CONT\n";
    const std::string one_line = "12-11-13 06:00:00 CONT " + std::string(100000, 'z');
    const double ref = reference::jdn(2012, 11, 13);
    const PartsPlan plans[] = {
        {2, 1000, 4096, 128, Search::widest},
        {3, 97, 64, 1000, Search::baseline},
        {8, 65536, 1 << 17, std::size_t{5} << 19, Search::widest},
        {2, 1 << 20, 1 << 17, 64, Search::widest},
    };
    for (const std::string& log : {dense, spanning, worst, one_line}) {
        const std::string expected = reference::filter(log, ref);
        for (const PartsPlan& plan : plans) {
            ASSERT_EQ(parts_filter(log, ref, plan), expected) << describe(plan);
        }
    }
}

// The bytes the parts give, one part after the other until a part meets the
// file's end, are the file's bytes, each once; each part's begin at a line's
// start and end with its last line's line feed (or the file's end).
TEST(FilePart, PartsHoldEachLineOnceWhereItBegins)
{
    std::mt19937 rng(1113);
    const std::atomic<bool> stop{false};
    for (int round = 0; round < 300; ++round) {
        const std::string log = random_log(rng, rng() % 60);
        const TempFile file(log);
        FilePart part(file.handle(), stop);
        const std::uint64_t size = 1 + rng() % 300;
        const std::size_t read_size = 1 + rng() % 700;
        std::string all;
        std::vector<char> buffer(read_size);
        bool ended = false;
        for (std::uint64_t index = 0; !ended; ++index) {
            ASSERT_LE(index * size, log.size() + size) << "a part past the end did not meet it";
            part.start(index * size, size);
            std::string bytes;
            for (;;) {
                const platform::Transfer got = part.read(buffer.data(), read_size);
                ASSERT_EQ(got.error, 0);
                if (got.bytes == 0) break;
                bytes.append(buffer.data(), got.bytes);
            }
            ended = part.met_end();
            if (!bytes.empty()) {
                EXPECT_TRUE(all.empty() || all.back() == '\n') << "round " << round << ": not a line's start";
                EXPECT_TRUE(ended || bytes.back() == '\n') << "round " << round << ": the last line is cut";
                // The part's first line begins in it.
                EXPECT_GE(all.size(), index * size) << "round " << round;
                EXPECT_LT(all.size(), index * size + size) << "round " << round;
            }
            all += bytes;
        }
        ASSERT_EQ(all, log) << "round " << round << ", parts of " << size;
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

TEST(FilePart, GivesNothingOnceStopped)
{
    const TempFile file("12-11-13 06:00:00 CONT\n12-11-13 06:00:01 CONT\n");
    std::atomic<bool> stop{false};
    FilePart part(file.handle(), stop);
    part.start(0, 1000);
    char buffer[8];
    EXPECT_EQ(part.read(buffer, sizeof buffer).bytes, sizeof buffer);
    stop = true;
    EXPECT_EQ(part.read(buffer, sizeof buffer).bytes, 0U);
    EXPECT_FALSE(part.met_end()) << "a stop is not the file's end";
}

#if !defined(_WIN32)
// A file cut short while a part of it is read (a log truncated in place):
// the part ends cleanly where the file now ends, and says it met the end.
TEST(FilePart, EndsWhereAShrunkFileEnds)
{
    const std::string log(5000, 'x');
    const TempFile file(log + "\n");
    const std::atomic<bool> stop{false};
    FilePart part(file.handle(), stop);
    part.start(0, 4000);
    char buffer[1000];
    ASSERT_EQ(part.read(buffer, sizeof buffer).bytes, sizeof buffer);
    ASSERT_EQ(::ftruncate(static_cast<int>(file.handle().value), 1500), 0);
    std::size_t total = sizeof buffer;
    for (platform::Transfer got; (got = part.read(buffer, sizeof buffer)).bytes != 0;) total += got.bytes;
    EXPECT_EQ(total, 1500U);
    EXPECT_TRUE(part.met_end());
}

// A failed write stops every worker, and the outcome is the write's.
TEST(PartsFilter, AWriteErrorIsTheOutcome)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    std::string dense;
    for (int i = 0; i < 20000; ++i) dense += "12-11-13 06:00:00 CONT\n";
    const TempFile in(dense);
    PartsPlan plan;
    plan.workers = 4;
    plan.part_size = 4096;
    plan.output_capacity = 1000;
    const FilterOutcome outcome =
        filter_file_in_parts(in.handle(), platform::Handle{full}, reference::jdn(2012, 11, 13), "\n", false, plan);
    ::close(full);
    EXPECT_EQ(outcome.status, FilterOutcome::Status::write_error);
    EXPECT_EQ(outcome.error_number, ENOSPC);
}
#endif

// A failed read is the outcome (a read failing in a later part, after the
// lines before it, is run on the program: tests/parts_test.sh).
TEST(PartsFilter, AReadErrorIsTheOutcome)
{
#if defined(_WIN32)
    GTEST_SKIP() << "a handle that fails its reads is made here with a POSIX pipe";
#else
    // A pipe's positioned reads fail (ESPIPE) from the first part on, which
    // then writes nothing and reports the failure.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    PartsPlan plan;
    plan.workers = 3;
    plan.part_size = 10;
    const TempFile sink;
    const FilterOutcome outcome =
        filter_file_in_parts(platform::Handle{ends[0]}, sink.handle(), reference::jdn(2012, 11, 13), "\n", false, plan);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(outcome.status, FilterOutcome::Status::read_error);
    EXPECT_EQ(outcome.error_number, ESPIPE);
    EXPECT_EQ(sink.contents(), "");
#endif
}

}  // namespace
}  // namespace contlapse
