// Finding, in a run of whole lines, the lines that may be records. A record
// holds "CONT", so the lines without one are passed over a search step at a
// time and never split; only around a "CONT" is the line found, backwards to
// the line feed before it and forwards to the one after. Whether that line is
// a record is for the matchers (usual_record.h, record_scan.h).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "byte_search.h"
#include "padded_lines.h"

namespace contlapse {

// The word every record holds.
inline constexpr std::string_view kRecordWord = "CONT";

// The first `word` (one byte or more) in [p, end), or end. Reads up to
// candidate_reach(word.size() - 1) bytes past end.
template <class Steps>
const char* find_word(const char* p, const char* end, std::string_view word) noexcept
{
    const std::size_t last = word.size() - 1;
    for (;; ++p) {
        p = find_candidate<Steps>(p, end, word.front(), word[last], last);
        if (static_cast<std::size_t>(end - p) < word.size()) return end;
        if (std::memcmp(p, word.data(), word.size()) == 0) return p;
    }
}

// The first "CONT" in PaddedLines from p on, or the end of the lines.
template <class Steps>
const char* find_record_word(const char* p, const char* end) noexcept
{
    static_assert(candidate_reach(kRecordWord.size() - 1) <= kReadablePast);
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
