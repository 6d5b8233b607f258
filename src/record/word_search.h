// Finding, in a run of whole lines, the places where a record's word may
// lie. A record holds "CONT", so the places of CONT are found one after
// another and the text between them is passed over a search step at a time,
// never split into lines; the line around a place is found only when asked
// for, backwards to the line feed before it and forwards to the one after.
// Which places are records' words is for the record filter and the
// matchers (usual_record.h, record_scan.h). For the vector steps alone: a
// machine without them takes lines one at a time (find_each_candidate in
// candidate_lines.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_search.h"
#include "padded_lines.h"
#include "record_word.h"

namespace contlapse {

// How many bytes past the end of its range RecordWordFinder may read: a
// window that begins at the last byte reads a whole window from there, and
// its last compare three bytes further.
inline constexpr std::size_t kRecordWordReach = kWidestStep - 1 + kRecordWord.size() - 1;
static_assert(kRecordWordReach <= kReadablePast);

// The places of "CONT" in PaddedLines from p to end, one after another:
// each next() gives the following one, or end when none is left, and
// go_to() goes on from a later place instead. Each window marks where the
// whole word lies, so that text of its own letters (C, CT, CCCTTT, COCT)
// marks nothing, and the marks are kept between calls: a caller that
// passes over a place it does not want goes on where it was. Reads up to
// kRecordWordReach bytes past end.
template <class Steps>
class RecordWordFinder {
public:
    RecordWordFinder(const char* p, const char* end) noexcept
        : at_(p),
          end_(end),
          // Addresses as numbers: the end less a window and the word's last
          // byte may lie before the range.
          last_whole_window_(reinterpret_cast<std::uintptr_t>(end) - kWidestStep - (kRecordWord.size() - 1)),
          marks_(mark(p))
    {
    }

    const char* next() noexcept
    {
        if (marks_ == 0) {
            // The windows with nothing, a window a step, in a loop of their
            // own with their place in a register.
            const char* at = at_;
            std::uint64_t marks;
            do {
                at += kWidestStep;
                if (reinterpret_cast<std::uintptr_t>(at) > last_whole_window_) [[unlikely]] {
                    if (room(at) <= 0) return end_;
                    marks = mark(at);
                    continue;
                }
                marks = starts(at);
            } while (marks == 0);
            at_ = at;
            marks_ = marks;
        }
        const char* place = at_ + static_cast<unsigned>(std::countr_zero(marks_));
        marks_ &= marks_ - 1;
        return place;
    }

    // Goes on with the places from p on, p after the place next() gave
    // last: in the same window where p lies in it, else in a window at p.
    void go_to(const char* p) noexcept
    {
        const auto n = static_cast<std::size_t>(p - at_);
        if (n < kWidestStep) {
            marks_ &= ~std::uint64_t{0} << n;
        } else {
            at_ = p;
            marks_ = reinterpret_cast<std::uintptr_t>(p) > last_whole_window_ ? mark(p) : starts(p);
        }
    }

private:
    // The places of the window at p where the word lies, all of it inside
    // the range or not.
    static std::uint64_t starts(const char* p) noexcept
    {
        static constexpr char kWord[4] = {kRecordWord[0], kRecordWord[1], kRecordWord[2], kRecordWord[3]};
        return Steps::starts64(p, kWord);
    }

    // The same, but only the places where all of the word lies inside the
    // range.
    std::uint64_t mark(const char* p) const noexcept
    {
        const std::ptrdiff_t n = room(p);
        if (n < static_cast<std::ptrdiff_t>(kWidestStep)) [[unlikely]] {
            return n <= 0 ? 0 : starts(p) & ~(~std::uint64_t{0} << n);
        }
        return starts(p);
    }

    // How many places from p on may hold a whole word: the excess beyond the
    // window is of no matter, and none is left when it is not above zero.
    std::ptrdiff_t room(const char* p) const noexcept
    {
        return end_ - p - static_cast<std::ptrdiff_t>(kRecordWord.size() - 1);
    }

    const char* at_;  // the window the marks are of
    const char* end_;
    std::uintptr_t last_whole_window_;  // the last window with no place past the range
    std::uint64_t marks_;  // the places of the window not yet given
};

// The start of the line that holds `at`, where `from` is the start of a line
// at or before it: one past the last line feed in [from, at), else `from`.
// Reads nothing before `from`, and up to 15 bytes past `at`: bytes of the
// lines that follow it or of the readable bytes after them (PaddedLines).
template <class Steps>
const char* start_of_line(const char* from, const char* at) noexcept
{
    const char* lf = find_last<Steps>(from, at, '\n');
    return lf == nullptr ? from : lf + 1;
}

// The line feed that ends the line holding `at`, in PaddedLines: at the
// latest the first byte after the lines. Always inlined: a call from the
// loop over lines, which GCC makes of it for ARM64, costs the call, and
// the loop's vector constants, which a call does not keep, loaded anew
// after every record.
template <class Steps>
[[gnu::always_inline]] inline const char* end_of_line(const char* at) noexcept
{
    // find_next() reads kWidestStep - 1 bytes past the line feed it finds.
    static_assert(1 + kWidestStep - 1 <= kReadablePast);
    return find_next<Steps>(at, '\n');
}

// The same for a line that may be long (one that is no record, passed
// over whole): one step as end_of_line() takes, which finds the end of most
// lines, then 128 bytes a test until a line feed is near, then steps again.
template <class Steps>
const char* end_of_long_line(const char* at) noexcept
{
    // Most lines end in it: laid out on the straight path.
    if (const std::uint64_t m = Steps::mask_near(at, '\n'); __builtin_expect(m != 0, 1)) return at + std::countr_zero(m);
    at += Steps::kNear;
    // The 128 bytes a test reads end at the latest 127 bytes past the line
    // feed, which lies at the latest on the first byte after the lines.
    static_assert(128 - 1 + 1 <= kReadablePast);
    while (Steps::none128(at, '\n')) at += 128;
    return end_of_line<Steps>(at);
}

}  // namespace contlapse
