// Recognition of record lines by the whole grammar: a timestamp
// "YY-MM-DD hh:mm:ss" followed by a word that begins with "CONT", with every
// liberty that sscanf allows (white space, signs, one-digit fields). The
// common case has a faster matcher of its own, usual_record.h; this scanner
// judges every line that one does not take, and the first bytes of lines too
// long to hold. Also what the grammar says of the bytes before a record's
// word, which passes over most places of CONT in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "little_endian.h"
#include "record_fields.h"

namespace contlapse {

// True when `line` is a record, with its fields in `fields`; on false,
// `fields` holds no meaningful value.
//
// The grammar is that of sscanf with "%2d-%2d-%2d %2d:%2d:%2d %s" in the C
// locale, followed by a test that the word's first four characters are
// "CONT": each number skips white space and takes an optional sign and digits,
// at most two characters in all; "-" and ":" follow a number directly; a blank
// matches any run of white space, also an empty one. Nothing past the first
// four characters of the word is looked at. A NUL byte matches nothing, so
// a line is judged as the C string up to its first NUL would be.
bool scan_record(std::string_view line, RecordFields& fields) noexcept;

// The fewest bytes before a record's word: "1-1-1 1:1:1CONT".
inline constexpr std::ptrdiff_t kShortestStamp = 11;

// False when the eight bytes before `word` rule out that a record's word
// begins there: the grammar takes nothing before the word but digits,
// signs, '-', ':' and white space, and all of those lie at or below ':'.
// A byte above it (a letter, a byte from 0x80 up) settles most places of a
// word inside a message. True says only that the line is to be judged in
// full. The eight bytes are readable and belong to the line when
// kShortestStamp bytes of it lie before `word`.
inline bool may_follow_stamp(const char* word) noexcept
{
    constexpr std::uint64_t kTop = 0x8080808080808080u;
    // Adding 0x7F - ':' to a byte up to ':' leaves its top bit clear and
    // carries nothing into the next; a byte above ':' has its top bit set
    // by the sum or has it set already, whatever it carries further.
    constexpr std::uint64_t kAboveColon = 0x0101010101010101u * (0x7F - ':');
    const std::uint64_t v = load_little_endian64(word - 8);
    return (((v + kAboveColon) | v) & kTop) == 0;
}

enum class Verdict { record, not_record, undecided };

// The same judgement on the first bytes of a line whose rest is not at
// hand, for one line whose first bytes come in more and more of them, each
// call of judge() given all of them so far (the same bytes at the same
// places, and more). judge() gives Verdict::record, with the fields, when
// these bytes make the line a record whatever follows; Verdict::not_record
// when they rule it out whatever follows; Verdict::undecided when the
// grammar has not finished with them (they end inside a number or a run of
// white space, or in a beginning of "CONT"). Each call goes on from where
// the last stopped, so that a line whose grammar is still reading after
// many bytes (a stamp followed by megabytes of white space) is read once,
// not once a call. finish() then judges the same line when it is whole.
// reset() before another line.
class PrefixJudge {
public:
    Verdict judge(std::string_view prefix, RecordFields& fields) noexcept;
    // The verdict on the whole line, as scan_record() gives it for a line
    // whose first bytes judge() left undecided.
    bool finish(std::string_view line, RecordFields& fields) noexcept;
    void reset() noexcept { *this = PrefixJudge(); }
    // How many bytes of the line were judged and need not be read again.
    std::size_t judged() const noexcept { return white_end_; }

private:
    Verdict go_on(std::string_view bytes, bool whole, RecordFields& fields) noexcept;

    // The first step of the grammar whose result the bytes so far do not
    // settle, and where the white space it begins with is known to run to.
    int step_ = 0;
    std::size_t white_end_ = 0;
    RecordFields fields_{};
};

}  // namespace contlapse
