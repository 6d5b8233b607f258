// Running the program's own filter on text in memory.
#pragma once

#include <random>
#include <string>
#include <string_view>

#include "record_filter.h"
#include "line_reader.h"
#include "output_writer.h"
#include "parallel_filter.h"
#include "platform.h"

namespace contlapse::test_support {

// A file of the test's own, holding `contents` and open for reading and
// writing at its start; closed and gone when destroyed. In memory where the
// system allows, else a temporary file.
class TempFile {
public:
    explicit TempFile(std::string_view contents = {});
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    platform::Handle handle() const noexcept { return handle_; }

    // Everything from the start of the file to its end.
    std::string contents() const;

private:
    platform::Handle handle_;
};

// filter_records on the lines read from `in` in blocks of `block_size`,
// each output line ending in a line feed.
FilterOutcome filter_handle(platform::Handle in, OutputWriter& out, double reference_jd,
                            std::size_t block_size = LineReader::kDefaultBlockSize,
                            Search search = Search::widest);

// The bytes of `reader`'s buffer as it stands: what the tests of its growth
// and of its giving memory back weigh. The program has no use for the
// figure, so LineReader does not offer it; this reads its private member,
// which an explicit instantiation may name (access is not checked there).
std::size_t buffer_size(const LineReader& reader) noexcept;

// The output of filter_records for `input` read as a file, with reads and
// output buffers of the given sizes (small sizes exercise the boundaries),
// searching with the instructions asked for.
std::string program_filter(std::string_view input, double reference_jd,
                           std::size_t output_capacity = OutputWriter::kDefaultCapacity,
                           std::size_t block_size = LineReader::kDefaultBlockSize,
                           Search search = Search::widest);

// The output of filter_file_in_parts for `input` read as a file with
// `plan`; the outcome in `outcome` where it is wanted (otherwise anything
// but done throws).
std::string parts_filter(std::string_view input, double reference_jd, const PartsPlan& plan,
                         FilterOutcome* outcome = nullptr);

// Logs made of lines that records, non-records and the costly cases are
// made of, now and then a line of many parts (a record or not), with LF or
// CRLF endings, and a last line with or without its line feed.
std::string random_log(std::mt19937& rng, std::size_t lines);

// Both ways of searching, for tests that run each.
inline constexpr Search kSearches[] = {Search::widest, Search::baseline};

}  // namespace contlapse::test_support
