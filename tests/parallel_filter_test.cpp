// A file filtered in parts on several threads: the output is one thread's,
// byte for byte, whatever the number of workers and the sizes of the parts,
// the blocks and the output buffers; each part holds exactly the lines that
// begin in it, and a long line is read by one worker; the outputs go out in
// the order of the parts, whatever order they end in; and workers that
// cannot be had leave their parts to the others.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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
using test_support::random_log;
using test_support::TempFile;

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
    plan.blocks_each = 1 + static_cast<unsigned>(rng() % 4);
    plan.search = rng() % 2 == 0 ? Search::widest : Search::baseline;
    return plan;
}

std::string describe(const PartsPlan& plan)
{
    return std::to_string(plan.workers) + " workers, parts of " + std::to_string(plan.part_size) + ", blocks of " +
           std::to_string(plan.block_size) + ", " + std::to_string(plan.blocks_each) + " output blocks of " +
           std::to_string(plan.output_capacity) + " each";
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

// Several workers' views of one file's parts, read in a random order on
// this thread, as threads may read them: every part taken is had by one
// view, or given over; the views' parts, in order, follow on from one
// another and hold the file's bytes, each once, each part beginning at a
// line's start and ending with its last line's line feed (or the file's
// end), until a part meets the end.
TEST(FileParts, EveryOrderOfReadsHoldsEachLineOnce)
{
    std::mt19937 rng(1113);
    const std::atomic<bool> stop{false};
    for (int round = 0; round < 400; ++round) {
        std::string log = random_log(rng, rng() % 60);
        // Now and then a line many parts long, in the middle.
        if (rng() % 2 == 0) log.insert(log.size() / 2, std::string(rng() % 5000, 'L') + "\n");
        const TempFile file(log);
        const std::uint64_t size = 1 + rng() % 700;
        const unsigned workers = 1 + static_cast<unsigned>(rng() % 4);
        FileParts parts(file.handle(), size, workers);
        struct View {
            std::unique_ptr<Part> part;
            bool reading = false;
            std::string bytes;
            std::vector<char> buffer;
        };
        std::vector<View> views(workers);
        for (View& view : views) {
            view.part = parts.part(stop);
            view.buffer.resize(1 + rng() % 900);
        }
        struct Done {
            std::uint64_t first, last;
            std::string bytes;
            bool met_end;
        };
        std::vector<Done> done;
        bool ended = false;
        for (int step = 0; step < 100000; ++step) {
            View& view = views[rng() % workers];
            if (!view.reading) {
                if (ended) {
                    if (std::none_of(views.begin(), views.end(), [](const View& v) { return v.reading; })) break;
                    continue;
                }
                view.part->take();
                view.reading = true;
                view.bytes.clear();
                continue;
            }
            const platform::Transfer got = view.part->read(view.buffer.data(), view.buffer.size());
            ASSERT_EQ(got.error, 0);
            if (got.bytes != 0) {
                ASSERT_FALSE(view.part->given_over());
                view.bytes.append(view.buffer.data(), got.bytes);
                continue;
            }
            view.reading = false;
            if (view.part->given_over()) {
                ASSERT_TRUE(view.bytes.empty());
                continue;
            }
            ASSERT_LE(view.part->first(), view.part->last());
            done.push_back({view.part->first(), view.part->last(), view.bytes, view.part->met_end()});
            ended = ended || view.part->met_end();
        }
        ASSERT_TRUE(ended) << "round " << round << ": the end was never met";
        std::sort(done.begin(), done.end(), [](const Done& a, const Done& b) { return a.first < b.first; });
        std::string all;
        std::uint64_t next = 0;
        for (const Done& part : done) {
            ASSERT_EQ(part.first, next) << "round " << round << ": parts missing or had twice, parts of " << size;
            next = part.last + 1;
            if (!part.bytes.empty()) {
                EXPECT_TRUE(all.empty() || all.back() == '\n') << "round " << round << ": not a line's start";
                EXPECT_TRUE(part.met_end || part.bytes.back() == '\n') << "round " << round << ": a last line cut";
                // The first line begins in the parts had.
                EXPECT_GE(all.size(), part.first * size) << "round " << round;
                EXPECT_LT(all.size(), (part.last + 1) * size) << "round " << round;
            }
            all += part.bytes;
            if (part.met_end) break;
        }
        ASSERT_EQ(all, log) << "round " << round << ", parts of " << size << ", " << workers << " workers";
    }
}

// A line many parts long is read by the worker whose part it begins in:
// the parts it runs through are given over to that worker after their
// first read, and it takes them on, lines after the long one too;
// unless the worker has found the next part begun, whose taker then keeps
// it.
TEST(FileParts, ALongLineIsReadByTheWorkerItBeginsWith)
{
    // The long line runs from byte 25 through part 4, to its line feed at
    // 4848, past the first read of part 4 (600 bytes, from 3999); parts 5
    // on begin with short lines.
    std::string log = "12-11-13 06:00:00 CONT a\n12-11-13 06:00:00 CONT " + std::string(4800, 'x') + "\n";
    while (log.size() < 8000) log += "12-11-13 06:00:00 CONT b\n";
    const std::size_t long_end = log.find('\n', 25) + 1;
    const std::size_t part5_line = log.find('\n', 4999) + 1;  // the first line that begins in part 5
    const TempFile file(log);
    const std::atomic<bool> stop{false};
    const auto read_all = [](Part& part) {
        std::string bytes;
        char buffer[600];
        for (platform::Transfer got; (got = part.read(buffer, sizeof buffer)).bytes != 0;) {
            EXPECT_EQ(got.error, 0);
            bytes.append(buffer, got.bytes);
        }
        return bytes;
    };

    FileParts parts(file.handle(), 1000, 2);
    const std::unique_ptr<Part> owner = parts.part(stop);
    const std::unique_ptr<Part> other = parts.part(stop);
    owner->take();
    for (std::uint64_t index = 1; index <= 4; ++index) {
        other->take();
        EXPECT_EQ(other->first(), index);
        EXPECT_EQ(read_all(*other).size(), 0U);
        EXPECT_TRUE(other->given_over()) << "part " << index;
    }
    other->take();
    EXPECT_EQ(other->first(), 5U);
    // Part 5 is kept, and taken on to the end, as no other worker takes the
    // parts after it here.
    EXPECT_TRUE(read_all(*other) == log.substr(part5_line));
    EXPECT_FALSE(other->given_over());
    EXPECT_TRUE(other->met_end());
    // The owner reads parts 0 to 4, up to the first line of part 5.
    EXPECT_TRUE(read_all(*owner) == log.substr(0, part5_line));
    EXPECT_EQ(owner->last(), 4U);

    // The owner reaches its part's end while the next part's taker is still
    // deciding: that part is its taker's, who reads through it and on, to
    // find its first line; the owner reads its line's rest past its end.
    FileParts raced(file.handle(), 1000, 2);
    const std::unique_ptr<Part> first = raced.part(stop);
    const std::unique_ptr<Part> second = raced.part(stop);
    first->take();
    second->take();
    EXPECT_TRUE(read_all(*first) == log.substr(0, long_end));
    EXPECT_EQ(first->last(), 0U);
    EXPECT_TRUE(read_all(*second) == log.substr(long_end));
    EXPECT_FALSE(second->given_over());
    EXPECT_TRUE(second->met_end()) << "the parts after the one run into were taken on, to the end";
}

TEST(FilePart, GivesNothingOnceStopped)
{
    const TempFile file("12-11-13 06:00:00 CONT\n12-11-13 06:00:01 CONT\n");
    std::atomic<bool> stop{false};
    FileParts parts(file.handle(), 1000, 1);
    const std::unique_ptr<Part> part = parts.part(stop);
    part->take();
    char buffer[8];
    EXPECT_EQ(part->read(buffer, sizeof buffer).bytes, sizeof buffer);
    stop = true;
    EXPECT_EQ(part->read(buffer, sizeof buffer).bytes, 0U);
    EXPECT_FALSE(part->met_end()) << "a stop is not the file's end";
}

#if !defined(_WIN32)
// A file cut short while a part of it is read (a log truncated in place):
// the part ends cleanly where the file now ends, and says it met the end.
TEST(FilePart, EndsWhereAShrunkFileEnds)
{
    const std::string log(5000, 'x');
    const TempFile file(log + "\n");
    const std::atomic<bool> stop{false};
    FileParts parts(file.handle(), 4000, 1);
    const std::unique_ptr<Part> part = parts.part(stop);
    part->take();
    char buffer[1000];
    ASSERT_EQ(part->read(buffer, sizeof buffer).bytes, sizeof buffer);
    ASSERT_EQ(::ftruncate(static_cast<int>(file.handle().value), 1500), 0);
    std::size_t total = sizeof buffer;
    for (platform::Transfer got; (got = part->read(buffer, sizeof buffer)).bytes != 0;) total += got.bytes;
    EXPECT_EQ(total, 1500U);
    EXPECT_TRUE(part->met_end());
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
    const std::optional<FilterOutcome> outcome =
        filter_file_in_parts(in.handle(), platform::Handle{full}, reference::jdn(2012, 11, 13), "\n", false, plan);
    ::close(full);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, FilterOutcome::Status::write_error);
    EXPECT_EQ(outcome->error_number, ENOSPC);
}
#endif

