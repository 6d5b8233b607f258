// One input named on the command line, filtered to the output: opened
// ("-" is standard input), told text or compressed by its first bytes,
// filtered on the threads it may use, and what came of it put in words for
// standard error. The command line (contlapse.cpp) and the inputs taken in
// turn (input_set.h) both run their inputs through it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "output_writer.h"
#include "platform.h"
#include "record_filter.h"

namespace contlapse {

struct InputPlan {
    double reference_jd = 0;
    // Threads the input may use: where more than one, a regular text file
    // is filtered in parts and compressed data made on a thread of its own.
    unsigned threads = 1;
    // Each record written at once, for someone watching a terminal.
    bool line_buffered = false;
    // Where the output goes, and what each write waits for first (nullptr:
    // none), which may send it elsewhere (output_writer.h). A file in parts
    // writes straight to `out`: only with no turn.
    platform::Handle out{0};
    WriteTurn* turn = nullptr;
    // Threads that other workers have left (a set's): compressed data of a
    // regular file read on one thread go on ahead on one of them, where
    // there is one (read_ahead.h). nullptr: none.
    std::atomic<int>* spare_threads = nullptr;
    // The command line that reads an input from a pipe in its place among
    // the others (contlapse -d 2012-11-13 a.log - c.log), for the words
    // about data this build does not read; nullptr: contlapse - ...
    const std::function<std::string(const char* path)>* through_pipe = nullptr;
};

// What came of one input.
struct InputReport {
    enum class Ends {
        done,          // read to its end
        failed,        // not opened, not read to its end, or data not read
        write_failed,  // the output failed: nothing more is to be written
    } ends = Ends::done;
    platform::Error write_error = 0;  // for write_failed (0 where a turn refused)
    // What to say on standard error once the input's output is out, each
    // line ending in a line feed: a failure, or a warning.
    std::string said;
};

// Whether the input `path` is standard input: "-", as for every filter (a
// file of that name is ./-).
inline bool is_standard_input(const char* path) noexcept
{
    return std::string_view(path) == "-";
}

// `word` as a shell reads it back, for a command line shown in a message:
// as it is where it holds nothing the shell would take apart, else in
// single quotes.
std::string shell_word(std::string_view word);

// Filters the input `path` ("-": standard input) as `plan` says.
InputReport filter_one_input(const char* path, const InputPlan& plan);

// What came of filtering the input `path`: `outcome`, with `first_bytes`,
// the opening of its first line (for the warning of a stamp with the year
// in full, where no record came out), and `fault`, what its decompressor
// found at fault where it did.
InputReport report_of(const char* path, const FilterOutcome& outcome, std::string_view first_bytes,
                      std::string_view fault);

}  // namespace contlapse
