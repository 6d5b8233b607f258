#include "output_writer.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace contlapse {

OutputWriter::OutputWriter(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity), buffer_(new char[capacity])
{
}

bool OutputWriter::append(std::string_view bytes)
{
    if (capacity_ - used_ >= bytes.size()) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return true;
    }
    if (!flush()) return false;
    if (bytes.size() >= capacity_) return write_all(bytes.data(), bytes.size());
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return true;
}

bool OutputWriter::flush()
{
    if (error_number_ != 0) return false;
    const std::size_t size = used_;
    used_ = 0;
    return write_all(buffer_.get(), size);
}

bool OutputWriter::write_all(const char* data, std::size_t size)
{
    if (error_number_ != 0) return false;
    while (size != 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a zero-byte write would make no progress
            error_number_ = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace contlapse
