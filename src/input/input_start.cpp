// The start of an input; see input_start.h.
#include "input_start.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "byte_order_mark.h"

namespace contlapse {

// Tells an input's format from its opening bytes and gives those bytes out again before the rest.
// read_start() gathers them in an InputStart, which TextInput holds by reference and replays
// before it turns to the handle, so the start must outlive it. KeepingStart copies the opening as
// it passes through, and the last two functions learn the same from a file by positioned reads.
InputStart read_start(platform::Handle in) noexcept
{
    InputStart start;
    for (;;) {
        const std::optional<InputFormat> format = input_format(start.text(), false);
        if (format) {
            start.format = *format;
            return start;
        }
        // One byte at a time, so none is taken beyond what settles the format. The array cannot
        // overflow: input_format() always decides once it has kFormatBytes.
        const platform::Transfer got = platform::read(in, start.bytes + start.size, 1);
        if (got.error != 0) {
            start.error = got.error;
            return start;
        }
        if (got.bytes == 0) {
            // With the input whole, an unfinished signature, such as a lone 1f, is text.
            start.format = input_format(start.text(), true).value_or(InputFormat::text);
            return start;
        }
        start.size += got.bytes;
    }
}

platform::Transfer TextInput::read(char* buffer, std::size_t size) noexcept
{
    // A read that gives start bytes stops there, even if short, rather than wait on the handle.
    if (given_ < start_.size) {
        const std::size_t n = std::min(size, start_.size - given_);
        std::memcpy(buffer, start_.bytes + given_, n);
        given_ += n;
        return {n, 0};
    }
    return platform::read(in_, buffer, size);
}

platform::Transfer KeepingStart::read(char* buffer, std::size_t size) noexcept
{
    const platform::Transfer got = source_.read(buffer, size);
    if (size_ < kKept && got.error == 0) {
        const std::size_t n = std::min(got.bytes, kKept - size_);
        std::memcpy(kept_ + size_, buffer, n);
        size_ += n;
    }
    return got;
}

bool opens_with_full_year_stamp(std::string_view start) noexcept
{
    start = past_byte_order_mark(start);
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (start.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = start[i];
        // Index 10 is the blank between date and time.
        const bool fits = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i] || (i == 10 && c == 'T');
        if (!fits) return false;
    }
    return true;
}

bool starts_as_text(platform::Handle file) noexcept
{
    char first[kFormatBytes];
    const platform::Transfer got = platform::read_at(file, first, sizeof first, 0);
    return got.error == 0 && input_format(std::string_view(first, got.bytes), true) == InputFormat::text;
}

std::string first_line_opening(platform::Handle file)
{
    char first[KeepingStart::kKept];
    const platform::Transfer got = platform::read_at(file, first, sizeof first, 0);
    return got.error == 0 ? std::string(first, got.bytes) : std::string();
}

}  // namespace contlapse
