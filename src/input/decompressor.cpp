// The compressed bytes of an input, and the decompressors this build has;
// see decompressor.h.
#include "decompressor.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace contlapse {

// Takes over the bytes already read from the input as the start of its buffer. Anything but a
// regular file, such as a pipe, counts as followed.
CompressedBytes::CompressedBytes(platform::Handle in, std::string_view first)
    : in_(in), buffer_(new unsigned char[kBlockSize]), follows_(!platform::is_regular_file(in))
{
    // Only kBlockSize bytes fit, so a caller must not hand over more than that in first.
    end_ = std::min(first.size(), kBlockSize);
    std::memcpy(buffer_.get(), first.data(), end_);
    arrived_ = end_;
}

CompressedBytes::~CompressedBytes()
{
    // Only the wake made here is closed; the input's handle is left open.
    if (wake_) platform::close(*wake_);
}

void CompressedBytes::make_stoppable() noexcept
{
    // A regular file gets no wake, so want() reads it without waiting first. A second call keeps
    // the wake already made.
    if (follows_ && !wake_) wake_ = platform::make_wake();
}

// Reads until n bytes are held or the input ends. The end also gives true, with fewer than n
// bytes, so callers must test at_end() or size() afterwards; false means error_ is set.
bool CompressedBytes::want(std::size_t n)
{
    // Without the cap a larger n could never be met: the full buffer would leave a read of zero
    // bytes, which would pass for the end.
    n = std::min(n, kBlockSize);
    while (size() < n && !at_eof_) {
        // Moves the unread bytes to the front to make room: with begin_ 10 and end_ 13, three
        // bytes move and end_ becomes 3. Pointers from an earlier data() no longer hold after
        // this.
        if (begin_ != 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, size());
            end_ -= begin_;
            begin_ = 0;
        }
        // A followed input read ahead: the wait for its bytes is one that
        // the reading's end can cut short (the writer may send nothing
        // more for hours).
        if (wake_ && !platform::wait_for_input(in_, *wake_)) {
            error_ = kStopped;
            return false;
        }
        const platform::Transfer got =
            platform::read(in_, reinterpret_cast<char*>(buffer_.get() + end_), kBlockSize - end_);
        if (got.error != 0) {
            error_ = got.error;
            return false;
        }
        end_ += got.bytes;
        arrived_ += got.bytes;
        at_eof_ = got.bytes == 0;
    }
    return true;
}

platform::Transfer Decompressor::read(char* buffer, std::size_t size) noexcept
{
    // A failure is final: each later read gives it again without calling decompress().
    if (failure_ != 0) return {0, failure_};
    std::size_t produced = 0;
    platform::Transfer got;
    try {
        got = decompress(buffer, size, produced);
    } catch (const std::bad_alloc&) {
        got = {0, platform::out_of_memory()};
    }
    // Kept before returning: if 500 bytes came out ahead of an error, this call gives {500, 0} and
    // the next {0, error}.
    failure_ = got.error;
    // The bytes before a failure first, the failure at the next read.
    return produced != 0 ? platform::Transfer{produced, 0} : got;
}

void Decompressor::make_stoppable() noexcept
{
    if (CompressedBytes* const input = compressed()) input->make_stoppable();
}

void Decompressor::stop_waiting() noexcept
{
    if (CompressedBytes* const input = compressed()) input->stop_waiting();
}

std::optional<platform::Transfer> Decompressor::after_member(CompressedBytes& input, const std::string& name)
{
    switch (input.next_member(0x1f, 0x8b)) {
    case CompressedBytes::Next::member:
        return std::nullopt;
    case CompressedBytes::Next::end:
        return platform::Transfer{0, 0};
    case CompressedBytes::Next::other_bytes:
        // Neither a member nor padding: maybe a log written after the
        // compressed one, whose records would be lost without a word.
        return fail(name + ": bytes after the last gzip member are not gzip data; they were not read");
    case CompressedBytes::Next::read_error:
        break;
    }
    return platform::Transfer{0, input.error()};
}

CompressedBytes::Next CompressedBytes::next_member(unsigned char first, unsigned char second)
{
    // One byte may be all that is left, hence the size check before the second byte is looked at.
    if (!want(2)) return Next::read_error;
    if (at_end()) return Next::end;
    if (size() >= 2 && data()[0] == first && data()[1] == second) return Next::member;
    for (;;) {
        // The two opening bytes are looked for only directly after a member. Once zeros come
        // first, any later non-zero byte gives other_bytes, even one that opens a member.
        if (std::any_of(data(), data() + size(), [](unsigned char byte) { return byte != 0; })) {
            return Next::other_bytes;
        }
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
    case InputFormat::xz:
        return make_xz_decompressor(in, first, name);
    case InputFormat::lzma:
        return make_lzma_decompressor(in, first, name);
    case InputFormat::bzip2:
        return make_bzip2_decompressor(in, first, name);
    case InputFormat::lz4:
        return make_lz4_decompressor(in, first, name);
    case InputFormat::text:
    case InputFormat::lz4_legacy:
        break;
    }
    // The same null comes from a maker whose library the build lacks, so callers must check for
    // it.
    return nullptr;
}

std::string decompressor_library(InputFormat format)
{
    switch (format) {
    case InputFormat::gzip:
        return gzip_library();
    case InputFormat::zstd:
        return zstd_library();
    case InputFormat::xz:
    case InputFormat::lzma:
        return xz_library();
    case InputFormat::bzip2:
        return bzip2_library();
    case InputFormat::lz4:
        return lz4_library();
    case InputFormat::text:
    case InputFormat::lz4_legacy:
        break;
    }
    return {};
}

}  // namespace contlapse
