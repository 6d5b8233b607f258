#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace contlapse {

LineReader::LineReader(int fd, std::size_t block_size)
    : fd_(fd), block_size_(block_size), buffer_(block_size)
{
}

LineReader::Status LineReader::next(std::string_view& line)
{
    for (;;) {
        const char* base = buffer_.data();
        if (const void* lf = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
            const auto stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
            std::size_t length = stop - begin_;
            if (length != 0 && base[stop - 1] == '\r') --length;
            line = std::string_view(base + begin_, length);
            begin_ = scanned_ = stop + 1;
            return Status::line;
        }
        scanned_ = end_;
        if (at_eof_) {
            if (begin_ == end_) return Status::end;
            line = std::string_view(base + begin_, end_ - begin_);
            begin_ = scanned_ = end_;
            return Status::line;
        }
        if (!fill()) return Status::error;
    }
}

// Reads more input behind the unfinished line, first moving that line to the
// front of the buffer or, when it fills the buffer, doubling the buffer.
bool LineReader::fill()
{
    if (begin_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < block_size_ / 2 + 1) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            at_eof_ = true;
            return true;
        }
        if (errno != EINTR) {
            error_number_ = errno;
            return false;
        }
    }
}

}  // namespace contlapse
