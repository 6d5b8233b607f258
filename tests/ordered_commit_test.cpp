// The order of numbered jobs' outputs: whatever order the jobs end in, and
// whichever thread ends them, outputs go in the jobs' order, each on the
// thread that ends the job before it; a job that ends the run, a write that
// fails and end() let every later output go unwritten.
#include "ordered_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace contlapse {
namespace {

// An output that says, when written, which job it was, and whether it was
// dropped instead.
class Output final : public OrderedCommit::Held {
public:
    Output(std::vector<int>& written, int job, bool fails = false) : written_(written), job_(job), fails_(fails) {}
    bool write_out() noexcept override
    {
        written_.push_back(job_);
        return !fails_;
    }
    void drop() noexcept override { dropped = true; }
    bool dropped = false;

private:
    std::vector<int>& written_;
    int job_;
    bool fails_;
};

std::string describe(const std::vector<int>& order)
{
    std::string said;
    for (const int job : order) said += std::to_string(job) + " ";
    return said;
}

// Every order in which five jobs may end, one of them numbered 1 to 2 (a
// part that took on the next), each output written once, in the jobs'
// order; each complete() returns at once, the thread never waiting for an
// earlier job.
TEST(OrderedCommit, OutputsGoInTheJobsOrderWhateverOrderTheyEndIn)
{
    struct Job {
        std::uint64_t first, last;
    };
    const Job jobs[] = {{0, 0}, {1, 2}, {3, 3}, {4, 4}, {5, 5}};
    std::vector<int> order(std::size(jobs));
    std::iota(order.begin(), order.end(), 0);
    do {
        std::vector<int> written;
        std::vector<std::unique_ptr<Output>> outputs;
        for (int i = 0; i < static_cast<int>(std::size(jobs)); ++i) outputs.push_back(std::make_unique<Output>(written, i));
        OrderedCommit commit(std::size(jobs));
        for (const int i : order) {
            EXPECT_EQ(commit.is_next(jobs[i].first), std::all_of(order.begin(), order.end(), [&](int j) {
                          return j >= i || std::find(order.begin(), order.end(), j) <
                                               std::find(order.begin(), order.end(), i);
                      }));
            commit.complete(jobs[i].first, jobs[i].last, outputs[static_cast<std::size_t>(i)].get(),
                            i == 4 ? OrderedCommit::kNoMore : jobs[i].last + 1);
        }
        EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4})) << "ended in the order " << describe(order);
        EXPECT_TRUE(commit.over());
        for (const auto& output : outputs) EXPECT_FALSE(output->dropped);
    } while (std::next_permutation(order.begin(), order.end()));
}

// What ends the run, whether a job that ends its input, a write that fails,
// or end(): the outputs held after it are dropped, not written, and so is
// every one that ends later.
TEST(OrderedCommit, NothingGoesAfterWhatEndsTheRun)
{
    enum class Ending { job_ends, write_fails, end_called };
    for (const Ending ending : {Ending::job_ends, Ending::write_fails, Ending::end_called}) {
        std::vector<int> written;
        Output zero(written, 0), one(written, 1, ending == Ending::write_fails), two(written, 2), three(written, 3);
        OrderedCommit commit(4);
        commit.complete(2, 2, &two, 3);
        if (ending == Ending::end_called) {
            commit.end();
            EXPECT_TRUE(two.dropped);
        }
        commit.complete(0, 0, &zero, 1);
        commit.complete(1, 1, &one, ending == Ending::job_ends ? OrderedCommit::kNoMore : 2);
        commit.complete(3, 3, &three, 4);
        const std::vector<int> expected =
            ending == Ending::end_called ? std::vector<int>{} : std::vector<int>{0, 1};
        EXPECT_EQ(written, expected) << static_cast<int>(ending);
        EXPECT_TRUE(commit.over());
        EXPECT_TRUE(two.dropped);
        EXPECT_TRUE(three.dropped);
        EXPECT_FALSE(commit.is_next(2));
        EXPECT_FALSE(commit.is_next(4));
    }
}

