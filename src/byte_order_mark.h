// The UTF-8 byte order mark at the start of a line. Windows editors open
// the files they save with one, and `cat` of several such logs puts it at
// the start of a line inside the input: a line that opens with it is judged
// and echoed as if the mark were not there. One mark: a second right after
// it belongs to the line (and makes it no record).
#pragma once

#include <string_view>

namespace contlapse {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `line` without the mark it opens with, if it opens with one.
constexpr std::string_view past_byte_order_mark(std::string_view line) noexcept
{
    return line.starts_with(kByteOrderMark) ? line.substr(kByteOrderMark.size()) : line;
}

}  // namespace contlapse
