// The start of an input: its first bytes, read to tell whether it is text
// or compressed, handed out again before the rest; and the first line's
// opening, kept for the warning about stamps that no record has.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input_format.h"
#include "line_reader.h"
#include "platform.h"

namespace contlapse {

struct InputStart {
    char bytes[kFormatBytes];
    std::size_t size = 0;
    InputFormat format = InputFormat::text;
    platform::Error error = 0;  // a read failed: nothing else holds

    std::string_view text() const noexcept { return {bytes, size}; }
};

// Reads as few of the first bytes of `in` as tell its format: one where it
// opens with no signature's first byte, so that a log followed through a
// pipe is not held up.
InputStart read_start(platform::Handle in) noexcept;

// A text input read from its start: the bytes read_start() read, then the
// rest of `in`.
class TextInput final : public ByteSource {
public:
    TextInput(platform::Handle in, const InputStart& start) noexcept : in_(in), start_(start) {}
    platform::Transfer read(char* buffer, std::size_t size) noexcept override;
    bool would_wait() noexcept override { return given_ == start_.size && !platform::input_ready(in_); }

private:
    platform::Handle in_;
    const InputStart& start_;
    std::size_t given_ = 0;  // of the start's bytes
};

// The bytes of `source`, of which the first kept() are kept as they go by.
class KeepingStart final : public ByteSource {
public:
    explicit KeepingStart(ByteSource& source) noexcept : source_(source) {}
    platform::Transfer read(char* buffer, std::size_t size) noexcept override;
    bool would_wait() noexcept override { return source_.would_wait(); }
    std::string_view kept() const noexcept { return {kept_, size_}; }

    static constexpr std::size_t kKept = 64;

private:
    ByteSource& source_;
    char kept_[kKept];
    std::size_t size_ = 0;
};

// For a regular file read with positioned reads (in parts), its start read
// the same way: whether its first bytes are text, no compressed format's
// signature (false where they cannot be read); and the opening of its first
// line, as KeepingStart keeps it (none where it cannot be read).
bool starts_as_text(platform::Handle file) noexcept;
std::string first_line_opening(platform::Handle file);

// Whether a first line that opens with `start` (up to its first 64 bytes)
// is stamped with a four-digit year, "2012-11-13 06:00:00", which no record
// is: a byte order mark before it and a T for the blank allowed.
bool opens_with_full_year_stamp(std::string_view start) noexcept;

}  // namespace contlapse
