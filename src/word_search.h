// Finding, in a run of whole lines, the places where a record's word may
// lie. A record holds "CONT", so the places of CONT are found one after
// another and the text between them is passed over a search step at a time,
// never split into lines; the line around a place is found only when asked
// for, backwards to the line feed before it and forwards to the one after.
// Which places are records' words is for the record filter and the
// matchers (usual_record.h, record_scan.h). For the vector steps alone: a
// machine without them takes lines one at a time (record_filter.cpp).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_search.h"
#include "padded_lines.h"

namespace contlapse {

// The word every record holds.
inline constexpr std::string_view kRecordWord = "CONT";

// How many bytes past the end of its range find_word() may read: a window
// that begins at the last byte reads a whole window from there, and its last
// compare `gap` bytes further.
constexpr std::size_t word_reach(std::size_t gap) noexcept
{
    return kWidestStep - 1 + gap;
}

// The places of `word` (two bytes or more) in [p, end), one after another:
// each next() gives the following one, or end when none is left, and
// go_to() goes on from a later place instead. Each window marks where the
// first, second and last bytes of the word lie, and the marks are kept
// between calls: the places of a window cost a few tests each, however many
// there are (text of C, of CT, of CCCTTT), and a caller that passes over a
// place it does not want goes on where it was. Reads up to
// word_reach(word.size() - 1) bytes past end.
template <class Steps>
class WordFinder {
public:
    WordFinder(const char* p, const char* end, std::string_view word) noexcept
        : at_(p),
          end_(end),
          // Addresses as numbers: the end less a window and the word's last
          // byte may lie before the range.
          last_whole_window_(reinterpret_cast<std::uintptr_t>(end) - kWidestStep - (word.size() - 1)),
          word_(word),
          marks_(mark(p))
    {
    }

    const char* next() noexcept
    {
        for (;;) {
            if (marks_ == 0) {
                // The windows with nothing, a window a step, in a loop of
                // their own with their place in a register.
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
            // The rest of the word: one compare for a word of four bytes.
            if (std::memcmp(place, word_.data(), word_.size()) == 0) return place;
        }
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
    // The places of the window at p where the first, second and last bytes
    // of the word lie, and all of it inside the range.
    std::uint64_t starts(const char* p) const noexcept
    {
        const std::size_t last = word_.size() - 1;
        return Steps::starts64(p, word_.front(), word_[1], word_[last], last);
    }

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
        return end_ - p - static_cast<std::ptrdiff_t>(word_.size() - 1);
    }

    const char* at_;  // the window the marks are of
    const char* end_;
    std::uintptr_t last_whole_window_;  // the last window with no place past the range
    std::string_view word_;
    std::uint64_t marks_;  // the places of the window not yet given
};

// The first `word` (two bytes or more) in [p, end), or end. Reads up to
// word_reach(word.size() - 1) bytes past end.
template <class Steps>
const char* find_word(const char* p, const char* end, std::string_view word) noexcept
{
    return WordFinder<Steps>(p, end, word).next();
}

// The places of "CONT" in PaddedLines from p on.
template <class Steps>
class RecordWordFinder : public WordFinder<Steps> {
public:
    static_assert(word_reach(kRecordWord.size() - 1) <= kReadablePast);
    RecordWordFinder(const char* p, const char* end) noexcept : WordFinder<Steps>(p, end, kRecordWord) {}
};

// The first "CONT" in PaddedLines from p on, or the end of the lines.
template <class Steps>
const char* find_record_word(const char* p, const char* end) noexcept
{
    return RecordWordFinder<Steps>(p, end).next();
}

// The start of the line that holds `at`, where `from` is the start of a line
// at or before it: one past the last line feed in [from, at), else `from`.
// Reads nothing before `from`, and up to 15 bytes past `at` (bytes of the
// line that holds it).
template <class Steps>
const char* start_of_line(const char* from, const char* at) noexcept
{
    const char* lf = find_last<Steps>(from, at, '\n');
    return lf == nullptr ? from : lf + 1;
}

// The line feed that ends the line holding `at`, in PaddedLines: at the
// latest the first byte after the lines.
template <class Steps>
const char* end_of_line(const char* at) noexcept
{
    // find_next() reads kWidestStep - 1 bytes past the line feed it finds.
    static_assert(1 + kWidestStep - 1 <= kReadablePast);
    return find_next<Steps>(at, '\n');
}

}  // namespace contlapse