// A failed read is the outcome (a read failing in a later part, after the
// lines before it, is run on the program: tests/parts_test.sh).
#if !defined(_WIN32)  // the handle that fails its reads is a POSIX pipe
TEST(PartsFilter, AReadErrorIsTheOutcome)
{
    // A pipe's positioned reads fail (ESPIPE) from the first part on, which
    // then writes nothing and reports the failure.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    PartsPlan plan;
    plan.workers = 3;
    plan.part_size = 10;
    const TempFile sink;
    const std::optional<FilterOutcome> outcome = filter_file_in_parts(
        platform::Handle{ends[0]}, sink.handle(), reference::jdn(2012, 11, 13), "\n", false, plan);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, FilterOutcome::Status::read_error);
    EXPECT_EQ(outcome->error_number, ESPIPE);
    EXPECT_EQ(sink.contents(), "");
}
#endif

// A read that fails while a part looks for its first line (the line feed
// before it) is that failure, not the file's end, which would have the
// output stop there with no word. A pipe's positioned reads fail (ESPIPE):
// the second part, taken while the first is still another worker's, starts
// with that search.
#if !defined(_WIN32)  // the handle that fails its reads is a POSIX pipe
TEST(FilePart, AReadFailingInTheSearchForTheFirstLineIsNoEnd)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::atomic<bool> stop{false};
    FileParts parts(platform::Handle{ends[0]}, 4096, 2);
    const std::unique_ptr<Part> first = parts.part(stop);
    const std::unique_ptr<Part> second = parts.part(stop);
    first->take();
    second->take();
    ASSERT_EQ(second->first(), 1U);
    char buffer[8192];
    const platform::Transfer got = second->read(buffer, sizeof buffer);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(got.bytes, 0U);
    EXPECT_EQ(got.error, ESPIPE) << platform::error_text(got.error);
    EXPECT_FALSE(second->met_end());
}
#endif

