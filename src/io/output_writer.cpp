// OutputWriter: gathering output and writing it out, every write checked;
// see output_writer.h.
#include "output_writer.h"

#include <algorithm>
#include <cstring>

namespace contlapse {

OutputWriter::OutputWriter(platform::Handle out, std::size_t capacity)
    : out_(out), capacity_(capacity), through_(capacity), owned_(new char[capacity]), buffer_(owned_.get()),
      next_(buffer_), end_(buffer_ + capacity)
{
}

// owned_ stays empty here, so destroying the writer leaves the caller's buffer alone.
OutputWriter::OutputWriter(platform::Handle out, char* buffer, std::size_t capacity) noexcept
    : out_(out), capacity_(capacity), through_(capacity), buffer_(buffer), next_(buffer), end_(buffer + capacity)
{
}

bool OutputWriter::append(std::string_view bytes)
{
    // A failed writer has next_ == end_, so a piece with any bytes in it never takes this path and
    // ends at the error checks below.
    if (static_cast<std::size_t>(end_ - next_) >= bytes.size() && bytes.size() < through_) {
        std::memcpy(next_, bytes.data(), bytes.size());
        next_ += bytes.size();
        return true;
    }
    // What was gathered goes out first, or the piece would overtake it.
    if (goes_through(bytes.size())) return flush() && write_all(bytes.data(), bytes.size());
    // Through the buffer, as much at a time as it holds.
    while (!bytes.empty()) {
        // With 10 bytes of buffer, 7 of them gathered, a piece of 5 puts 3 bytes in, makes room,
        // then puts in the other 2.
        if (next_ == end_ && !make_room()) return false;
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(end_ - next_));
        std::memcpy(next_, bytes.data(), n);
        next_ += n;
        bytes.remove_prefix(n);
    }
    return true;
}

bool OutputWriter::flush()
{
    // After a failure next_ stands at end_, so without this test the whole buffer would count as
    // gathered and be written.
    if (error_number_ != 0 || refused_) return false;
    if (turn_ != nullptr && !turn_->ready()) return true;
    const auto size = static_cast<std::size_t>(next_ - buffer_);
    // Reset before the write, not after: write_all() sets next_ to end_ on failure, and that mark
    // must remain.
    next_ = buffer_;
    return write_all(buffer_, size);
}

bool OutputWriter::make_room()
{
    if (error_number_ != 0 || refused_) return false;
    if (turn_ != nullptr && next_ != buffer_) {
        if (char* fresh = turn_->keep(buffer_, gathered())) {
            gather_in(fresh);
            return true;
        }
    }
    // Unlike flush(), this does not ask ready(): the bytes must leave now, so write_all() waits
    // for the turn.
    const auto size = static_cast<std::size_t>(next_ - buffer_);
    next_ = buffer_;
    return write_all(buffer_, size);
}

bool OutputWriter::write_all(const char* data, std::size_t size)
{
    if (error_number_ != 0) return false;
    const bool turns = size != 0 && turn_ != nullptr;
    if (turns) {
        if (!turn_->wait()) {
            refused_ = true;
            next_ = end_;
            return false;
        }
        // The answer replaces out_, so the next write's where() is given this handle, not the one
        // from the constructor.
        out_ = turn_->where(out_);
    }
    // Taken before the loop, which moves data and counts size down to 0.
    const bool ends_line = size != 0 && data[size - 1] == '\n';
    while (size != 0) {
        // One write may take only part of the bytes; the loop goes on with the rest.
        const platform::Transfer put = platform::write(out_, data, size);
        if (put.error != 0) {
            error_number_ = put.error;
            next_ = end_;  // no room from now on: see room()
            if (turns) turn_->after_write(true);
            return false;
        }
        data += put.bytes;
        size -= put.bytes;
        written_ += put.bytes;
        wrote_ = true;
    }
    if (turns) turn_->after_write(ends_line);
    return true;
}

}  // namespace contlapse
