// Inputs filtered at once, their outputs in turn; see input_set.h.
#include "input_set.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "one_input.h"
#include "output_writer.h"

namespace contlapse {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 17;

// Writes all of the temporary file `from` to `to`, from its start, through
// `buffer` (kCopyBlock bytes). 0, or the error of the failed read or write;
// `read_failed` says which.
platform::Error copy_out(platform::Handle from, platform::Handle to, char* buffer, bool& read_failed) noexcept
{
    for (std::uint64_t at = 0;;) {
        const platform::Transfer got = platform::read_at(from, buffer, kCopyBlock, at);
        if (got.error != 0) {
            read_failed = true;
            return got.error;
        }
        if (got.bytes == 0) return 0;
        at += got.bytes;
        for (std::size_t put = 0; put < got.bytes;) {
            const platform::Transfer wrote = platform::write(to, buffer + put, got.bytes - put);
            if (wrote.error != 0) return wrote.error;
            put += wrote.bytes;
        }
    }
}

// An input's output that waits for its turn: the temporary file that holds
// it, if it needed one, and its report.
struct Waiting {
    std::optional<platform::Handle> file;
    InputReport report;
    bool done = false;  // the input is read; its output is all in `file`
};

class Set {
public:
    Set(const char* const* paths, std::size_t count, const SetPlan& plan)
        : paths_(paths), count_(count), plan_(plan), ahead_(2 * std::size_t{plan.workers}), waiting_(ahead_)
    {
    }

    const SetPlan& plan() const noexcept { return plan_; }
    const char* path(std::size_t index) const noexcept { return paths_[index]; }

    // The next input for a worker, once it is less than ahead_ past the
    // one whose turn it is; none when all are taken or the run stops.
    std::optional<std::size_t> take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ == count_ || next_ < turn_ + ahead_; });
        if (stop_ || next_ == count_) return std::nullopt;
        return next_++;
    }

    // Whether input `index`'s output goes now; false, and nothing will,
    // once the run stops.
    bool has_turn(std::size_t index, bool& stopped)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped = stop_;
        return !stop_ && turn_ == index;
    }

    // Input `index` is read, its output in `file` where it has one, or out
    // already where `direct`. Where its turn has come, its output and its
    // words go out now, and then those of the inputs after it that are
    // done; else they wait for the worker whose input comes before them.
    void done(std::size_t index, std::optional<platform::Handle> file, InputReport report, char* buffer)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (turn_ != index) {
                Waiting& waiting = waiting_[index % ahead_];
                waiting.file = file;
                waiting.report = std::move(report);
                waiting.done = true;
                return;
            }
        }
        for (;;) {
            if (!write_out(file, report, buffer)) return;
            const std::lock_guard<std::mutex> lock(mutex_);
            ++turn_;
            changed_.notify_all();
            if (turn_ == count_) return;
            Waiting& next = waiting_[turn_ % ahead_];
            if (!next.done) return;  // its worker writes it once read
            file = next.file;
            report = std::move(next.report);
            next = Waiting{};
        }
    }

    // The run ends: `ends`, with `error`. The first that ends it counts.
    void stop(SetOutcome::Ends ends, platform::Error error)
    {
        SetOutcome outcome;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            outcome_.ends = ends;
            outcome_.error = error;
            stop_ = true;
            changed_.notify_all();
            outcome = outcome_;
        }
        if (plan_.stopped != nullptr) plan_.stopped(outcome);
    }

    // Once every worker is done.
    SetOutcome outcome()
    {
        // Outputs left waiting where the run stopped: their files closed.
        for (Waiting& waiting : waiting_) {
            if (waiting.file) platform::close(*waiting.file);
        }
        return outcome_;
    }

private:
    // One input's output, held in `file`, then its words: false where
    // writing it failed, which stops the run.
    bool write_out(std::optional<platform::Handle> file, const InputReport& report, char* buffer)
    {
        if (file) {
            bool read_failed = false;
            const platform::Error error = copy_out(*file, plan_.out, buffer, read_failed);
            platform::close(*file);
            if (error != 0) {
                stop(read_failed ? SetOutcome::Ends::wait_failed : SetOutcome::Ends::write_failed, error);
                return false;
            }
        }
        if (report.ends == InputReport::Ends::failed) {
            const std::lock_guard<std::mutex> lock(mutex_);
            outcome_.some_failed = true;
        }
        if (!report.said.empty() && plan_.say != nullptr) plan_.say(report.said);
        return true;
    }

    const char* const* paths_;
    std::size_t count_;
    const SetPlan& plan_;
    std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // the first input not yet taken
    std::size_t turn_ = 0;  // the input whose output goes now
    bool stop_ = false;
    std::vector<Waiting> waiting_;  // input i's at i % ahead_
    SetOutcome outcome_;
};

