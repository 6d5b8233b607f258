// Running the program's own filter on text in memory.
#pragma once

#include <string>
#include <string_view>

#include "line_reader.h"
#include "output_writer.h"

namespace contlapse::test_support {

// A file descriptor of an anonymous in-memory file holding `contents`,
// positioned at its start. The caller closes it.
int memory_file(std::string_view contents);

// Everything from the start of `fd` to its end.
std::string read_whole(int fd);

// The output of filter_records for `input` read as a file, with reads and
// output buffers of the given sizes (small sizes exercise the boundaries).
std::string program_filter(std::string_view input, double reference_jd,
                           std::size_t output_capacity = OutputWriter::kDefaultCapacity,
                           std::size_t block_size = LineReader::kDefaultBlockSize);

}  // namespace contlapse::test_support
