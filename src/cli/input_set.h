// Several inputs filtered at once, one whole input a worker, the outputs
// written in the order the inputs were given: byte for byte what running
// them one after another writes. A worker whose input's turn has not come
// does not wait for it: its output goes to a temporary file of its own,
// written out when the turn comes, so that the workers stay busy and the
// memory stays what a worker needs, whatever the inputs hold. Each input's
// messages go to standard error in its place, once its output is out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform.h"

namespace contlapse {

struct SetPlan {
    unsigned workers = 2;
    double reference_jd = 0;
    // Threads each input may use (one_input.h): 1 where the workers take
    // every processor.
    unsigned threads_each = 1;
    bool line_buffered = false;
    platform::Handle out{0};
    // Says one input's words for standard error (InputReport::said).
    std::function<void(const std::string& said)> say;
    // The command line that reads an input from a pipe in its place among
    // the others (contlapse -d 2012-11-13 a.log - c.log), for the words
    // about data this build does not read; nullptr: contlapse - ...
    const std::function<std::string(const char* path)>* through_pipe = nullptr;

    // Where a worker's output waits for its turn. Tests put a full disk in
    // its place.
    platform::OpenResult (*open_waiting_room)() noexcept = platform::open_temporary;
    // Called once as the run stops (a failed write, a temporary file that
    // failed, memory that ran out): on the thread that stops it, or, where
    // the output is then in the middle of a line, on the writer's once it
    // has written to the line's end; no write to the output is then under
    // way. The program reports the failure there and ends the process: a
    // worker reading a pipe that sends nothing would hold the run until it
    // does. Where it returns (nullptr: none), the workers are waited for.
    void (*stopped)(const struct SetOutcome& outcome) = nullptr;
    // Called before each worker is had, with its number (0 is the calling
    // thread's, which needs no thread of its own): where it throws
    // std::bad_alloc, or std::system_error for a later worker, that worker
    // and the later ones are not had, as where their buffer or thread
    // cannot be. None in the program; tests refuse workers with it.
    void (*before_worker)(unsigned worker) = nullptr;
};

struct SetOutcome {
    enum class Ends {
        done,          // every input read (some may have failed)
        write_failed,  // writing the output failed: error
        wait_failed,   // a temporary file could not be made or written: error
        out_of_memory, // a worker's memory could not be had
    } ends = Ends::done;
    platform::Error error = 0;
    // For out_of_memory: the input being read (paths[i]), nullptr where none.
    const char* path = nullptr;
    bool some_failed = false;  // an input that failed, said in its place
};

// Filters `paths[0]` to `paths[count - 1]` ("-" is standard input) to
// `plan.out` on up to `plan.workers` threads, the calling one among them.
// A worker takes the next input at most 2 x workers inputs past the one
// whose output is being written; so at most that many inputs' outputs
// wait on disk. A failed write stops every worker at once.
SetOutcome filter_inputs_in_turn(const char* const* paths, std::size_t count, const SetPlan& plan);

}  // namespace contlapse