// Workers whose memory or thread cannot be had: those had take every part,
// with the same output; where not even the first can be had, nothing is
// read or written, and the caller reads the file itself.
TEST(PartsFilter, WorkersThatCannotBeHadLeaveTheirPartsToTheOthers)
{
    std::string log;
    for (int i = 0; i < 4000; ++i) log += "12-11-13 06:00:" + std::to_string(10 + i % 50) + " CONT " + std::to_string(i) + "\n";
    const double ref = reference::jdn(2012, 11, 13);
    const std::string expected = reference::filter(log, ref);
    static std::atomic<unsigned> asked{0};
    static unsigned refused_from = 0;
    static bool memory = true;
    const auto refuse = [](unsigned worker) {
        asked.fetch_add(1);
        if (worker < refused_from) return;
        if (memory) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (const bool run_out_of_memory : {true, false}) {
        memory = run_out_of_memory;
        for (const unsigned from : {1U, 3U}) {
            refused_from = from;
            asked = 0;
            PartsPlan plan;
            plan.workers = 8;
            plan.part_size = 4096;
            plan.before_worker = refuse;
            EXPECT_EQ(parts_filter(log, ref, plan), expected) << from << " workers had";
            EXPECT_EQ(asked.load(), from + 1) << "no worker is tried after the first refused";
        }
        refused_from = 0;
        const TempFile in(log);
        const TempFile sink;
        PartsPlan plan;
        plan.workers = 4;
        plan.before_worker = refuse;
        EXPECT_FALSE(filter_file_in_parts(in.handle(), sink.handle(), ref, "\n", false, plan));
        EXPECT_EQ(sink.contents(), "");
    }
}

// Parts given from memory, taken in order by the workers: the part `held`
// gives its lines, then waits until part held + 1 has been read to its end
// (or 60 s, for a fault that never lets it), then ends as `ending` says:
// with a failed read, or meeting the input's end, or as any other part. The
// parts from `parts.size()` on are empty and meet the end.
class HeldParts final : public PartSource {
public:
    enum class Ending { read_error, input_end, part_end };

    HeldParts(std::vector<std::string> parts, std::uint64_t held, Ending ending)
        : parts_(std::move(parts)), held_(held), ending_(ending)
    {
    }

    std::unique_ptr<Part> part(const std::atomic<bool>& stop) override { return std::make_unique<Held>(*this, stop); }

private:
    class Held final : public Part {
    public:
        Held(HeldParts& source, const std::atomic<bool>& stop) : source_(source), stop_(stop) {}
        bool take() noexcept override
        {
            index_ = source_.next_.fetch_add(1);
            given_ = false;
            met_end_ = false;
            return true;
        }
        platform::Transfer read(char* buffer, std::size_t size) noexcept override
        {
            if (stop_.load()) return {0, 0};
            if (index_ >= source_.parts_.size()) {
                met_end_ = true;
                return {0, 0};
            }
            const std::string& bytes = source_.parts_[index_];
            if (!given_) {
                given_ = true;
                EXPECT_LE(bytes.size(), size);
                bytes.copy(buffer, bytes.size());
                return {bytes.size(), 0};
            }
            if (index_ == source_.held_ + 1) source_.release();
            if (index_ != source_.held_) return {0, 0};
            source_.hold();
            switch (source_.ending_) {
            case Ending::read_error:
                return {0, EIO};
            case Ending::input_end:
                met_end_ = true;
                break;
            case Ending::part_end:
                break;
            }
            return {0, 0};
        }
        std::uint64_t first() const noexcept override { return index_; }
        std::uint64_t last() const noexcept override { return index_; }
        bool given_over() const noexcept override { return false; }
        bool met_end() const noexcept override { return met_end_; }

    private:
        HeldParts& source_;
        const std::atomic<bool>& stop_;
        std::uint64_t index_ = 0;
        bool given_ = false;
        bool met_end_ = false;
    };

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
    }

    std::vector<std::string> parts_;
    std::uint64_t held_;
    Ending ending_;
    std::atomic<std::uint64_t> next_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

// The turn is handed on in the order of the parts, whatever order they end
// in: part 2 is read to its end, its output waiting, while part 1 fails,
// meets the input's end, or ends as a part does. The output is that of the
// parts up to the one that ends the input, and the outcome is its own.
TEST(PartsFilter, ALaterPartDoneFirstWaitsForTheTurnOfTheOneBefore)
{
    const std::vector<std::string> parts = {"12-11-13 06:00:00 CONT zero\n", "12-11-13 12:00:00 CONT one\n",
                                            "12-11-13 18:00:00 CONT two\n"};
    const std::string zero = "0.250000 12-11-13 06:00:00 CONT zero\n";
    const std::string one = "0.500000 12-11-13 12:00:00 CONT one\n";
    const std::string two = "0.750000 12-11-13 18:00:00 CONT two\n";
    struct Case {
        HeldParts::Ending ending;
        FilterOutcome::Status status;
        platform::Error error;
        std::string output;
    };
    const Case cases[] = {
        {HeldParts::Ending::read_error, FilterOutcome::Status::read_error, EIO, zero + one},
        {HeldParts::Ending::input_end, FilterOutcome::Status::done, 0, zero + one},
        {HeldParts::Ending::part_end, FilterOutcome::Status::done, 0, zero + one + two},
    };
    for (const Case& c : cases) {
        for (const unsigned workers : {2U, 3U}) {
            HeldParts source(parts, 1, c.ending);
            const TempFile sink;
            PartsPlan plan;
            plan.workers = workers;
            const std::optional<FilterOutcome> outcome =
                filter_in_parts(source, sink.handle(), reference::jdn(2012, 11, 13), "\n", false, plan);
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->status, c.status) << workers << " workers";
            EXPECT_EQ(outcome->error_number, c.error) << workers << " workers";
            EXPECT_EQ(sink.contents(), c.output) << workers << " workers";
        }
    }
}

