// Lines of a file descriptor, read in large blocks into one reused buffer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace contlapse {

class LineReader {
public:
    enum class Status { line, end, error };

    // Reads from `fd`, which stays owned by the caller.
    explicit LineReader(int fd, std::size_t block_size = kDefaultBlockSize);

    // The next line, without its ending: a line feed, or a carriage return
    // and a line feed. Text after the last line feed is a last line of its
    // own, so a file without a final line feed loses nothing. The view stays
    // valid until the next call.
    //
    // Returns Status::end after the last line, and Status::error when a read
    // fails, with the reason in error_number().
    Status next(std::string_view& line);

    int error_number() const noexcept { return error_number_; }

    static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 17;

private:
    bool fill();

    int fd_;
    std::size_t block_size_;
    std::vector<char> buffer_;  // grows only for a line longer than a block
    std::size_t begin_ = 0;     // first unread byte
    std::size_t end_ = 0;       // one past the last byte read
    std::size_t scanned_ = 0;   // [begin_, scanned_) holds no line feed
    bool at_eof_ = false;
    int error_number_ = 0;
};

}  // namespace contlapse
