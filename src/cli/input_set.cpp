// Inputs filtered at once, their outputs in turn; see input_set.h.
#include "input_set.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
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
#include "ordered_commit.h"
#include "output_writer.h"

namespace contlapse {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 17;

class Set;

// An input's output that waits for its turn: the temporary file that holds
// it, if it needed one, and its report, written out by whoever writes the
// input before it.
struct Waiting final : OrderedCommit::Held {
    bool write_out() noexcept override;
    void drop() noexcept override
    {
        if (file) platform::close(*file);
        file.reset();
        report = InputReport{};
    }

    Set* set = nullptr;
    std::optional<platform::Handle> file;
    InputReport report;
};

class Set {
public:
    Set(const char* const* paths, std::size_t count, const SetPlan& plan, char* buffer)
        : paths_(paths), count_(count), plan_(plan), ahead_(2 * std::size_t{plan.workers}), commit_(ahead_),
          waiting_(ahead_), buffer_(buffer)
    {
        for (Waiting& waiting : waiting_) waiting.set = this;
    }

    const SetPlan& plan() const noexcept { return plan_; }
    const char* path(std::size_t index) const noexcept { return paths_[index]; }

    // The next input for a worker, once it is less than ahead_ past the
    // one whose turn it is; none when all are taken or the run stops.
    std::optional<std::size_t> take()
    {
        std::optional<std::size_t> taken;
        const bool had = commit_.wait_for([&](std::uint64_t turn) {
            if (next_ == count_) return true;
            if (next_ >= turn + ahead_) return false;
            taken = next_++;
            return true;
        });
        return had ? taken : std::nullopt;
    }