// Parts taken in order, each giving what `script` says for its number and
// each read of it (counted from 1): bytes, the part's end ({0, 0}), or a
// failed read. The parts from `end_from` on meet the input's end; where
// `second_input` is given, the parts from it on are of input 1, whose end
// is the last. Ends of inputs are told to `on_end`, and each part taken to
// `on_take` (where given).
class ScriptedParts final : public PartSource {
public:
    using Script = std::function<platform::Transfer(std::uint64_t part, int read, char* buffer, std::size_t size)>;
    using OnEnd = std::function<void(std::size_t input, const FilterOutcome& outcome, bool wrote)>;
    using OnTake = std::function<void(std::uint64_t part)>;

    ScriptedParts(Script script, std::uint64_t end_from, std::uint64_t second_input = Part::kNoInput,
                  OnEnd on_end = nullptr, OnTake on_take = nullptr)
        : script_(std::move(script)), end_from_(end_from), second_input_(second_input), on_end_(std::move(on_end)),
          on_take_(std::move(on_take))
    {
    }

    std::unique_ptr<Part> part(const std::atomic<bool>&) override { return std::make_unique<Piece>(*this); }
    bool ended(std::size_t input, const FilterOutcome& outcome, bool wrote) noexcept override
    {
        if (on_end_) on_end_(input, outcome, wrote);
        return true;
    }

private:
    class Piece final : public Part {
    public:
        explicit Piece(ScriptedParts& source) : source_(source) {}
        bool take() noexcept override
        {
            index_ = source_.next_.fetch_add(1);
            reads_ = 0;
            if (source_.on_take_) source_.on_take_(index_);
            return true;
        }
        platform::Transfer read(char* buffer, std::size_t size) noexcept override
        {
            return source_.script_(index_, ++reads_, buffer, size);
        }
        std::uint64_t first() const noexcept override { return index_; }
        std::uint64_t last() const noexcept override { return index_; }
        bool given_over() const noexcept override { return false; }
        bool met_end() const noexcept override { return index_ >= source_.end_from_; }
        std::size_t input() const noexcept override { return index_ >= source_.second_input_ ? 1 : 0; }
        std::uint64_t next_input() const noexcept override
        {
            return index_ < source_.second_input_ ? source_.second_input_ : kNoInput;
        }

