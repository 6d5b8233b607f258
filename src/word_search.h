// Finding, in a run of whole lines, the places where a record's word may
// lie. A record holds "CONT", so the places of CONT are found one after
// another and the text between them is passed over a search step at a time,
// never split into lines; the line around a place is found only when asked
// for, backwards to the line feed before it and forwards to the one after.
// Which places are records' words is for the record filter and the
// matchers (usual_record.h, record_scan.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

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
            while (marks_ == 0) {
                at_ += kWidestStep;
                if (reinterpret_cast<std::uintptr_t>(at_) > last_whole_window_) [[unlikely]] {
                    if (room(at_) <= 0) return end_;
                    marks_ = mark(at_);
                    continue;
                }
                marks_ = starts(at_);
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

// How far the next place of `word` lies from one where the byte `b` lies
// where the word would end: as far as b's last place in the word but the
// end, or the whole word when it holds no such byte.
using Skips = std::array<std::uint8_t, 256>;
constexpr Skips skips_for(std::string_view word) noexcept
{
    Skips skips{};
    for (auto& s : skips) s = static_cast<std::uint8_t>(word.size());
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        skips[static_cast<unsigned char>(word[i])] = static_cast<std::uint8_t>(word.size() - 1 - i);
    }
    return skips;
}

// The same places, for the machines without vector steps: where a mask of
// 64 bytes costs some 70 instructions or more a byte value (twice that with
// 32-bit registers), the byte where a word would end says how far the next
// place may lie, up to the word's length (a skip search, after Horspool):
// ordinary text is passed over a few bytes a step and text made of the
// word's own bytes (lines of C, of CT) a byte or three a step, never a mask
// of several byte values. Reads nothing past end.
class SkipWordFinder {
public:
    // `skips` is skips_for(word), and outlives the finder.
    SkipWordFinder(const char* p, const char* end, std::string_view word, const Skips& skips) noexcept
        : at_(p),
          end_(end),
          // An address as a number: the end less the word may lie before p.
          last_place_(reinterpret_cast<std::uintptr_t>(end) - word.size()),
          word_(word),
          skips_(skips)
    {
    }

    const char* next() noexcept
    {
        const std::size_t last = word_.size() - 1;
        const auto last_byte = static_cast<unsigned char>(word_[last]);
        const std::uint8_t* skips = skips_.data();
#if defined(__GNUC__)
        // The table's own address in a register: a compiler that places it at
        // an offset from a neighbour adds that offset before every look-up.
        __asm__("" : "+r"(skips));
#endif
        const char* at = at_;
        // One step: true when the word lies at `at`, which then stays.
        const auto step = [&] {
            const auto b = static_cast<unsigned char>(at[last]);
            if (b == last_byte && matches(at)) return true;
            at += skips[b];
            return false;
        };
        const auto found = [&] {
            at_ = at + skips[last_byte];
            return at;
        };
        // Four steps a turn where four fit (a step goes the word's length
        // at most), with one test of the end; then a step a turn.
        const std::size_t three = 3 * word_.size();
        const std::uintptr_t four_fit = last_place_ >= three ? last_place_ - three : 0;
        while (reinterpret_cast<std::uintptr_t>(at) <= four_fit) {
            if (step() || step() || step() || step()) return found();
        }
        while (reinterpret_cast<std::uintptr_t>(at) <= last_place_) {
            if (step()) return found();
        }
        at_ = at;
        return end_;
    }

    // Goes on with the places from p on, p after the place next() gave last:
    // the places before at_ hold no word.
    void go_to(const char* p) noexcept
    {
        if (p - at_ > 0) at_ = p;
    }

private:
    // Whether the word lies at `place`: its first four bytes in one compare
    // where it has four.
    bool matches(const char* place) const noexcept
    {
        std::size_t i = 0;
        if (word_.size() >= 4) {
            std::uint32_t a;
            std::uint32_t b;
            std::memcpy(&a, place, 4);
            std::memcpy(&b, word_.data(), 4);
            if (a != b) return false;
            i = 4;
        }
        for (; i < word_.size(); ++i) {
            if (place[i] != word_[i]) return false;
        }
        return true;
    }

    const char* at_;  // the next place to test
    const char* end_;
    std::uintptr_t last_place_;  // the last place where the whole word fits
    std::string_view word_;
    const Skips& skips_;
};

// The finder for a kind of step: vector steps mark 64 bytes at once, and
// the word-at-a-time steps skip.
template <class Steps>
using WordFinderFor = std::conditional_t<std::is_same_v<Steps, PortableSteps>, SkipWordFinder, WordFinder<Steps>>;

// The first `word` (two bytes or more) in [p, end), or end. Reads up to
// word_reach(word.size() - 1) bytes past end.
template <class Steps>
const char* find_word(const char* p, const char* end, std::string_view word) noexcept
{
    if constexpr (std::is_same_v<WordFinderFor<Steps>, SkipWordFinder>) {
        const Skips skips = skips_for(word);
        return SkipWordFinder(p, end, word, skips).next();
    } else {
        return WordFinder<Steps>(p, end, word).next();
    }
}

inline constexpr Skips kRecordWordSkips = skips_for(kRecordWord);

// The places of "CONT" in PaddedLines from p on.
template <class Steps>
class RecordWordFinder : public WordFinder<Steps> {
public:
    static_assert(word_reach(kRecordWord.size() - 1) <= kReadablePast);
    RecordWordFinder(const char* p, const char* end) noexcept : WordFinder<Steps>(p, end, kRecordWord) {}
};

// The word-at-a-time steps skip, with the table made once for CONT.
template <>
class RecordWordFinder<PortableSteps> : public SkipWordFinder {
public:
    RecordWordFinder(const char* p, const char* end) noexcept : SkipWordFinder(p, end, kRecordWord, kRecordWordSkips)
    {
    }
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
