// The order in which the outputs of numbered jobs go out, whatever order
// the jobs end in: the parts of a file, or the inputs of a set. A job that
// ends before its turn leaves its output held (in memory, in a temporary
// file) and its worker goes on to another job; the worker that ends the
// job whose turn it is writes that job's output, then every held output
// that follows it, so that no worker sleeps waiting for another's turn.
// The only waits are a worker's own, for room to hold its output (wait_for).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace contlapse {

class OrderedCommit {
public:
    // A job's output that waits for its turn.
    class Held {
    public:
        // Writes it out, on the thread whose job came before it, and lets go
        // of what held it: false where nothing later is to go (the write
        // failed).
        virtual bool write_out() noexcept = 0;
        // It will never go out (an earlier job ended the run): what it holds
        // is let go.
        virtual void drop() noexcept = 0;

    protected:
        ~Held() = default;
    };

    // Up to `most_held` outputs held at once (the caller bounds them: a job
    // holds room that is counted). Throws std::bad_alloc.
    explicit OrderedCommit(std::size_t most_held);
    OrderedCommit(const OrderedCommit&) = delete;
    OrderedCommit& operator=(const OrderedCommit&) = delete;

    // Whether the output of the job numbered from `first` goes next, so that
    // its worker may write it as it comes.
    bool is_next(std::uint64_t first);

    // Whether the job numbered from `first` has been passed over (the rest
    // of an input that failed): its output will never go, and its worker
    // may stop. Without the lock, for a test at every read.
    bool is_passed(std::uint64_t first) const noexcept
    {
        return first < next_seen_.load(std::memory_order_acquire);
    }

    // The job numbered `first` to `last` has ended; what it has not yet
    // written is `held` (nullptr: nothing). Where its turn has come, its
    // output goes now, on this thread, then every held output after it;
    // else it waits, held. The output of `then` goes after it: last + 1,
    // or a later number where the jobs between are to go unwritten (the
    // rest of an input that failed), or kNoMore where none is to go. Jobs
    // take every number once, and those that go unwritten are dropped.
    static constexpr std::uint64_t kNoMore = ~std::uint64_t{0};
    void complete(std::uint64_t first, std::uint64_t last, Held* held, std::uint64_t then);

    // No output goes from now on; those held are dropped.
    void end();

    // Whether no more output goes: a job that ended the run has gone, or
    // end() was called.
    bool over() const noexcept { return over_.load(std::memory_order_acquire); }
    // The same as a flag, for reads that stop once it is set.
    const std::atomic<bool>& over_flag() const noexcept { return over_; }

    // Waits until `ready(next)` says true, called under the lock with the
    // number whose output goes next, or until the run is over; false then.
    // Woken each time an output goes, and by notify().
    template <class Ready>
    bool wait_for(Ready ready)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (over_.load(std::memory_order_relaxed)) return false;
            if (ready(next_)) return true;
            ++waiting_;
            changed_.wait(lock);
            --waiting_;
        }
    }

    // Calls `change()` under the lock, then wakes the waiters of wait_for().
    template <class Change>
    void notify(Change change)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        change();
        if (waiting_ != 0) changed_.notify_all();
    }

private:
    struct Waiting {
        std::uint64_t first;
        std::uint64_t last;
        Held* held;
        std::uint64_t then;
    };

    // Lets go of the held outputs, by the thread that made the run over.
    void drop_held() noexcept;
    // Lets go of the held outputs numbered before the next, which a job
    // passed over.
    void drop_passed() noexcept;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;  // the first number whose output has not gone
    std::atomic<std::uint64_t> next_seen_{0};  // next_, for is_passed()
    std::vector<Waiting> waiting_outputs_;  // room for most_held, had at the start
    unsigned waiting_ = 0;                  // threads in wait_for()
    std::atomic<bool> over_{false};
};

}  // namespace contlapse
