// Lines of a file, pipe or terminal, read in large blocks into one reused
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "output_writer.h"
#include "padded_lines.h"
#include "platform.h"

namespace contlapse {

// Bytes from somewhere other than a handle's own reads: a part of a file
// read with positioned reads (file_part.h). read() is one read, as
// platform::read() is: 0 bytes at the end.
class ByteSource {
public:
    virtual platform::Transfer read(char* buffer, std::size_t size) noexcept = 0;

    // Whether the next read may wait for input to arrive (a pipe's writer
    // that has not written it yet): a reader that follows its input writes
    // out what it has gathered first. A source that cannot tell says it
    // may.
    virtual bool would_wait() noexcept { return true; }

    // For a source read on a thread of its own (read_ahead.h): makes its
    // waits for a writer endable by stop_waiting() from another thread.
    // Nothing where its reads never wait for one (a regular file), or where
    // the system offers no way.
    virtual void make_stoppable() noexcept {}

    // From another thread, after make_stoppable(): the read that waits for
    // input now, and every later one that would, fails at once instead.
    virtual void stop_waiting() noexcept {}

protected:
    ~ByteSource() = default;
};

class LineReader {
public:
    enum class Status { complete, partial, end, error };

    // Reads from `in`, which stays owned by the caller. Every byte read is
    // the lines': a byte order mark, at the start of the input or of any
    // other line, is the record filter's to pass over. The buffer, which
    // grows only on extend(), never grows past `largest_buffer` bytes: a
    // line that would need more ends the reading with the out-of-memory
    // error, as a failed allocation does.
    explicit LineReader(platform::Handle in, std::size_t block_size = kDefaultBlockSize,
                        std::size_t largest_buffer = kLargestBuffer);

    // From now on the input is `source`, read from its start, and the buffer
    // is empty. The handle is no longer read.
    void read_from(ByteSource& source) noexcept;

    // Before each read that would wait for input to arrive (the handle has
    // nothing ready, or the source says its read may wait), `out` writes
    // out what it has gathered: for input that comes as it is written (a
    // pipe, a terminal, a socket). A failed flush ends the reading as a failed
    // read does (Status::error, with `out`'s error), without the wait; the
    // failure stays in `out` for its owner.
    void flush_before_waiting(OutputWriter* out) noexcept { drain_ = out; }

    // The next whole lines of the input, one or more, each with its line
    // feed; only the input's last line may lack one. They stay valid until
    // the next call, and keep the promise of PaddedLines: kReadablePast
    // readable bytes follow them, the first a line feed when the last line
    // lacks one.
    //
    // Returns Status::end after the last line, and Status::error when a read
    // fails, with the reason in error_number().
    //
    // A line is not gathered whole when, moved to the front of the buffer
    // with no line feed read, it leaves less than half a block of room
    // behind it (with the default sizes: every line of 128 KiB or more, and
    // one of 64 KiB or more depending on where it starts in a block):
    // next() returns Status::partial with its first bytes in `lines` (only
    // those bytes, not whole lines, though readable bytes still follow
    // them), and the caller settles the line with skip_rest(), with
    // next_piece() until that returns Status::complete, or with extend(),
    // before it calls next() again.
    Status next(PaddedLines& lines);

    // Drops the rest of a partial line, through its line feed. False when a
    // read fails.
    bool skip_rest();

    // The next bytes of a partial line: Status::partial while more of the
    // line follows, Status::complete for its last bytes (without the line
    // ending: a line feed, or a carriage return and a line feed),
    // Status::error when a read fails. Memory stays the same whatever the
    // length of the line.
    Status next_piece(std::string_view& piece);

    // For a partial line whose first bytes do not decide it: the next call
    // of next() grows the buffer to hold more of it.
    void extend() noexcept { grow_ = true; }

    platform::Error error_number() const noexcept { return error_number_; }

    static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 17;
    // A buffer grown for a long line is kept while it holds at most this
    // many blocks (4 MiB with the default block): lines of white space
    // after a stamp, one after another, then grow it once, not each time
    // (giving it back and growing it again cost the system more, in fresh
    // pages, than the lines' reading). Larger, it goes back to its first
    // size once the line is done.
    static constexpr std::size_t kKeptBlocks = 32;
    // All that a size holds: on a 32-bit system, 4 GiB.
    static constexpr std::size_t kLargestBuffer = ~std::size_t{0};

private:
    // For the rest of a partial line: empties the buffer, keeping only a CR
    // held back from it when `keep_cr`.
    void restart_line(bool keep_cr) noexcept;
    // Once the line a room grew for is done: the room of one block, and the
    // buffer back to its first size where it grew past kept_size().
    void back_to_first_room() noexcept;
    // The offset of the first line feed read, or kNone.
    std::size_t first_line_feed() const noexcept;
    static constexpr std::size_t kNone = ~std::size_t{0};
    // Reads once behind end_, into the room left; sets at_eof_ at the end.
    // False, with error_number_, when the read fails.
    bool read_more();
    // The buffer at `size` bytes, its bytes kept as far as they fit; false,
    // with the buffer as it was, when the memory cannot be had.
    bool resize(std::size_t size) noexcept;
    // The buffer's bytes from begin_ on as a partial line or piece, but for a
    // last CR, which stays in the buffer until the next byte shows whether
    // it ends the line.
    std::string_view unfinished_bytes() noexcept;

    // The bytes the current line may take before it is handed out as a
    // partial line: a block at first, twice that after each extend(). The
    // buffer may be larger (kept from a long line before), but a line is
    // judged on its first bytes at the same lengths whatever the buffer
    // holds: a long line gathered whole would be searched, judged and
    // copied in full, several passes where its first bytes take one.
    std::size_t capacity() const noexcept { return room_; }

    std::size_t kept_size() const noexcept { return (first_size_ - kReadablePast) * kKeptBlocks + kReadablePast; }

    platform::Handle in_;
    ByteSource* source_ = nullptr;  // read instead of in_ when set
    std::size_t block_size_;
    std::size_t largest_buffer_;
    // Input bytes and, past capacity(), room for searches to read beyond the
    // last byte read (kReadablePast bytes); the buffer grows only on
    // extend(), and goes back to its first size (first_size_) once the line
    // it grew for is done and reading goes on (not after the input's last
    // line), where it grew past kept_size().
    //
    // begin_ <= scanned_ <= end_ <= capacity(). While a partial line is out,
    // the whole buffer is that line's and held_cr_ says whether its last
    // byte is a CR not yet given out.
    std::size_t first_size_;
    std::size_t buffer_size_;
    std::size_t room_;  // capacity(); room_ + kReadablePast <= buffer_size_
    // From the C library's allocator, so that growing it can move its pages
    // instead of copying its bytes (realloc).
    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<char, Free> buffer_;
    std::size_t begin_ = 0;      // first byte of the current line
    std::size_t end_ = 0;        // one past the last byte read
    std::size_t scanned_ = 0;    // no line feed in [begin_, scanned_)
    bool at_eof_ = false;
    bool grow_ = false;          // extend() was called
    bool held_cr_ = false;
    OutputWriter* drain_ = nullptr;
    platform::Error error_number_ = 0;
};

}  // namespace contlapse
