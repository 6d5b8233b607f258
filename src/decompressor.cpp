// The compressed bytes of an input, and the decompressors this build has;
// see decompressor.h.
#include "decompressor.h"

#include <algorithm>
#include <cstring>

namespace contlapse {

// The bytes of `first` were already taken from the handle, so they fill the buffer ahead of
// whatever want() reads later.
CompressedBytes::CompressedBytes(platform::Handle in, std::string_view first)
    : in_(in), buffer_(new unsigned char[kBlockSize])
{
    end_ = std::min(first.size(), kBlockSize);
    std::memcpy(buffer_.get(), first.data(), end_);
}

// False means a failed read only: at the input's end it returns true with fewer than `n` bytes, so
// callers check size() or at_end() afterwards.
bool CompressedBytes::want(std::size_t n)
{
    // Without this bound a full buffer would ask for 0 bytes, and that answer would pass for the
    // end of the input.
    n = std::min(n, kBlockSize);
    while (size() < n && !at_eof_) {
        if (begin_ != 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, size());
            end_ -= begin_;
            begin_ = 0;
        }
        const platform::Transfer got =
            platform::read(in_, reinterpret_cast<char*>(buffer_.get() + end_), kBlockSize - end_);
        if (got.error != 0) {
            error_ = got.error;
            return false;
        }
        end_ += got.bytes;
        at_eof_ = got.bytes == 0;
    }
    return true;
}

// Zero padding up to the end counts as the end. Once padding is skipped the two bytes are not
// looked for again, so 00 00 1f 8b gives other_bytes, as does a lone 1f.
CompressedBytes::Next CompressedBytes::next_member(unsigned char first, unsigned char second)
{
    if (!want(2)) return Next::read_error;
    if (at_end()) return Next::end;
    if (size() >= 2 && data()[0] == first && data()[1] == second) return Next::member;
    for (;;) {
        if (std::any_of(data(), data() + size(), [](unsigned char byte) { return byte != 0; })) {
            return Next::other_bytes;
        }
        // Emptying the buffer makes want(1) read on, so padding may span many blocks.
        take(size());
        if (!want(1)) return Next::read_error;
        if (at_end()) return Next::end;
    }
}

std::unique_ptr<Decompressor> make_decompressor(InputFormat format, platform::Handle in, std::string_view first,
                                                std::string_view name)
{
    switch (format) {
    case InputFormat::gzip:
        return make_gzip_decompressor(in, first, name);
    case InputFormat::zstd:
        return make_zstd_decompressor(in, first, name);
    default:
        // Callers must be ready for null.
        return nullptr;
    }
}

std::string decompressor_library(InputFormat format)
{
    switch (format) {
    case InputFormat::gzip:
        return gzip_library();
    case InputFormat::zstd:
        return zstd_library();
    default:
        return {};
    }
}

}  // namespace contlapse
