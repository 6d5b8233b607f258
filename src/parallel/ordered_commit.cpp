// The outputs of numbered jobs in order; see ordered_commit.h.
#include "ordered_commit.h"

#include <algorithm>

namespace contlapse {

OrderedCommit::OrderedCommit(std::size_t most_held)
{
    waiting_outputs_.reserve(most_held);
}

bool OrderedCommit::is_next(std::uint64_t first)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return next_ == first && !over_.load(std::memory_order_relaxed);
}

void OrderedCommit::drop_held() noexcept
{
    // Once over, no thread adds to or takes from the held outputs: the one
    // that made it over lets them go, outside the lock (dropping may give
    // room back, which takes it).
    for (const Waiting& waiting : waiting_outputs_) {
        if (waiting.held != nullptr) waiting.held->drop();
    }
    waiting_outputs_.clear();
}

void OrderedCommit::drop_passed() noexcept
{
    for (;;) {
        Held* passed = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (over_.load(std::memory_order_relaxed)) return;
            const auto found = std::find_if(waiting_outputs_.begin(), waiting_outputs_.end(),
                                            [&](const Waiting& waiting) { return waiting.first < next_; });
            if (found == waiting_outputs_.end()) return;
            passed = found->held;
            *found = waiting_outputs_.back();
            waiting_outputs_.pop_back();
        }
        if (passed != nullptr) passed->drop();
    }
}

void OrderedCommit::complete(std::uint64_t first, std::uint64_t last, Held* held, std::uint64_t then)
{
    bool passed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        passed = over_.load(std::memory_order_relaxed) || first < next_;
        if (!passed && next_ != first) {
            // The caller bounds the held outputs; the room is had.
            waiting_outputs_.push_back({first, last, held, then});
            return;
        }
    }
    if (passed) {
        if (held != nullptr) held->drop();
        return;
    }
    // This job's turn: only this thread writes until the next number's
    // output is had.
    for (;;) {
        const bool goes_on = (held == nullptr || held->write_out()) && then != kNoMore;
        bool skipped = false;
        bool next_found = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            next_ = then;
            next_seen_.store(then, std::memory_order_release);
            if (waiting_ != 0) changed_.notify_all();
            // Made over by end() meanwhile, which dropped what was held.
            if (over_.load(std::memory_order_relaxed)) return;
            if (!goes_on) {
                over_.store(true, std::memory_order_release);
            } else {
                skipped = then != last + 1;
                const auto found = std::find_if(waiting_outputs_.begin(), waiting_outputs_.end(),
                                                [&](const Waiting& waiting) { return waiting.first == next_; });
                next_found = found != waiting_outputs_.end();
                if (next_found) {
                    first = found->first;
                    last = found->last;
                    held = found->held;
                    then = found->then;
                    // The order of those held does not count.
                    *found = waiting_outputs_.back();
                    waiting_outputs_.pop_back();
                }
            }
        }
        if (!goes_on) {
            drop_held();
            return;
        }
        if (skipped) drop_passed();
        if (!next_found) return;
    }
}

void OrderedCommit::end()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (over_.load(std::memory_order_relaxed)) return;
        over_.store(true, std::memory_order_release);
        if (waiting_ != 0) changed_.notify_all();
    }
    drop_held();
}

}  // namespace contlapse