// A job that passes over the ones after it (the rest of an input that
// failed): those held are dropped, and so are those that end later; the
// output named next goes on, whenever it ends.
TEST(OrderedCommit, APassedOverJobIsDroppedWhenEverItEnds)
{
    for (const bool next_first : {false, true}) {
        std::vector<int> written;
        Output zero(written, 0), one(written, 1), two(written, 2), three(written, 3), four(written, 4);
        OrderedCommit commit(5);
        if (next_first) commit.complete(4, 4, &four, OrderedCommit::kNoMore);
        commit.complete(2, 2, &two, 3);
        commit.complete(1, 1, &one, 4);  // passes over 2 and 3
        commit.complete(0, 0, &zero, 1);
        EXPECT_TRUE(two.dropped);
        EXPECT_FALSE(commit.is_next(3));
        EXPECT_EQ(commit.is_next(4), !next_first);
        commit.complete(3, 3, &three, 4);
        EXPECT_TRUE(three.dropped);
        if (!next_first) commit.complete(4, 4, &four, OrderedCommit::kNoMore);
        EXPECT_EQ(written, (std::vector<int>{0, 1, 4})) << next_first;
        EXPECT_FALSE(zero.dropped || one.dropped || four.dropped);
        EXPECT_TRUE(commit.over());
    }
}

// Jobs that leave nothing held (their workers wrote what they had, or had
// none) count in the order as the others do, whether they end before their
// turn or in it.
TEST(OrderedCommit, AJobWithNothingHeldTakesItsTurn)
{
    std::vector<int> written;
    Output two(written, 2), four(written, 4);
    OrderedCommit commit(4);
    commit.complete(1, 1, nullptr, 2);
    commit.complete(2, 2, &two, 3);
    commit.complete(3, 3, nullptr, 4);
    EXPECT_FALSE(commit.is_next(1));
    commit.complete(0, 0, nullptr, 1);
    EXPECT_EQ(written, (std::vector<int>{2}));
    EXPECT_TRUE(commit.is_next(4));
    commit.complete(4, 4, &four, OrderedCommit::kNoMore);
    EXPECT_EQ(written, (std::vector<int>{2, 4}));
    EXPECT_TRUE(commit.over());
}

// Outputs ended on many threads at once, each job by a thread of its own,
// in no set order: written in order, each once, with no write under way
// beside another; a thread in wait_for() from before the first output is
// woken as the job it waits for comes next.
TEST(OrderedCommit, ManyThreadsEndJobsAtOnce)
{
    constexpr int kJobs = 400;
    struct Write final : OrderedCommit::Held {
        Write(std::vector<int>& written_, std::atomic<int>& writing_, int job_)
            : written(written_), writing(writing_), job(job_)
        {
        }
        bool write_out() noexcept override
        {
            if (writing.fetch_add(1) != 0) overlapped = true;
            written.push_back(job);
            writing.fetch_sub(1);
            return true;
        }
        void drop() noexcept override { dropped = true; }
        std::vector<int>& written;
        std::atomic<int>& writing;
        int job;
        bool overlapped = false;
        bool dropped = false;
    };
    std::vector<int> written;
    std::atomic<int> writing{0};
    std::vector<std::unique_ptr<Write>> outputs;
    for (int i = 0; i < kJobs; ++i) outputs.push_back(std::make_unique<Write>(written, writing, i));
    OrderedCommit commit(kJobs);
    std::atomic<int> next_job{0};
    std::atomic<bool> woken{false};
    std::atomic<bool> asked{false};
    std::thread waiter([&] {
        woken = commit.wait_for([&](std::uint64_t next) {
            asked = true;
            return next >= kJobs / 2;
        });
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int job; (job = next_job.fetch_add(1)) < kJobs;) {
                // Every eighth job on each thread waits a little, so that
                // the ones after it end first.
                if ((job + t) % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                // The first output goes once the waiter waits (or 60 s).
                for (int i = 0; job == 0 && !asked.load() && i < 60000; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const auto at = static_cast<std::uint64_t>(job);
                commit.complete(at, at, outputs[static_cast<std::size_t>(job)].get(), at + 1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    waiter.join();
    std::vector<int> expected(kJobs);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(woken.load());
    for (const auto& output : outputs) {
        EXPECT_FALSE(output->overlapped);
        EXPECT_FALSE(output->dropped);
    }
}

}  // namespace
}  // namespace contlapse
