// Several regular text files, one after another, read in parts by every
// worker at once, as one file is: the parts are numbered on from one
// file's to the next's, so that the workers go on to the next file's
// parts while the last of a file's are read, and the outputs go out in
// order, each file's words for standard error after its output. A read
// that fails ends its file's output there, not the run's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform.h"

namespace contlapse {

struct FilesPlan {
    unsigned workers = 2;
    double reference_jd = 0;
    bool line_buffered = false;
    platform::Handle out{0};
    // Says one file's words for standard error (InputReport::said).
    std::function<void(const std::string& said)> say;
    // The command line that reads an input from a pipe in its place among
    // the others (contlapse -d 2012-11-13 a.log - c.log), for the words
    // about data this build does not read; nullptr: contlapse - ...
    const std::function<std::string(const char* path)>* through_pipe = nullptr;

    // Parts of this size (parallel_filter.h); tests make them small.
    std::uint64_t part_size = std::uint64_t{1} << 20;
};

struct FilesOutcome {
    enum class Ends {
        done,           // every file read (some may have failed)
        write_failed,   // writing the output failed: error
        out_of_memory,  // the memory for reading the file `path` could not be had
        not_begun,      // not even one worker could be had: nothing was read
    } ends = Ends::done;
    platform::Error error = 0;
    const char* path = nullptr;
    bool some_failed = false;  // a file that failed, said in its place
};

// Filters `paths[0]` to `paths[count - 1]`, regular text files (a file
// found to be anything else as it is opened, or that cannot be opened, is
// read alone, or said, in its turn), on up to `plan.workers` threads.
// Each is opened as the workers reach it, and all stay open until the end.
FilesOutcome filter_files_in_parts(const char* const* paths, std::size_t count, const FilesPlan& plan);

}  // namespace contlapse
