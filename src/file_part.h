// One part of a regular file as the bytes of the lines that begin in it, read
// with positioned reads, so that several threads read parts of one file at
// once. A line begins in the part when its first byte lies in it: the bytes
// before the first line feed of the part (counted from the byte before it)
// end a line of the part before, and the part's last line runs on past its
// end to its line feed, however far that lies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "line_reader.h"
#include "platform.h"

namespace contlapse {

class FilePart final : public ByteSource {
public:
    // Parts of `file`; every read gives nothing once `stop` is set.
    FilePart(platform::Handle file, const std::atomic<bool>& stop) noexcept : file_(file), stop_(stop) {}

    // From now on the part of `size` bytes (at least 1) from `begin`.
    void start(std::uint64_t begin, std::uint64_t size) noexcept;

    // The next bytes of the part's lines: 0 bytes after the last line feed
    // of its last line, at the file's end, or once stopped.
    platform::Transfer read(char* buffer, std::size_t size) noexcept override;

    // Whether a read met the file's end: no later part holds anything,
    // also where the file has grown since.
    bool met_end() const noexcept { return met_end_; }

private:
    // Looking for the line feed that ends the line before; in the part;
    // past its end, in its last line; done.
    enum class Stage { seek, inside, past, done };

    platform::Transfer seek(char* buffer, std::size_t size) noexcept;
    // The end of the file, as a read of 0 bytes says it.
    platform::Transfer end() noexcept;

    platform::Handle file_;
    const std::atomic<bool>& stop_;
    Stage stage_ = Stage::done;
    std::uint64_t at_ = 0;      // the file offset read next
    std::uint64_t limit_ = 0;   // the part's end
    bool first_seek_ = false;  // the next read is the first of its stage
    bool first_past_ = false;
    bool met_end_ = false;
};

}  // namespace contlapse
