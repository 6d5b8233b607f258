// The record filter on several threads at once, for a regular file: each
// worker takes the next part of the file, reads it itself and filters the
// lines that begin in it, and the outputs go out in the order of the parts,
// so that the output is byte for byte what one thread writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "line_reader.h"
#include "part_source.h"
#include "platform.h"
#include "record_filter.h"

namespace contlapse {

struct PartsPlan {
    unsigned workers = 2;
    // Parts this large, each read in blocks of block_size: measured, 1 MiB
    // parts read 128 KiB at a time leave each block in the processor's
    // cache until it is filtered, and keep the workers' turns short.
    std::uint64_t part_size = std::uint64_t{1} << 20;
    std::size_t block_size = LineReader::kDefaultBlockSize;
    // Output is gathered in blocks of this size: a part whose turn has not
    // come when a block fills keeps it and gathers on in another, so that
    // its worker goes on without waiting for the parts before it. A worker
    // brings blocks_each blocks to those the workers share: room for the
    // output of a few parts each, where every line is a record; 2.5 MiB.
    std::size_t output_capacity = std::size_t{1} << 18;
    Search search = Search::widest;
    unsigned blocks_each = 10;
    // Called before each worker is had, with its number (0 is the calling
    // thread's): where it throws std::bad_alloc or std::system_error, that
    // worker and the later ones are not had, as where their memory or
    // thread cannot be. None in the program; tests refuse workers with it.
    void (*before_worker)(unsigned worker) = nullptr;
};

// Filters the parts of `parts` into `out` with up to `plan.workers` threads
// (the calling one among them), each output line ending in `line_ending`,
// and every record written at once when `line_buffered`. Each worker's
// memory and thread are had as one step, one worker after the other; a
// worker that cannot have either is not started, and leaves its parts to
// those that were. Where not even the first can be had, returns nothing,
// having read and written nothing.
//
// No worker waits for another's turn: a part done before its turn leaves
// its output in its blocks, written out by the worker that ends the part
// before it (ordered_commit.h). A worker waits only for the output, for
// its input, or for a free block (the parts before its own hold them all:
// at most workers x blocks_each x output_capacity bytes of output wait).
//
// The outcome is one thread's: done, with the output one thread writes; or
// the first failed write, which stops every worker; or the first failed
// read in the order of the input, with its error. Then the output is the
// records of the lines before that read, in order: a start of the whole
// output that ends at a line's end, holding every record whose line ends
// before the failing read (a read is at most a block, block_size bytes).
// One thread's reads do not fall where the workers' do, so after a failed
// read the two may have written different numbers of those records.
std::optional<FilterOutcome> filter_in_parts(PartSource& parts, platform::Handle out, double reference_jd,
                                             std::string_view line_ending, bool line_buffered,
                                             const PartsPlan& plan);

// filter_in_parts() on the parts of `plan.part_size` bytes of the regular
// file `in`.
std::optional<FilterOutcome> filter_file_in_parts(platform::Handle in, platform::Handle out, double reference_jd,
                                                  std::string_view line_ending, bool line_buffered,
                                                  const PartsPlan& plan);

}  // namespace contlapse