    private:
        ScriptedParts& source_;
        std::uint64_t index_ = 0;
        int reads_ = 0;
    };

    Script script_;
    std::uint64_t end_from_;
    std::uint64_t second_input_;
    OnEnd on_end_;
    OnTake on_take_;
    std::atomic<std::uint64_t> next_{0};
};

// A record line of part `index`, of `size` bytes, copied to `buffer`.
platform::Transfer give_line(std::uint64_t index, std::size_t size, char* buffer, std::size_t room)
{
    std::string line = "12-11-13 06:00:0" + std::to_string(index) + " CONT ";
    line += std::string(size > line.size() + 1 ? size - line.size() - 1 : 0, 'x') + "\n";
    EXPECT_LE(line.size(), room);
    line.copy(buffer, line.size());
    return {line.size(), 0};
}

// A worker whose part is done before its turn goes on to the next part
// rather than wait for the turn: part 0 gives its record and then waits
// until parts 1 to 6 are all read to their end (or 60 s, for a fault that
// never lets it), which only a worker that does not wait does, the other
// worker being held in part 0. Their outputs wait in blocks, 1 or 2 a
// part, of which the workers have enough.
TEST(PartsFilter, AWorkerGoesOnWhileAPartBeforeItsOwnIsUnfinished)
{
    constexpr std::uint64_t kLater = 6;  // the parts after part 0
    // A line of 100 bytes in a block of 1000 (one block a part), and one of
    // 1500 bytes (two blocks, the first full before the part is done).
    for (const std::size_t line_size : {std::size_t{100}, std::size_t{1500}}) {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t done = 0;
        bool released_in_time = false;
        ScriptedParts source(
            [&](std::uint64_t part, int read, char* buffer, std::size_t size) -> platform::Transfer {
                if (part > kLater) return {0, 0};
                if (read == 1) return give_line(part, line_size, buffer, size);
                std::unique_lock<std::mutex> lock(mutex);
                if (part != 0) {
                    if (read == 2) ++done;
                    changed.notify_all();
                } else {
                    released_in_time = changed.wait_for(lock, std::chrono::seconds(60), [&] { return done == kLater; });
                }
                return {0, 0};
            },
            kLater);
        const TempFile sink;
        PartsPlan plan;
        plan.workers = 2;
        plan.output_capacity = 1000;
        plan.blocks_each = 10;
        const std::optional<FilterOutcome> outcome =
            filter_in_parts(source, sink.handle(), reference::jdn(2012, 11, 13), "\n", false, plan);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, FilterOutcome::Status::done);
        EXPECT_TRUE(released_in_time) << "lines of " << line_size << ": a worker waited for a turn";
        std::string expected;
        for (std::uint64_t i = 0; i <= kLater; ++i) {
            char line[2000];
            const platform::Transfer made = give_line(i, line_size, line, sizeof line);
            expected += reference::filter(std::string(line, made.bytes), reference::jdn(2012, 11, 13));
        }
        EXPECT_EQ(sink.contents(), expected) << "lines of " << line_size;
    }
}

