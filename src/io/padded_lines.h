// The promise between the line reader and the code that searches and copies
// its lines: runs of whole lines with readable bytes behind them, so that a
// search or a copy may run past the last line without testing for its end.
// This file only names the promise; line_reader.cpp keeps it, and each piece
// of code that reads past a line says with a static_assert that it stays
// within it.
#pragma once

#include <cstddef>
#include <string_view>

namespace contlapse {

// How many readable bytes follow every PaddedLines; their values are not to
// be relied on, but for the first when the last line lacks a line feed (see
// below).
inline constexpr std::size_t kReadablePast = 128;

// One or more whole lines of input, each ending in a line feed but for the
// input's last line, followed by kReadablePast readable bytes, the first of
// them a line feed when the last line lacks one. So a search for a line feed
// from anywhere in `text` stops at the latest on the first byte after it.
struct PaddedLines {
    std::string_view text;
};

// One line taken from PaddedLines, without its line ending: what follows it
// is the rest of those lines and then their kReadablePast bytes, so at least
// kReadablePast readable bytes follow this line too.
struct PaddedLine {
    std::string_view text;
};

}  // namespace contlapse
