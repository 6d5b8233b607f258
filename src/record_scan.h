// Recognition of record lines by the whole grammar: a timestamp
// "YY-MM-DD hh:mm:ss" followed by a word that begins with "CONT", with every
// liberty that sscanf allows (white space, signs, one-digit fields). The
// common case has a faster matcher of its own, usual_record.h; this scanner
// judges every line that one does not take, and the first bytes of lines too
// long to hold.
#pragma once

#include <string_view>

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

enum class Verdict { record, not_record, undecided };

// The same judgement on the first bytes of a line whose rest is not at hand:
// Verdict::record, with the fields, when these bytes make the line a record
// whatever follows; Verdict::not_record when they rule it out whatever
// follows; Verdict::undecided when the grammar has not finished with them
// (they end inside a number or a run of white space, or in a beginning of
// "CONT").
Verdict judge_prefix(std::string_view prefix, RecordFields& fields) noexcept;

}  // namespace contlapse