// Parts of two inputs: input 0's end is said to the parts after its output
// and before input 1's, even where the part that ends it (a failed read,
// part 1) is done before the part before it, whose output then goes first,
// and its own is held; input 1's parts come next.
TEST(PartsFilter, AnInputsEndIsSaidAfterItsOutputAndBeforeTheNext)
{
    struct End {
        std::size_t input;
        FilterOutcome::Status status;
        bool wrote;
        std::size_t output_before;
        bool operator==(const End&) const = default;
    };
    const TempFile sink;
    std::vector<End> ends;
    std::mutex mutex;
    std::condition_variable changed;
    bool one_done = false;
    ScriptedParts source(
        [&](std::uint64_t part, int read, char* buffer, std::size_t size) -> platform::Transfer {
            if (part > 2) return {0, 0};
            if (read == 1) return give_line(part, 0, buffer, size);
            std::unique_lock<std::mutex> lock(mutex);
            if (part == 1) {
                one_done = true;
                changed.notify_all();
                return {0, EIO};
            }
            if (part == 0) changed.wait_for(lock, std::chrono::seconds(60), [&] { return one_done; });
            return {0, 0};
        },
        2, 2,
        [&](std::size_t input, const FilterOutcome& outcome, bool wrote) {
            ends.push_back({input, outcome.status, wrote, sink.contents().size()});
        });
    const double ref = reference::jdn(2012, 11, 13);
    const std::string zero = reference::filter("12-11-13 06:00:00 CONT \n", ref);
    const std::string one = reference::filter("12-11-13 06:00:01 CONT \n", ref);
    const std::string two = reference::filter("12-11-13 06:00:02 CONT \n", ref);
    PartsPlan plan;
    plan.workers = 2;
    const std::optional<FilterOutcome> outcome = filter_in_parts(source, sink.handle(), ref, "\n", false, plan);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, FilterOutcome::Status::done);
    EXPECT_EQ(sink.contents(), zero + one + two);
    const std::vector<End> expected = {
        {0, FilterOutcome::Status::read_error, true, zero.size() + one.size()},
        {1, FilterOutcome::Status::done, true, zero.size() + one.size() + two.size()},
    };
    EXPECT_TRUE(ends == expected) << ends.size() << " ends said";
}

