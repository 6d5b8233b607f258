// Finding, in a run of whole lines, the lines that may be records. A record
// holds "CONT", so the lines without one are passed over a search step at a
// time and never split; only around a "CONT" is the line found, backwards to
// the line feed before it and forwards to the one after. Whether that line is
// a record is for the matchers (usual_record.h, record_scan.h).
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

// The first `word` (two bytes or more) in [p, end), or end. Each window
// marks where the first, second and last bytes of the word lie, then checks
// every place it marked before it moves on: text made of those bytes (lines
// of C, of CT, of CCCTTT) costs no more than a window and a few tests a
// place. Reads up to word_reach(word.size() - 1) bytes past end.
template <class Steps>
const char* find_word(const char* p, const char* end, std::string_view word) noexcept
{
    const std::size_t last = word.size() - 1;
    const auto size = static_cast<std::size_t>(end - p);
    for (std::size_t at = 0; at < size; at += kWidestStep) {
        for (std::uint64_t m = Steps::starts64(p + at, word.front(), word[1], word[last], last); m != 0;
             m &= m - 1) {
            const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(m));
            // A word lies whole inside the range, and later places lie further.
            if (i + word.size() > size) return end;
            if (std::memcmp(p + i, word.data(), word.size()) == 0) return p + i;
        }
    }
    return end;
}

// The first "CONT" in PaddedLines from p on, or the end of the lines.
template <class Steps>
const char* find_record_word(const char* p, const char* end) noexcept
{
    static_assert(word_reach(kRecordWord.size() - 1) <= kReadablePast);
    return find_word<Steps>(p, end, kRecordWord);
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
