// The word that makes a line with a timestamp a record: the word after the
// stamp begins with it. Spelt here alone; the matchers, the search for its
// places and the usual record's patterns take it from here.
#pragma once

#include <cstddef>
#include <string_view>

namespace contlapse {

inline constexpr std::string_view kRecordWord = "CONT";

// Text of a fixed length, ending in a NUL as a string literal does.
template <std::size_t Size>
struct FixedText {
    char text[Size];
};

// `before` with the record word after it, for the patterns that spell out
// a record's bytes: with_record_word(":dd ").text holds ":dd CONT".
template <std::size_t Size>
constexpr FixedText<Size + kRecordWord.size()> with_record_word(const char (&before)[Size]) noexcept
{
    FixedText<Size + kRecordWord.size()> joined{};
    for (std::size_t i = 0; i + 1 < Size; ++i) joined.text[i] = before[i];
    for (std::size_t i = 0; i < kRecordWord.size(); ++i) joined.text[Size - 1 + i] = kRecordWord[i];
    return joined;  // the last char stays the NUL
}

}  // namespace contlapse