// The parts of an input whose read failed are passed over: a worker in the
// middle of one stops at its next read and lets its blocks go, whether its
// output filled every block there is or needed none, and the parts after
// it are not read; the next input's output follows. Part 0 fails once part
// 1 has begun (with one block each, its worker may then wait for a block,
// which is no wait for the turn); part 1's second read waits until a part
// is taken after input 0's end was said, by which time part 1 is passed
// over; parts 1 to 9 would give 2 MB each.
TEST(PartsFilter, ThePartsAfterAFailedReadAreLeftAtOnce)
{
    constexpr std::uint64_t kNext = 10;  // the next input's one part
    constexpr int kMostReads = 2000;
    const double ref = reference::jdn(2012, 11, 13);
    // Records that fill the blocks, or lines of no record, which need none.
    for (const auto& [blocks, records] : {std::pair{1U, true}, std::pair{10U, true}, std::pair{1U, false}}) {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> reads(kNext + 1, 0);
        std::vector<std::size_t> ended;
        bool taken_after_end = false;
        ScriptedParts source(
            [&](std::uint64_t part, int read, char* buffer, std::size_t size) -> platform::Transfer {
                std::unique_lock<std::mutex> lock(mutex);
                reads[static_cast<std::size_t>(std::min(part, kNext))] = read;
                changed.notify_all();
                if (part > kNext) return {0, 0};
                if (part == 0 || part == kNext) {
                    if (read == 1) return give_line(part, 0, buffer, size);
                    if (part == kNext) return {0, 0};
                    changed.wait_for(lock, std::chrono::seconds(60), [&] { return reads[1] >= 1; });
                    return {0, EIO};
                }
                if (read > kMostReads) return {0, 0};
                if (part == 1 && read == 2) {
                    changed.wait_for(lock, std::chrono::seconds(60), [&] { return taken_after_end; });
                }
                std::size_t given = 0;
                while (given + 100 <= 1000) {
                    given += give_line(part, 100, buffer + given, size - given).bytes;
                    if (!records) buffer[given - 80] = 'x';  // "CONT" no more
                }
                return {given, 0};
            },
            kNext, kNext,
            [&](std::size_t input, const FilterOutcome&, bool) {
                const std::lock_guard<std::mutex> lock(mutex);
                ended.push_back(input);
            },
            [&](std::uint64_t) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!ended.empty()) taken_after_end = true;
                changed.notify_all();
            });
        const TempFile sink;
        PartsPlan plan;
        plan.workers = 2;
        plan.output_capacity = 1000;
        plan.blocks_each = blocks;
        const std::optional<FilterOutcome> outcome = filter_in_parts(source, sink.handle(), ref, "\n", false, plan);
        ASSERT_TRUE(outcome);
        const std::string context = std::to_string(blocks) + " blocks each, " + (records ? "records" : "no records");
        EXPECT_EQ(sink.contents(), reference::filter("12-11-13 06:00:00 CONT \n12-11-13 06:00:010 CONT \n", ref))
            << context;
        EXPECT_EQ(ended, (std::vector<std::size_t>{0, 1})) << context;
        for (std::uint64_t part = 1; part < kNext; ++part) {
            EXPECT_LE(reads[part], 2) << "part " << part << " was read on, " << context;
        }
    }
}

#if !defined(_WIN32)
// The same, with part 1's output failing (a full disk): every worker stops,
// and the outcome is the write's.
TEST(PartsFilter, AFailedWriteStopsALaterPartDoneFirst)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    HeldParts source({"no record\n", "12-11-13 12:00:00 CONT one\n", "12-11-13 18:00:00 CONT two\n"}, 1,
                     HeldParts::Ending::part_end);
    PartsPlan plan;
    plan.workers = 2;
    const std::optional<FilterOutcome> outcome =
        filter_in_parts(source, platform::Handle{full}, reference::jdn(2012, 11, 13), "\n", false, plan);
    ::close(full);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, FilterOutcome::Status::write_error);
    EXPECT_EQ(outcome->error_number, ENOSPC);
}

// Output that is line buffered (a terminal) shows each record of a worker as
// it is found, before the worker reads on: part 0 gives a record, and its
// next read waits until the record has come out of the pipe.
TEST(PartsFilter, LineBufferedWorkersWriteEachRecordAtOnce)
{
    struct Seen {
        std::atomic<bool> record{false};
        std::atomic<bool> in_time{false};
    } seen;
    ScriptedParts source(
        [&](std::uint64_t part, int read, char* buffer, std::size_t) -> platform::Transfer {
            if (part != 0) return {0, 0};
            if (read == 1) {
                const std::string_view record = "12-11-13 06:00:00 CONT zero\n";
                record.copy(buffer, record.size());
                return {record.size(), 0};
            }
            if (read == 2) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!seen.record.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                seen.in_time = seen.record.load();
            }
            return {0, 0};
        },
        1);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string expected = "0.250000 12-11-13 06:00:00 CONT zero\n";
    std::string shown;
    std::thread watcher([&] {
        char buffer[256];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            shown.append(buffer, static_cast<std::size_t>(n));
            if (shown == expected) seen.record = true;
        }
    });
    PartsPlan plan;
    plan.workers = 2;
    const std::optional<FilterOutcome> outcome =
        filter_in_parts(source, platform::Handle{ends[1]}, reference::jdn(2012, 11, 13), "\n", true, plan);
    ::close(ends[1]);
    watcher.join();
    ::close(ends[0]);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, FilterOutcome::Status::done);
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(seen.in_time.load()) << "the record waited for the part's end";
}
#endif

}  // namespace
}  // namespace contlapse
