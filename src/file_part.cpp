// FilePart: where a part's lines begin and end, read in place; see
// file_part.h.
#include "file_part.h"

#include <algorithm>
#include <cstring>

namespace contlapse {

namespace {

// The first read in search of the line feed before a part's first line is
// this short: it is most often a few dozen bytes on, and what follows it
// is moved to the front of the buffer. So is the first read past a part's
// end, for the rest of its last line: the system copies every byte asked
// for, and a whole block there, of which a line's rest is used, cost an
// eighth more copying for 1 MiB parts.
constexpr std::size_t kFirstSeek = 512;

std::size_t up_to(std::size_t size, std::uint64_t left) noexcept
{
    return left < size ? static_cast<std::size_t>(left) : size;
}

}  // namespace

void FilePart::start(std::uint64_t begin, std::uint64_t size) noexcept
{
    limit_ = begin + size;
    met_end_ = false;
    first_seek_ = true;
    // The first part's first line begins at its start; any other part's
    // line may end at its first byte, so the search begins one before.
    stage_ = begin == 0 ? Stage::inside : Stage::seek;
    at_ = begin == 0 ? 0 : begin - 1;
}

platform::Transfer FilePart::end() noexcept
{
    met_end_ = true;
    stage_ = Stage::done;
    return {0, 0};
}

platform::Transfer FilePart::seek(char* buffer, std::size_t size) noexcept
{
    // A line begins in the part where a line feed lies from the byte before
    // it up to its last byte but one; where none does, the part holds no
    // line's start.
    while (at_ < limit_ - 1) {
        const std::size_t want = up_to(first_seek_ ? std::min(size, kFirstSeek) : size, limit_ - 1 - at_);
        first_seek_ = false;
        const platform::Transfer got = platform::read_at(file_, buffer, want, at_);
        if (got.error != 0) return got;
        if (got.bytes == 0) return end();
        at_ += got.bytes;
        if (const void* lf = std::memchr(buffer, '\n', got.bytes)) {
            stage_ = Stage::inside;
            const auto after = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - buffer);
            const std::size_t rest = got.bytes - after;
            if (rest == 0) return read(buffer, size);
            std::memmove(buffer, buffer + after, rest);
            return {rest, 0};
        }
    }
    stage_ = Stage::done;
    return {0, 0};
}

platform::Transfer FilePart::read(char* buffer, std::size_t size) noexcept
{
    if (stop_.load(std::memory_order_relaxed)) return {0, 0};
    switch (stage_) {
    case Stage::seek:
        return seek(buffer, size);
    case Stage::inside: {
        const platform::Transfer got = platform::read_at(file_, buffer, up_to(size, limit_ - at_), at_);
        if (got.error != 0) return got;
        if (got.bytes == 0) return end();
        at_ += got.bytes;
        // The part's last byte ends its last line, or that line goes on.
        if (at_ == limit_) {
            stage_ = buffer[got.bytes - 1] == '\n' ? Stage::done : Stage::past;
            first_past_ = true;
        }
        return got;
    }
    case Stage::past: {
        const std::size_t want = first_past_ ? std::min(size, kFirstSeek) : size;
        first_past_ = false;
        platform::Transfer got = platform::read_at(file_, buffer, want, at_);
        if (got.error != 0) return got;
        if (got.bytes == 0) return end();
        if (const void* lf = std::memchr(buffer, '\n', got.bytes)) {
            got.bytes = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - buffer);
            stage_ = Stage::done;
        }
        at_ += got.bytes;
        return got;
    }
    case Stage::done:
        break;
    }
    return {0, 0};
}

}  // namespace contlapse
