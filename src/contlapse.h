// The filter: records of a log in, day offsets and the records out.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

#include "line_reader.h"
#include "output_writer.h"
#include "record_scan.h"

namespace contlapse {

// Turns record lines into output lines: the day offset from a reference
// Julian date, a blank, the line as read and a line feed.
class RecordFilter {
public:
    explicit RecordFilter(double reference_jd) noexcept : reference_jd_(reference_jd) {}

    // Appends the output line for `line` to `out` when `line` is a record,
    // and nothing otherwise. False when writing to `out` fails.
    bool filter_line(std::string_view line, OutputWriter& out);

    // The record's Julian date minus the reference Julian date.
    double day_offset(const RecordFields& record) noexcept;

private:
    double reference_jd_;
    // The last day seen: logs are in time order, so it changes rarely.
    int cached_year2_ = INT_MIN;
    int cached_month_ = 0;
    int cached_day_ = 0;
    double cached_jdn_ = 0;
};

struct FilterOutcome {
    enum class Status { done, read_error, write_error } status;
    int error_number;  // errno of the failure, 0 when done
};

// Runs every line read from `in_fd` through a RecordFilter into `out`, then
// flushes `out`. Stops at the first failed read or write; what was written
// before it stays written (the output is flushed after a failed read too).
// `block_size` is the size of each read.
FilterOutcome filter_records(int in_fd, OutputWriter& out, double reference_jd,
                             std::size_t block_size = LineReader::kDefaultBlockSize);

// The program: checks the arguments, filters the file they name to standard
// output, and returns the exit status (0 success, 1 input or output failed,
// 2 wrong arguments). Messages go to standard error.
int run(int argc, const char* const* argv);

}  // namespace contlapse
