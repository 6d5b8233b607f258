// Workers, their parts and their turns at the output; see parallel_filter.h.
#include "parallel_filter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "file_part.h"

namespace contlapse {

namespace {

// The order in which the parts' outputs go out: one part's at a time, from
// the first. Once a part ends the input (the file's end, or a failure), no
// later part's output goes.
class Turns {
public:
    // Waits until the output of part `index` goes next; false when it never
    // will.
    bool wait(std::uint64_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return next_ == index || over_.load(std::memory_order_relaxed); });
        return next_ == index && !over_.load(std::memory_order_relaxed);
    }

    // Part `index`, whose turn it is, has written all it had: the next part's
    // turn comes, unless `last` says that no later part is to write.
    void pass(std::uint64_t index, bool last)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next_ = index + 1;
            if (last) over_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
    }

    // Set once the last part has written; workers read it without the lock
    // to stop early.
    const std::atomic<bool>& over() const noexcept { return over_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    std::atomic<bool> over_{false};
};

// What the workers share: the plan, the next part to take, the turns, and
// the outcome, which only the worker whose turn it is sets.
struct Shared {
    Shared(platform::Handle in_, const PartsPlan& plan_, double reference_jd_, std::string_view line_ending_) noexcept
        : in(in_), plan(plan_), reference_jd(reference_jd_), line_ending(line_ending_)
    {
    }

    platform::Handle in;
    const PartsPlan& plan;
    double reference_jd;
    std::string_view line_ending;
    std::atomic<std::uint64_t> next_part{0};
    Turns turns;
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
};

// One thread's reader, output and part, reused from part to part.
class Worker final : public WriteTurn {
public:
    Worker(Shared& shared, platform::Handle out, bool line_buffered)
        : shared_(shared),
          out_(out, shared.plan.output_capacity),
          reader_(shared.in, shared.plan.block_size),
          part_(shared.in, shared.turns.over())
    {
        out_.set_line_buffered(line_buffered);
        out_.take_turns(this);
    }

    // Takes parts until a part ends the input or the output fails.
    void run() noexcept
    {
        while (!shared_.turns.over().load(std::memory_order_relaxed)) {
            index_ = shared_.next_part.fetch_add(1, std::memory_order_relaxed);
            has_turn_ = false;
            part_.start(index_ * shared_.plan.part_size, shared_.plan.part_size);
            reader_.read_from(part_);
            const FilterOutcome outcome =
                filter_records(reader_, out_, shared_.reference_jd, shared_.line_ending, shared_.plan.search);
            // A part that wrote nothing still waits for its turn: whether it
            // ends the input counts in the order of the parts.
            if (!wait()) return;
            const bool last = outcome.status != FilterOutcome::Status::done || part_.met_end();
            if (last) shared_.outcome = outcome;
            shared_.turns.pass(index_, last);
        }
    }

    bool wait() override
    {
        if (!has_turn_) has_turn_ = shared_.turns.wait(index_);
        return has_turn_;
    }

private:
    Shared& shared_;
    OutputWriter out_;
    LineReader reader_;
    FilePart part_;
    std::uint64_t index_ = 0;
    bool has_turn_ = false;
};

}  // namespace

FilterOutcome filter_file_in_parts(platform::Handle in, platform::Handle out, double reference_jd,
                                   std::string_view line_ending, bool line_buffered, const PartsPlan& plan)
{
    Shared shared(in, plan, reference_jd, line_ending);
    // Every buffer is had before any thread starts: memory that runs out
    // does so here, in the caller's thread.
    std::vector<std::unique_ptr<Worker>> workers;
    const unsigned count = plan.workers == 0 ? 1 : plan.workers;
    workers.reserve(count);
    for (unsigned i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>(shared, out, line_buffered));
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (unsigned i = 1; i < count; ++i) {
        try {
            threads.emplace_back(&Worker::run, workers[i].get());
        } catch (const std::system_error&) {
            break;  // the threads started, and this one, take every part
        }
    }
    workers[0]->run();
    for (std::thread& thread : threads) thread.join();
    return shared.outcome;
}

}  // namespace contlapse