// The turn of one input's output: straight to the output once the turn has
// come, with what waited for it written first; until then, to a temporary
// file, made on the first write.
class InputTurn final : public WriteTurn {
public:
    InputTurn(Set& set, std::size_t index, char* buffer) noexcept : set_(set), index_(index), buffer_(buffer) {}
    // The temporary file goes with the turn, unless given to the set.
    ~InputTurn()
    {
        if (file_) platform::close(*file_);
    }
    InputTurn(const InputTurn&) = delete;
    InputTurn& operator=(const InputTurn&) = delete;

    bool wait() override
    {
        if (direct_) return true;
        bool stopped = false;
        if (set_.has_turn(index_, stopped)) {
            if (file_) {
                bool read_failed = false;
                const platform::Error error = copy_out(*file_, set_.plan().out, buffer_, read_failed);
                platform::close(*file_);
                file_.reset();
                if (error != 0) {
                    set_.stop(read_failed ? SetOutcome::Ends::wait_failed : SetOutcome::Ends::write_failed, error);
                    return false;
                }
            }
            direct_ = true;
            return true;
        }
        if (stopped) return false;
        if (!file_) {
            const platform::OpenResult made = set_.plan().open_waiting_room();
            if (made.error != 0) {
                set_.stop(SetOutcome::Ends::wait_failed, made.error);
                return false;
            }
            file_ = made.handle;
        }
        return true;
    }

    platform::Handle where(platform::Handle) noexcept override { return direct_ ? set_.plan().out : *file_; }

    // Whether the output goes straight out: a failed write was the output's,
    // not the temporary file's.
    bool direct() const noexcept { return direct_; }
    // The temporary file that holds the output, now the caller's to close.
    std::optional<platform::Handle> release() noexcept { return std::exchange(file_, std::nullopt); }

private:
    Set& set_;
    std::size_t index_;
    char* buffer_;
    std::optional<platform::Handle> file_;
    bool direct_ = false;
};

// Takes inputs until none is left or the run stops.
void work(Set& set, char* buffer) noexcept
{
    try {
        while (const std::optional<std::size_t> index = set.take()) {
            InputTurn turn(set, *index, buffer);
            InputPlan plan;
            plan.reference_jd = set.plan().reference_jd;
            plan.threads = set.plan().threads_each;
            plan.line_buffered = set.plan().line_buffered;
            plan.out = set.plan().out;
            plan.turn = &turn;
            InputReport report = filter_one_input(set.path(*index), plan);
            if (report.ends == InputReport::Ends::write_failed) {
                // A turn that refused has stopped the run already.
                if (report.write_error != 0) {
                    set.stop(turn.direct() ? SetOutcome::Ends::write_failed : SetOutcome::Ends::wait_failed,
                             report.write_error);
                }
                return;
            }
            set.done(*index, turn.release(), std::move(report), buffer);
        }
    } catch (const std::bad_alloc&) {
        set.stop(SetOutcome::Ends::out_of_memory, platform::out_of_memory());
    }
}

}  // namespace

SetOutcome filter_inputs_in_turn(const char* const* paths, std::size_t count, const SetPlan& asked)
{
    SetPlan plan = asked;
    if (plan.workers == 0) plan.workers = 1;
    const unsigned workers = plan.workers;
    Set set(paths, count, plan);
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<std::thread> threads;
    buffers.reserve(workers);
    threads.reserve(workers - 1);
    // Each worker's buffer, then its thread: the first that cannot have
    // either is not started, nor any after it; the calling thread's comes
    // first, and works once all are had.
    for (unsigned i = 0; i < workers; ++i) {
        try {
            buffers.push_back(std::make_unique<char[]>(kCopyBlock));
            if (i != 0) threads.emplace_back(work, std::ref(set), buffers.back().get());
        } catch (const std::bad_alloc&) {
            if (i == 0) throw;
            break;
        } catch (const std::system_error&) {
            break;
        }
    }
    work(set, buffers[0].get());
    for (std::thread& thread : threads) thread.join();
    return set.outcome();
}

}  // namespace contlapse
