/*
 * Hands out lines as views into one buffer that is refilled from a file descriptor. When more
 * input is needed, next_block() has fill() read behind the unfinished line, then returns to next()
 * to search the new bytes. Since fill() may move or reallocate the bytes, earlier views do not
 * outlast it.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace contlapse {

// The kWindow extra bytes let line_feeds() load a full window near the end of the input.
LineReader::LineReader(int fd, std::size_t block_size)
    : fd_(fd), block_size_(block_size), buffer_(block_size + kWindow)
{
}

// Bit i stands for p[i]: "a\nb\n" sets bits 1 and 3.
std::uint64_t LineReader::line_feeds(const char* p) noexcept
{
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
        bits |= std::uint64_t{found} << (16 * i);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kWindow; ++i) bits |= std::uint64_t{p[i] == '\n'} << i;
    return bits;
#endif
}

LineReader::Status LineReader::next_block(std::string_view& line)
{
    for (;;) {
        if (at_eof_) {
            if (begin_ == end_) return Status::end;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            // Leaves nothing unread, so the next call here returns Status::end.
            begin_ = end_;
            return Status::line;
        }
        if (!fill()) return Status::error;
        if (scanned_ != end_) return next(line);
    }
}

// Reads more input behind the unfinished line, first moving that line to the
// front of the buffer or, when it fills the buffer, doubling the buffer.
bool LineReader::fill()
{
    if (begin_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        // Shifted along with the line, so bytes already searched are not searched again.
        scanned_ -= begin_;
        begin_ = 0;
    }
    // Also keeps the read's size above zero, since a read of 0 bytes would return 0 and pass for
    // the end of input.
    if (capacity() - end_ < block_size_ / 2 + 1) buffer_.resize(capacity() * 2 + kWindow);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, capacity() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            at_eof_ = true;
            return true;
        }
        // A read interrupted by a signal is tried again.
        if (errno != EINTR) {
            error_number_ = errno;
            return false;
        }
    }
}

}  // namespace contlapse
