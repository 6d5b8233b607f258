// LineReader: the buffer's bookkeeping for runs of whole lines and long
// lines in pieces; see line_reader.h.
#include "line_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "byte_search.h"

namespace contlapse {

namespace {

// The last line feed in [p, end), or nullptr. On x86-64 with glibc, its
// memrchr, which uses AVX2 where the machine has it (this unit is compiled
// for SSE2 alone): a line of megabytes read in blocks holds no line feed,
// and each block of it is searched to its start. Elsewhere the steps of
// byte_search.h, which cost less than glibc's memrchr on 32-bit ARM.
const char* last_line_feed(const char* p, const char* end) noexcept
{
#if defined(__x86_64__) && defined(__GLIBC__) && defined(_GNU_SOURCE)
    return static_cast<const char*>(::memrchr(p, '\n', static_cast<std::size_t>(end - p)));
#else
    return find_last(p, end, '\n');
#endif
}

}  // namespace

// At least four bytes: room for the byte after a CR held back from a partial
// line, and for a few of a partial line's first bytes.
LineReader::LineReader(platform::Handle in, std::size_t block_size, std::size_t largest_buffer)
    : in_(in),
      block_size_(block_size),
      largest_buffer_(largest_buffer),
      first_size_(std::max<std::size_t>(block_size, 4) + kReadablePast),
      buffer_size_(first_size_),
      room_(first_size_ - kReadablePast),
      buffer_(static_cast<char*>(std::malloc(buffer_size_)))
{
    if (!buffer_) throw std::bad_alloc();
}

void LineReader::read_from(ByteSource& source) noexcept
{
    source_ = &source;
    restart_line(false);
    at_eof_ = false;
    grow_ = false;
    error_number_ = 0;
}

LineReader::Status LineReader::next(PaddedLines& lines)
{
    for (;;) {
        // Whole lines end at the last line feed read; only bytes not yet
        // searched can hold one.
        const char* base = buffer_.get();
        if (const char* last = last_line_feed(base + scanned_, base + end_)) {
            lines.text = std::string_view(base + begin_, static_cast<std::size_t>(last + 1 - (base + begin_)));
            begin_ = static_cast<std::size_t>(last + 1 - base);
            scanned_ = end_;
            return Status::complete;
        }
        scanned_ = end_;
        // What is left is one unfinished line.
        if (at_eof_) {
            if (begin_ == end_) return Status::end;
            lines.text = std::string_view(base + begin_, end_ - begin_);
            buffer_.get()[end_] = '\n';  // the line feed that PaddedLines promises
            begin_ = scanned_ = end_;
            return Status::complete;
        }
        // The unfinished line to the front, and more input behind it.
        if (begin_ != 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            scanned_ = end_;
            begin_ = 0;
            // Lines were handed out, so a line the room grew for is done.
            // Where what is left fits one block, the room goes back to one
            // block (the next long line is judged on its first bytes at the
            // lengths of a buffer never grown), and a buffer grown past
            // kKeptBlocks blocks goes back to its first size: memory stays
            // flat, and the next long line is moved to the front from one
            // block, not from the whole grown buffer.
            if (end_ <= first_size_ - kReadablePast) back_to_first_room();
        }
        if (capacity() - end_ < block_size_ / 2 + 1) {
            if (!grow_) {
                lines.text = unfinished_bytes();
                return Status::partial;
            }
            grow_ = false;
            // Twice the room, tested before it is computed: on a 32-bit
            // system the sum wraps past 2 GiB of line, to a size smaller
            // than the line it must hold.
            if (capacity() > (largest_buffer_ - kReadablePast) / 2) {
                error_number_ = platform::out_of_memory();
                return Status::error;
            }
            // A large block grows in place or has its pages moved: no copy
            // of the line so far at each doubling. A buffer kept from an
            // earlier long line may have the room already.
            const std::size_t room = capacity() * 2;
            if (buffer_size_ < room + kReadablePast && !resize(room + kReadablePast)) {
                error_number_ = platform::out_of_memory();
                return Status::error;
            }
            room_ = room;
        }
        if (!read_more()) return Status::error;
    }
}

std::string_view LineReader::unfinished_bytes() noexcept
{
    held_cr_ = end_ != begin_ && buffer_.get()[end_ - 1] == '\r';
    return std::string_view(buffer_.get() + begin_, end_ - begin_ - (held_cr_ ? 1 : 0));
}

bool LineReader::skip_rest()
{
    for (;;) {
        restart_line(false);
        if (!read_more()) return false;
        if (at_eof_) return true;
        const std::size_t stop = first_line_feed();
        if (stop != kNone) {
            begin_ = scanned_ = stop + 1;
            return true;
        }
    }
}

void LineReader::restart_line(bool keep_cr) noexcept
{
    // What the buffer held is given out: a buffer grown past kKeptBlocks
    // blocks to judge the line streams the rest of it at its first size.
    back_to_first_room();
    begin_ = scanned_ = end_ = 0;
    if (keep_cr) buffer_.get()[end_++] = '\r';
    held_cr_ = false;
}

void LineReader::back_to_first_room() noexcept
{
    room_ = first_size_ - kReadablePast;
    if (buffer_size_ > kept_size()) resize(first_size_);
}

std::size_t LineReader::first_line_feed() const noexcept
{
    const void* lf = std::memchr(buffer_.get(), '\n', end_);
    return lf == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get());
}

