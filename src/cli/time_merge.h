// The outputs of several inputs merged into one in time order: each input's
// output lines (an offset, a blank, the record) come as that input alone
// writes them, and the merge writes next, of the first line of each, the
// one of least offset, of the first input among equal ones. Byte for byte
// what `sort -m -s -g -k1,1` writes over the same outputs: a line with no
// line feed at the end of an input gets one; the offsets are compared as
// the numbers they write, exactly. A line is chosen by its offset alone and
// then copied out as it comes, so no line needs to be held whole, however
// long it is: the memory is that of each input's buffers (below).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "output_writer.h"
#include "platform.h"

namespace contlapse {

// -1, 0 or 1 as the number that `a` opens with is less than, equal to or
// greater than `b`'s: an optional '-', digits, and optionally '.' and more
// digits, as an offset is written. Text that opens with no number is less
// than any number, and equal to other such text.
int compare_offsets(std::string_view a, std::string_view b) noexcept;

struct MergeOutcome {
    enum class Ends {
        done,          // every input read to its end
        write_failed,  // writing the output failed: error
    } ends = Ends::done;
    platform::Error error = 0;
};

// Merges what `inputs[0]` to `inputs[count - 1]` hold to their ends into
// `out`. `ended(i, error)` is called as soon as the merge has written all
// of input i, before anything is read past it: with the error of a read
// that failed on it (the merge goes on without it), else 0.
//
// Each input is read on a thread of its own (or by the merge, where no
// thread can be had), into kMergeChunks buffers of `buffer_size` bytes
// (tests make them small), where its line feeds and offsets are found
// beside the merge: an offset longer than half a buffer is compared by its
// start. Where a write fails, `write_failed` (nullptr: none) is called at
// once, before the readers are stopped and waited for: one may be waiting
// for an input that sends nothing more.
inline constexpr std::size_t kMergeBufferSize = std::size_t{1} << 18;
inline constexpr std::size_t kMergeChunks = 3;
MergeOutcome merge_in_time_order(const platform::Handle* inputs, std::size_t count, OutputWriter& out,
                                 const std::function<void(std::size_t input, platform::Error error)>& ended,
                                 std::size_t buffer_size = kMergeBufferSize,
                                 void (*write_failed)(platform::Error error) = nullptr);

}  // namespace contlapse
