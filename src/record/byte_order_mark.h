// The UTF-8 byte order mark at the start of a line. Windows editors open
// the files they save with one, and `cat` of several such logs puts it at
// the start of a line inside the input: a line that opens with it is judged
// and echoed as if the mark were not there. One mark: a second right after
// it belongs to the line (and makes it no record).
#pragma once

#include <string_view>

namespace contlapse {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `line` without the mark it opens with, if it opens with one. Byte by
// byte, the first byte settling nearly every line: starts_with() becomes a
// call of the C library's memcmp on some machines (ARM64), for every line
// that the whole grammar judges.
constexpr std::string_view past_byte_order_mark(std::string_view line) noexcept
{
    if (line.size() >= kByteOrderMark.size() && line[0] == kByteOrderMark[0] && line[1] == kByteOrderMark[1] &&
        line[2] == kByteOrderMark[2]) {
        line.remove_prefix(kByteOrderMark.size());
    }
    return line;
}

}  // namespace contlapse