LineReader::Status LineReader::next_piece(std::string_view& piece)
{
    // All that is left of what was read is a CR held back, if any.
    restart_line(held_cr_);
    if (!read_more()) return Status::error;
    if (at_eof_) {  // no line feed: a CR at the end stays part of the line
        piece = std::string_view(buffer_.get(), end_);
        begin_ = scanned_ = end_;
        return Status::complete;
    }
    const std::size_t stop = first_line_feed();
    if (stop == kNone) {
        piece = unfinished_bytes();
        begin_ = scanned_ = end_;
        return Status::partial;
    }
    std::size_t length = stop;
    if (length != 0 && buffer_.get()[length - 1] == '\r') --length;
    piece = std::string_view(buffer_.get(), length);
    begin_ = scanned_ = stop + 1;
    return Status::complete;
}

bool LineReader::resize(std::size_t size) noexcept
{
    // The C library may keep the block where it is or move it; either way
    // the bytes stay, and on failure the old block stays as it was.
    char* resized = static_cast<char*>(std::realloc(buffer_.get(), size));
    if (resized == nullptr) return false;
    static_cast<void>(buffer_.release());
    buffer_.reset(resized);
    buffer_size_ = size;
    return true;
}

bool LineReader::read_more()
{
    // A failed flush ends the reading here, before the wait: the owner of
    // `drain_` finds the write failed, now rather than once more input
    // comes (a followed log on a full disk would run on without a word).
    // A source (a decompressor read ahead) tells for itself: what it made
    // may be held back from a handle that has bytes ready.
    if (drain_ != nullptr && (source_ != nullptr ? source_->would_wait() : !platform::input_ready(in_)) &&
        !drain_->flush()) {
        error_number_ = drain_->error_number();
        return false;
    }
    // A block at a time, also into a grown buffer: what follows a long line
    // is then at most a block, which is all that moves to the front.
    char* const into = buffer_.get() + end_;
    const std::size_t size = std::min(capacity() - end_, block_size_);
    const platform::Transfer got = source_ != nullptr ? source_->read(into, size) : platform::read(in_, into, size);
    if (got.error != 0) {
        error_number_ = got.error;
        return false;
    }
    end_ += got.bytes;
    at_eof_ = got.bytes == 0;
    // Searches read past the last byte read: never bytes left unwritten.
    std::memset(buffer_.get() + end_, 0, kReadablePast);
    return true;
}

}  // namespace contlapse
