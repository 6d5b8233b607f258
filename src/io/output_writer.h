// Output gathered in one buffer and written out in large blocks, with every
// write checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform.h"

namespace contlapse {

// What a writer that shares its output with others waits for before it
// writes (one output, several threads, each writing its part of it in
// turn): wait() returns once the writer's turn has come, or false when it
// never will. A turn that does not wait says where the write goes instead
// (a file that holds the output until its turn): where() is asked after
// each wait() that returned true.
class WriteTurn {
public:
    virtual bool wait() = 0;
    virtual platform::Handle where(platform::Handle given) noexcept { return given; }
    // After each write that wait() let through: whether the output may end
    // where it now stands (the write's last byte a line feed, or the write
    // failed, and nothing more is written).
    virtual void after_write(bool /*may_end*/) noexcept {}

    // A turn may keep what is gathered rather than wait (the parts of a
    // file, held in blocks until their turn). ready(): whether the turn
    // has come, so that flush() writes now; where not, flush() leaves the
    // bytes gathered. keep(): the buffer is full before the turn has come;
    // the turn takes it with its `size` bytes and gives another of the
    // writer's capacity to gather in, or nullptr where the bytes go out now
    // (wait() then says whether they can). A turn that keeps nothing waits.
    virtual bool ready() noexcept { return true; }
    virtual char* keep(char* /*buffer*/, std::size_t /*size*/) noexcept { return nullptr; }

protected:
    ~WriteTurn() = default;
};

class OutputWriter {
public:
    // Writes to `out`, which stays owned by the caller.
    explicit OutputWriter(platform::Handle out, std::size_t capacity = kDefaultCapacity);
    // The same, gathering in the caller's `buffer` of `capacity` bytes, which
    // must outlive the writer: for output that must not allocate.
    OutputWriter(platform::Handle out, char* buffer, std::size_t capacity) noexcept;

    // Filling the buffer in place: room(n) makes space for at least `n` more
    // bytes (0 < n <= capacity()), writing out the buffer first when it is
    // too full, and is false when that fails or an earlier write failed (a
    // failed writer has no room left). The caller then writes from next()
    // and hands the end of what it wrote to advance_to(). A loop that
    // writes many lines keeps next() in a register between the two, where
    // the stores of its bytes would otherwise make the compiler load it
    // again (a char store may change any object).
    bool room(std::size_t n)
    {
        // As numbers, the end of the room asked for against end_: one sum
        // and one compare (the sum of a pointer could not pass the end).
        return reinterpret_cast<std::uintptr_t>(next_) + n <= reinterpret_cast<std::uintptr_t>(end_) || make_room();
    }
    char* next() const noexcept { return next_; }
    void advance_to(char* p) noexcept { next_ = p; }

    // Appends bytes of any length; a piece larger than the buffer is written
    // through. False when a write fails.
    bool append(std::string_view bytes);

    // Writes out everything gathered so far (with a turn that keeps, once
    // its turn has come: see WriteTurn::ready). False when a write fails,
    // then and on every later call; error_number() says why.
    bool flush();

    // From now on gathers in `buffer` of capacity() bytes, the caller's, in
    // place of the one it had, which must hold nothing gathered.
    void gather_in(char* buffer) noexcept
    {
        buffer_ = next_ = buffer;
        end_ = buffer + capacity_;
    }
    char* buffer() const noexcept { return buffer_; }

    platform::Error error_number() const noexcept { return error_number_; }
    // Whether any byte has been written out (not only gathered), and how
    // many.
    bool wrote() const noexcept { return wrote_; }
    std::uint64_t written() const noexcept { return written_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // The bytes gathered and not yet written out.
    std::size_t gathered() const noexcept { return static_cast<std::size_t>(next_ - buffer_); }

    // A piece of at least through() bytes is written through, uncopied,
    // once what was gathered before it is written: capacity() unless set
    // lower, for a writer that gathers much while it waits for its turn,
    // and that would rather wait than copy a long line.
    std::size_t through() const noexcept { return through_; }
    void write_through_from(std::size_t size) noexcept { through_ = size < capacity() ? size : capacity(); }

    // Whether the writer's user should flush after every line, as a
    // terminal's reader expects: set by the owner, not acted on here.
    void set_line_buffered(bool on) noexcept { line_buffered_ = on; }
    bool line_buffered() const noexcept { return line_buffered_; }

    // Before every write from now on, `turn` waits (nullptr: none). A writer
    // whose turn does not come fails as a failed write does, with no
    // error_number().
    void take_turns(WriteTurn* turn) noexcept { turn_ = turn; }

    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;

private:
    // The calls to the system, once a buffer's worth: kept out of the loops
    // that fill the buffer, which would give them registers they need. Not
    // inlined even where a loop inlines all it calls (flatten, the AVX2
    // loop): measured, the loops cost a little less without them.
    [[gnu::cold, gnu::noinline]] bool write_all(const char* data, std::size_t size);
    // Room once the buffer is too full: a new buffer from a turn that keeps
    // this one, or the buffer written out.
    [[gnu::cold, gnu::noinline]] bool make_room();
    // Whether a piece of `size` bytes goes straight out rather than through
    // the buffer.
    bool goes_through(std::size_t size) noexcept { return size >= through_ && (turn_ == nullptr || turn_->ready()); }

    platform::Handle out_;
    std::size_t capacity_;
    std::size_t through_;
    std::unique_ptr<char[]> owned_;  // the buffer, unless the caller gave one
    char* buffer_;
    char* next_;  // where the next byte goes: buffer_ up to end_
    char* end_;   // buffer_ + capacity(); next_ is set to it when a write fails
    platform::Error error_number_ = 0;
    bool line_buffered_ = false;
    bool wrote_ = false;
    std::uint64_t written_ = 0;
    bool refused_ = false;  // the turn never came: no write from now on
    WriteTurn* turn_ = nullptr;
};

}  // namespace contlapse
