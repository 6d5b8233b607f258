// The parts of a regular file, read with positioned reads, so that several
// threads read one file at once. A line belongs to the part its first byte
// lies in: the bytes before the first line feed of a part (counted from the
// byte before it) end a line of the part before, and a part's last line
// runs on past its end to its line feed, however far that lies.
//
// A line longer than a part would be read twice: by the worker whose part
// it begins in, and by the workers of the parts it runs through, each
// looking for the line feed where its own lines begin. Instead a part is
// handed on whole where it can be:
// - a worker whose last line runs past its part's end takes the next part
//   as its own, lines and turn, when no worker has begun it;
// - a worker whose part's first 4 KiB hold no line feed gives the part
//   over to the worker whose line runs into it, and takes the next one,
//   unless that worker has already found the part begun.
// Each byte of a line up to 1 GiB long is then read once (up to 1024 parts
// wait to be taken on at a time; past them a worker keeps its part).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "part_source.h"
#include "platform.h"

namespace contlapse {

class FilePart;

// Which worker reads which part of a file: the parts taken in order, and
// those given over or run into. Shared by the workers, under a lock, which
// they take a few times a part.
class FileParts final : public PartSource {
public:
    // Parts of `part_size` bytes (at least 1) of `file`, for up to `workers`
    // workers: as many as it takes to meet the file's end, or `count`, the
    // last of which then runs on to the file's end. Throws std::bad_alloc
    // when its memory cannot be had.
    static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
    FileParts(platform::Handle file, std::uint64_t part_size, unsigned workers, std::uint64_t count = kUnbounded);

    std::unique_ptr<Part> part(const std::atomic<bool>& stop) override;

    // The parts of `part_size` bytes of a file of `size` bytes: at least
    // one, which an empty file's end is met in.
    static constexpr std::uint64_t count_for(std::uint64_t size, std::uint64_t part_size) noexcept
    {
        return size == 0 ? 1 : size / part_size + (size % part_size != 0 ? 1 : 0);
    }

    // The next part no worker has, or none once all `count` are taken; its
    // taker decides, after its first read, whether to keep it.
    std::optional<std::uint64_t> take_if_any() noexcept;

private:
    friend class FilePart;


    // The taker of `index` after its first read: false when it keeps the
    // part; true when the part is given over (`no_line_feed`, and no
    // worker has run into it yet), to the worker whose line runs into it.
    bool decide(std::uint64_t index, bool no_line_feed) noexcept;
    // A worker whose lines run into part `index`, the part after its last:
    // true when the part is its own now (no worker had it, or it was given
    // over); false when another worker has it, which then keeps it.
    bool claim(std::uint64_t index) noexcept;

    enum class State { deciding, run_into, given_over };
    struct Taken {
        std::uint64_t index;
        State state;
    };
    // The entry of part `index`, or end().
    std::vector<Taken>::iterator find(std::uint64_t index) noexcept;

    platform::Handle file_;
    std::uint64_t part_size_;
    std::uint64_t count_;
    std::mutex mutex_;
    std::uint64_t next_ = 0;  // the first part no worker has had
    // The parts being decided (at most one a worker) and those given over
    // and not yet claimed (at most kMostGivenOver): room for all of them is
    // had at the start, so that nothing allocates under the lock. Where it
    // is full, a worker keeps its part and looks for its first line itself.
    std::vector<Taken> taken_;
    std::size_t given_over_ = 0;
    static constexpr std::size_t kMostGivenOver = 1024;
};

// One worker's view of the parts: the part it has taken, and those its last
// line ran into.
class FilePart final : public Part {
public:
    // Parts of `parts`; every read gives nothing once `stop` is set.
    FilePart(FileParts& parts, const std::atomic<bool>& stop) noexcept
        : parts_(&parts), stop_(stop), file_(platform::handle_for_one_thread(parts.file_))
    {
    }
    // Of no file's parts until take(parts, index).
    explicit FilePart(const std::atomic<bool>& stop) noexcept : parts_(nullptr), stop_(stop), file_{0} {}
    ~FilePart() override;
    FilePart(const FilePart&) = delete;
    FilePart& operator=(const FilePart&) = delete;

    bool take() noexcept override;
    // From now on part `index` of `parts`, taken from it (take_if_any).
    void take(FileParts& parts, std::uint64_t index) noexcept;
    platform::Transfer read(char* buffer, std::size_t size) noexcept override;
    std::uint64_t first() const noexcept override { return first_; }
    std::uint64_t last() const noexcept override { return last_; }
    bool given_over() const noexcept override { return given_over_; }
    bool met_end() const noexcept override { return met_end_; }

private:
    // Looking for the line feed that ends the line before; in the part;
    // past its end, in its last line, where the next part is another's;
    // done.
    enum class Stage { seek, inside, past, done };

    platform::Transfer seek(char* buffer, std::size_t size) noexcept;
    // The next part becomes this one's where no other worker has it (or it
    // was given over): true, and its end is the next part's.
    bool take_on_next() noexcept;
    // The taker's decision on its part, made once, after its first read:
    // true where the part is given over.
    bool decide(bool no_line_feed) noexcept;
    // The end of the file, as a read of 0 bytes says it.
    platform::Transfer end() noexcept;

    // The end of the part's last part: the file's end for the last of a
    // file's counted parts.
    std::uint64_t limit_of(std::uint64_t index) const noexcept;

    FileParts* parts_;
    const std::atomic<bool>& stop_;
    platform::Handle file_;  // this worker's own where the system wants one
    Stage stage_ = Stage::done;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    std::uint64_t at_ = 0;      // the file offset read next
    std::uint64_t limit_ = 0;   // the end of the last part
    // The next read is the first of its stage, kept short: in the seek, it
    // decides whether the part is given over; past the end, the line's
    // rest is most often a few dozen bytes (file_part.cpp).
    bool first_read_ = false;
    bool deciding_ = false;     // the part's taker has not decided yet
    bool given_over_ = false;
    bool met_end_ = false;
};

}  // namespace contlapse