    // Whether input `index`'s output goes now; false, and nothing will,
    // once the run stops.
    bool has_turn(std::size_t index, bool& stopped)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped = stop_;
        }
        return !stopped && commit_.is_next(index);
    }

    // The writes to the output, by the one whose turn it is. Before each:
    // whether it goes out (on), goes out up to its first line end
    // (to_line_end: the run has stopped in the middle of a line), or not
    // (over: the run has ended). After each, end_write(): whether the
    // output may end where it stands. A stop waits for the line: the run
    // ends (plan().stopped) once no write to the output is under way and
    // the output ends at a line end, on the thread that stopped it or on
    // the writer's, so that it never ends inside a record, however slow
    // its reader.
    enum class Writing { on, to_line_end, over };
    Writing begin_write()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return Writing::over;
        writing_ = true;
        return stop_ ? Writing::to_line_end : Writing::on;
    }
    void end_write(bool may_end)
    {
        SetOutcome outcome;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            writing_ = false;
            at_line_end_ = may_end;
            if (!stop_ || ended_ || !may_end) return;
            ended_ = true;
            outcome = outcome_;
        }
        if (plan_.stopped != nullptr) plan_.stopped(outcome);
    }

    // Writes all of the temporary file `from` to the output, from its
    // start; on a stop, up to the next line end. False where the run
    // stopped, or stops now: a read or a write failed. Only the one whose
    // turn it is copies, through the set's one buffer.
    bool copy_out(platform::Handle from)
    {
        char* const buffer = buffer_;
        for (std::uint64_t at = 0;;) {
            const platform::Transfer got = platform::read_at(from, buffer, kCopyBlock, at);
            if (got.error != 0) {
                stop(SetOutcome::Ends::wait_failed, got.error, true);
                return false;
            }
            if (got.bytes == 0) return true;
            const Writing writing = begin_write();
            if (writing == Writing::over) return false;
            std::size_t size = got.bytes;
            if (writing == Writing::to_line_end) {
                if (const void* lf = std::memchr(buffer, '\n', size)) {
                    size = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer) + 1;
                }
            }
            for (std::size_t put = 0; put < size;) {
                const platform::Transfer wrote = platform::write(plan_.out, buffer + put, size - put);
                if (wrote.error != 0) {
                    stop(SetOutcome::Ends::write_failed, wrote.error, true);
                    return false;
                }
                put += wrote.bytes;
            }
            end_write(buffer[size - 1] == '\n');
            at += size;
        }
    }

    // Input `index` is read, its output in `file` where it has one, or out
    // already. Where its turn has come, its output and its words go out
    // now, and then those of the inputs after it that are done; else they
    // wait for whoever writes the input before them.
    void done(std::size_t index, std::optional<platform::Handle> file, InputReport report)
    {
        // The slot of the input ahead_ before this one, whose output went:
        // no input is taken ahead_ past the one whose turn it is.
        Waiting& waiting = waiting_[index % ahead_];
        waiting.file = file;
        waiting.report = std::move(report);
        commit_.complete(index, index, &waiting, index + 1);
    }

    // The run stops: `ends`, with `error` (and the input `path` it came
    // of, for memory that ran out). The first that stops it counts. It
    // ends now unless the output is in the middle of a line, which its
    // writer then finishes (see begin_write); `by_writer`: the writer
    // itself stops it, and writes no more.
    void stop(SetOutcome::Ends ends, platform::Error error, bool by_writer, const char* path = nullptr)
    {
        SetOutcome outcome;
        bool ends_now = false;
        bool first = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (ended_ || (stop_ && !by_writer)) return;
            if (!stop_) {
                outcome_.ends = ends;
                outcome_.error = error;
                outcome_.path = path;
                stop_ = true;
                first = true;
            }
            if (by_writer) {
                writing_ = false;
                at_line_end_ = true;  // as far as it will ever get
            }
            if (!writing_ && at_line_end_) {
                ended_ = true;
                ends_now = true;
                outcome = outcome_;
            }
        }
        // No input is taken from now on, and the outputs that wait are
        // let go.
        if (first) commit_.end();
        if (ends_now && plan_.stopped != nullptr) plan_.stopped(outcome);
    }

    // Once every worker is done.
    SetOutcome outcome() const { return outcome_; }

    // The workers' threads that found no input left.
    std::atomic<int>& spare_threads() noexcept { return spare_; }

    // One input's output, held in `file`, then its words: false where
    // writing it failed, which stops the run, or the run has stopped; the
    // file is closed.
    bool write_out(std::optional<platform::Handle> file, const InputReport& report)
    {
        if (file) {
            const bool copied = copy_out(*file);
            platform::close(*file);
            if (!copied) return false;
        }
        {
            // Nothing is said once the run has stopped.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return false;
            if (report.ends == InputReport::Ends::failed) outcome_.some_failed = true;
        }
        if (!report.said.empty() && plan_.say != nullptr) plan_.say(report.said);
        return true;
    }

    // The writer whose turn it is writes no more, the run stopped: where
    // the stop waits for it to finish a line that its input did not (a
    // read that failed inside it), the run ends now.
    void writes_no_more()
    {
        SetOutcome outcome;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!stop_ || ended_) return;
            writing_ = false;
            at_line_end_ = true;
            ended_ = true;
            outcome = outcome_;
        }
        if (plan_.stopped != nullptr) plan_.stopped(outcome);
    }

private:
    const char* const* paths_;
    std::size_t count_;
    const SetPlan& plan_;
    std::size_t ahead_;
    OrderedCommit commit_;
    std::size_t next_ = 0;  // the first input not yet taken, under the commit's lock
    std::mutex mutex_;      // for what follows
    bool stop_ = false;
    bool writing_ = false;      // a write to the output is under way
    bool at_line_end_ = true;   // the output so far ends at a line end
    bool ended_ = false;        // the run has ended: plan_.stopped called
    std::vector<Waiting> waiting_;  // input i's at i % ahead_
    char* buffer_;                  // kCopyBlock bytes, for the one whose turn it is
    std::atomic<int> spare_{0};
    SetOutcome outcome_;
};

bool Waiting::write_out() noexcept
{
    const std::optional<platform::Handle> held = std::exchange(file, std::nullopt);
    const InputReport said = std::exchange(report, InputReport{});
    if (set->write_out(held, said)) return true;
    set->writes_no_more();
    return false;
}

// The turn of one input's output: straight to the output once the turn has
// come, with what waited for it written first; until then, to a temporary
// file, made on the first write.
class InputTurn final : public WriteTurn {
public:
    InputTurn(Set& set, std::size_t index) noexcept : set_(set), index_(index) {}
    // The temporary file goes with the turn, unless given to the set.
    ~InputTurn()
    {
        if (file_) platform::close(*file_);
    }
    InputTurn(const InputTurn&) = delete;
    InputTurn& operator=(const InputTurn&) = delete;

