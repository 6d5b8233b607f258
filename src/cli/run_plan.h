// The plan of a run of the inputs named on the command line: where the
// inputs are cut into runs, and what a run of several inputs gets. Regular
// text files of more than one part, one after another, are read in parts
// by every thread (up to kMostFilesInParts at a time, each held open until
// the run ends); the inputs between such files are read at once, a whole
// input a worker (input_set.h), but for a pipe named again, by whatever
// name, which is read after the run that reads it first and finds its end,
// as one run a file finds it. Each run is planned just before it is read,
// so that a file is judged as it stands then; the plan decides only the
// speed, as each input is taken as it is found when it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform.h"

namespace contlapse {

// One run: the inputs paths[first] to paths[first + count - 1].
struct PlannedRun {
    std::size_t first = 0;
    std::size_t count = 0;
    // Files read in parts by every thread (files_in_parts.h), one after
    // another; else, for several inputs, a whole input a worker.
    bool in_parts = false;
    // For a run of several inputs: the workers that take them, and the
    // threads each input may use (one_input.h).
    unsigned workers = 1;
    unsigned threads_each = 1;
};

// The runs of `paths[0]` to `paths[count - 1]` on up to `threads` threads,
// one after the other.
class RunPlanner {
public:
    RunPlanner(const char* const* paths, std::size_t count, unsigned threads) noexcept;

    // The next run, or none after the last.
    std::optional<PlannedRun> next();

private:
    const char* const* paths_;
    std::size_t count_;
    unsigned threads_;
    std::size_t next_ = 0;  // the first input not yet planned
    // Whether paths_[next_] is read in parts: found before the inputs
    // before it are read, to know where their run ends.
    bool parts_ = false;
};

// The most files read in parts in one run.
inline constexpr std::size_t kMostFilesInParts = 64;

// Whether the input `path` is read in parts when it stands alone on
// `threads` threads: a regular text file of more than one part.
bool read_in_parts(const char* path, unsigned threads);

// The workers and threads each of a run of `inputs` inputs on `threads`
// threads, where the process may have `most_open_files` files open (none:
// no limit).
PlannedRun set_of(std::size_t inputs, unsigned threads, std::optional<std::uint64_t> most_open_files) noexcept;

}  // namespace contlapse
