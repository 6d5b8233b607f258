// The record filter on several threads at once, for a regular file: each
// worker takes the next part of the file, reads it itself and filters the
// lines that begin in it, and the outputs go out in the order of the parts,
// so that the output is byte for byte what one thread writes, with the same
// outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "line_reader.h"
#include "output_writer.h"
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
    // A worker's output is gathered here until its turn comes: room for a
    // part's output where every line is a record, so that a worker seldom
    // waits before its part is done.
    std::size_t output_capacity = std::size_t{5} << 19;
    Search search = Search::widest;
};

// Filters the regular file `in` into `out` with `plan.workers` threads (the
// calling one among them), each output line ending in `line_ending`, and
// every record written at once when `line_buffered`. The outcome is one
// thread's: at the first failed read, every line before it is written and
// nothing after it; at the first failed write, every worker stops.
// Workers that cannot be started leave their parts to the others.
FilterOutcome filter_file_in_parts(platform::Handle in, platform::Handle out, double reference_jd,
                                   std::string_view line_ending, bool line_buffered, const PartsPlan& plan);

}  // namespace contlapse