    bool wait() override
    {
        if (!direct_) {
            bool stopped = false;
            if (!set_.has_turn(index_, stopped)) {
                if (stopped) return false;
                if (!file_) {
                    const platform::OpenResult made = set_.plan().open_waiting_room();
                    if (made.error != 0) {
                        set_.stop(SetOutcome::Ends::wait_failed, made.error, false);
                        return false;
                    }
                    file_ = made.handle;
                }
                return true;
            }
            if (file_) {
                const bool copied = set_.copy_out(*file_);
                platform::close(*file_);
                file_.reset();
                if (!copied) return false;
            }
            direct_ = true;
        }
        return set_.begin_write() != Set::Writing::over;
    }

    platform::Handle where(platform::Handle) noexcept override { return direct_ ? set_.plan().out : *file_; }

    void after_write(bool may_end) noexcept override
    {
        if (direct_) set_.end_write(may_end);
    }

    // Whether the output goes straight out: a failed write was the output's,
    // not the temporary file's.
    bool direct() const noexcept { return direct_; }
    // The temporary file that holds the output, now the caller's to close.
    std::optional<platform::Handle> release() noexcept { return std::exchange(file_, std::nullopt); }

private:
    Set& set_;
    std::size_t index_;
    std::optional<platform::Handle> file_;
    bool direct_ = false;
};

// Takes inputs until none is left or the run stops; then its thread is
// one that another worker's input may use.
void work(Set& set) noexcept
{
    while (const std::optional<std::size_t> index = set.take()) {
        InputTurn turn(set, *index);
        InputPlan plan;
        plan.reference_jd = set.plan().reference_jd;
        plan.threads = set.plan().threads_each;
        plan.line_buffered = set.plan().line_buffered;
        plan.out = set.plan().out;
        plan.turn = &turn;
        plan.spare_threads = &set.spare_threads();
        plan.through_pipe = set.plan().through_pipe;
        InputReport report;
        try {
            report = filter_one_input(set.path(*index), plan);
        } catch (const std::bad_alloc&) {
            // Said of the input it was read for; where its output went
            // out already, nothing more of it will.
            set.stop(SetOutcome::Ends::out_of_memory, platform::out_of_memory(), turn.direct(), set.path(*index));
            return;
        }
        if (report.ends == InputReport::Ends::write_failed) {
            // A turn that refused has stopped the run already.
            if (report.write_error != 0) {
                set.stop(turn.direct() ? SetOutcome::Ends::write_failed : SetOutcome::Ends::wait_failed,
                         report.write_error, turn.direct());
            }
            return;
        }
        set.done(*index, turn.release(), std::move(report));
    }
    set.spare_threads().fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

SetOutcome filter_inputs_in_turn(const char* const* paths, std::size_t count, const SetPlan& asked)
{
    SetPlan plan = asked;
    if (plan.workers == 0) plan.workers = 1;
    const unsigned workers = plan.workers;
    // None at all: memory ran out before the first input was read, which is
    // said of it.
    const auto no_memory = [&] {
        SetOutcome outcome;
        outcome.ends = SetOutcome::Ends::out_of_memory;
        outcome.error = platform::out_of_memory();
        outcome.path = count != 0 ? paths[0] : nullptr;
        return outcome;
    };
    std::unique_ptr<char[]> buffer;
    std::optional<Set> set;
    std::vector<std::thread> threads;
    try {
        buffer = std::make_unique<char[]>(kCopyBlock);
        set.emplace(paths, count, plan, buffer.get());
        threads.reserve(workers - 1);
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
    // Each worker's thread: the first that cannot be had is not started,
    // nor any after it; the calling thread's comes first, and works once
    // all are had.
    for (unsigned i = 0; i < workers; ++i) {
        try {
            if (plan.before_worker != nullptr) plan.before_worker(i);
            if (i != 0) threads.emplace_back(work, std::ref(*set));
        } catch (const std::bad_alloc&) {
            // Else fewer workers.
            if (i == 0) return no_memory();
            break;
        } catch (const std::system_error&) {
            break;
        }
    }
    work(*set);
    for (std::thread& thread : threads) thread.join();
    return set->outcome();
}

}  // namespace contlapse
