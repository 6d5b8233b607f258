// Workers, their parts and their turns at the output; see parallel_filter.h.
#include "parallel_filter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <new>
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
    // Whether the output of part `index` goes next now, without waiting.
    bool is_next(std::uint64_t index)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return next_ == index && !over_.load(std::memory_order_relaxed);
    }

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

// What the workers share: the plan, the parts, the turns, and the outcome,
// which only the worker whose turn it is sets.
struct Shared {
    Shared(PartSource& parts_, const PartsPlan& plan_, double reference_jd_, std::string_view line_ending_) noexcept
        : parts(parts_), plan(plan_), reference_jd(reference_jd_), line_ending(line_ending_)
    {
    }

    PartSource& parts;
    const PartsPlan& plan;
    double reference_jd;
    std::string_view line_ending;
    Turns turns;
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
};

// One thread's reader, output and part, reused from part to part. The
// reader reads the part through the worker, which writes out what it has
// gathered each time the part takes on the next, where its turn has come:
// a part taken on ends the output of those before it, which would have gone
// out at their end, and a failed write stops the workers as soon.
class Worker final : public WriteTurn, public ByteSource {
public:
    Worker(Shared& shared, platform::Handle out, bool line_buffered)
        : shared_(shared),
          out_(out, shared.plan.output_capacity),
          reader_(platform::Handle{0}, shared.plan.block_size),
          part_(shared.parts.part(shared.turns.over()))
    {
        out_.set_line_buffered(line_buffered);
        out_.take_turns(this);
        // A record as long as one thread's buffer is written as one thread
        // writes it, straight out, once the turn has come, rather than
        // copied to wait for it: a line of a megabyte copied cost the
        // worker a quarter more than its reading.
        out_.write_through_from(OutputWriter::kDefaultCapacity);
    }

    // Takes parts until a part ends the input or the output fails.
    void run() noexcept
    {
        while (!shared_.turns.over().load(std::memory_order_relaxed)) {
            part_->take();
            written_to_ = part_->first();
            has_turn_ = false;
            reader_.read_from(*this);
            const FilterOutcome outcome =
                filter_records(reader_, out_, shared_.reference_jd, shared_.line_ending, shared_.plan.search, &held_);
            // A part given over holds no line, and its turn is the worker's
            // that took it on.
            if (part_->given_over()) continue;
            // A part that wrote nothing still waits for its turn: whether it
            // ends the input counts in the order of the parts.
            if (!wait()) return;
            const bool last = outcome.status != FilterOutcome::Status::done || part_->met_end();
            if (last) shared_.outcome = outcome;
            shared_.turns.pass(part_->last(), last);
        }
    }

    bool wait() override
    {
        if (!has_turn_) has_turn_ = shared_.turns.wait(part_->first());
        return has_turn_;
    }

    bool wrote() const noexcept { return out_.wrote(); }

    platform::Transfer read(char* buffer, std::size_t size) noexcept override
    {
        const platform::Transfer got = part_->read(buffer, size);
        if (part_->last() == written_to_) return got;
        written_to_ = part_->last();
        if (!has_turn_ && !shared_.turns.is_next(part_->first())) return got;
        // The turn is this worker's: wait() returns at once. A failed
        // write ends the part's reading here; the filter then finds the
        // writer failed as it finishes.
        return out_.flush() ? got : platform::Transfer{0, 0};
    }

private:
    Shared& shared_;
    OutputWriter out_;
    LineReader reader_;
    HeldLine held_;  // the long record lines of every part this worker reads
    std::unique_ptr<Part> part_;
    std::uint64_t written_to_ = 0;  // the part's last() at the last flush
    bool has_turn_ = false;
};

}  // namespace

std::optional<FilterOutcome> filter_in_parts(PartSource& parts, platform::Handle out, double reference_jd,
                                             std::string_view line_ending, bool line_buffered,
                                             const PartsPlan& plan)
{
    Shared shared(parts, plan, reference_jd, line_ending);
    const unsigned count = plan.workers == 0 ? 1 : plan.workers;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> threads;
    try {
        workers.reserve(count);
        threads.reserve(count - 1);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // A worker's buffers, then its thread, one worker after the other: the
    // first that cannot have either is not started, nor any after it, and
    // those started take every part. The calling thread's comes first, and
    // runs once all are had.
    for (unsigned i = 0; i < count; ++i) {
        try {
            if (plan.before_worker != nullptr) plan.before_worker(i);
            auto worker = std::make_unique<Worker>(shared, out, line_buffered);
            if (i != 0) threads.emplace_back(&Worker::run, worker.get());
            workers.push_back(std::move(worker));  // room reserved: does not throw
        } catch (const std::bad_alloc&) {
            break;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty()) return std::nullopt;
    workers[0]->run();
    for (std::thread& thread : threads) thread.join();
    for (const std::unique_ptr<Worker>& worker : workers) shared.outcome.wrote |= worker->wrote();
    return shared.outcome;
}

std::optional<FilterOutcome> filter_file_in_parts(platform::Handle in, platform::Handle out, double reference_jd,
                                                  std::string_view line_ending, bool line_buffered,
                                                  const PartsPlan& plan)
{
    std::optional<FileParts> parts;
    try {
        parts.emplace(in, plan.part_size, plan.workers);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return filter_in_parts(*parts, out, reference_jd, line_ending, line_buffered, plan);
}

}  // namespace contlapse
