// OutputWriter: gathering output and writing it out, every write checked;
// see output_writer.h.
#include "output_writer.h"

#include <cstring>

namespace contlapse {

OutputWriter::OutputWriter(platform::Handle out, std::size_t capacity)
    : out_(out), through_(capacity), owned_(new char[capacity]), buffer_(owned_.get()),
      next_(buffer_), end_(buffer_ + capacity)
{
}

// The buffer is borrowed: owned_ is left empty, so the caller's memory must hold `capacity`
// characters and outlast the writer's use of it.
OutputWriter::OutputWriter(platform::Handle out, char* buffer, std::size_t capacity) noexcept
    : out_(out), through_(capacity), buffer_(buffer), next_(buffer), end_(buffer + capacity)
{
}

bool OutputWriter::append(std::string_view bytes)
{
    if (static_cast<std::size_t>(end_ - next_) >= bytes.size() && bytes.size() < through_) {
        std::memcpy(next_, bytes.data(), bytes.size());
        next_ += bytes.size();
        return true;
    }
    // What is buffered goes out first, to keep the order. With a capacity of 8 and 5 bytes held, 4
    // more do not fit: the 5 are written and the 4 start the buffer anew, while a piece of 8 or
    // more skips the copy.
    if (!flush()) return false;
    if (bytes.size() >= through_) return write_all(bytes.data(), bytes.size());
    std::memcpy(buffer_, bytes.data(), bytes.size());
    next_ = buffer_ + bytes.size();
    return true;
}

bool OutputWriter::flush()
{
    if (error_number_ != 0) return false;
    const auto size = static_cast<std::size_t>(next_ - buffer_);
    // Reset before the write, since a failing write_all() moves next_ to end_, and a later reset
    // would undo that.
    next_ = buffer_;
    return write_all(buffer_, size);
}

bool OutputWriter::write_all(const char* data, std::size_t size)
{
    if (error_number_ != 0) return false;
    const bool turns = size != 0 && turn_ != nullptr;
    if (turns) {
        if (!turn_->wait()) {
            next_ = end_;
            return false;
        }
        out_ = turn_->where(out_);
    }
    // Worked out before the loop, which advances `data` and counts `size` down to 0.
    const bool ends_line = size != 0 && data[size - 1] == '\n';
    while (size != 0) {
        const platform::Transfer put = platform::write(out_, data, size);
        if (put.error != 0) {
            error_number_ = put.error;
            next_ = end_;  // no room from now on: see room()
            if (turns) turn_->after_write(true);
            return false;
        }
        // A write may take only some of the bytes; the loop goes on with the rest.
        data += put.bytes;
        size -= put.bytes;
        wrote_ = true;
    }
    if (turns) turn_->after_write(ends_line);
    return true;
}

}  // namespace contlapse
