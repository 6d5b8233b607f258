// What the workers of a file filtered in parts take their parts from: one
// Part a worker, which takes the next part in turn and gives the bytes of
// the lines that begin in it. Parts are numbered from 0 in the order of
// the input; the outputs go out in that order. A file's parts are in
// file_part.h; tests put parts of their own in its place, to hold one part
// while another fails or ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "line_reader.h"
#include "record_filter.h"

namespace contlapse {

class Part : public ByteSource {
public:
    virtual ~Part() = default;

    // From now on the next part not yet taken: read() gives its lines' bytes,
    // 0 bytes after the last of them. False where no part is left: the
    // input's last has been taken.
    virtual bool take() noexcept = 0;

    // The number of the part taken.
    virtual std::uint64_t first() const noexcept = 0;

    // The number of the last part whose lines this one gave: first(), or
    // more where the last line ran on into parts that no other worker had
    // begun (they are this one's now, lines and turn). Known once read()
    // has given 0 bytes.
    virtual std::uint64_t last() const noexcept = 0;

    // Whether the part taken was given over to the worker whose last line
    // runs into it: it gave no bytes, and has no turn of its own.
    virtual bool given_over() const noexcept = 0;

    // Whether a read met the input's end: no later part holds anything.
    virtual bool met_end() const noexcept = 0;

    // The input the part is of, counted from 0 (parts of several inputs
    // are numbered on from one input's to the next's).
    virtual std::size_t input() const noexcept { return 0; }

    // Where the part ends its input (met its end, or a read failed): the
    // number of the next input's first part, whose output goes next, or
    // kNoInput where the input was the last.
    static constexpr std::uint64_t kNoInput = ~std::uint64_t{0};
    virtual std::uint64_t next_input() const noexcept { return kNoInput; }
};

class PartSource {
public:
    // A Part for one worker; its reads give nothing once `stop` is set.
    // Throws std::bad_alloc when its memory cannot be had.
    virtual std::unique_ptr<Part> part(const std::atomic<bool>& stop) = 0;

    // Input `input` has ended with `outcome` (that of the part that ended
    // it: done at its end, or its failed read), `wrote` saying whether any
    // of its records went out: called in the order of the inputs, on the
    // thread that wrote its last output, before any output of the next.
    // False where nothing more is to be written (its output failed).
    virtual bool ended(std::size_t /*input*/, const FilterOutcome& /*outcome*/, bool /*wrote*/) noexcept
    {
        return true;
    }

protected:
    ~PartSource() = default;
};

}  // namespace contlapse
