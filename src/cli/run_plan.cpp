// The runs that the inputs are cut into; see run_plan.h.
#include "run_plan.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "input_format.h"
#include "input_start.h"
#include "one_input.h"
#include "parallel_filter.h"

namespace contlapse {

namespace {

// What the input `path` reads ("-": standard input as it is open), where
// it can be told; a named pipe is not opened.
std::optional<platform::FileIdentity> input_identity(const char* path) noexcept
{
    return is_standard_input(path) ? platform::file_identity(platform::standard_input())
                                   : platform::file_identity(path);
}

}  // namespace

bool read_in_parts(const char* path, unsigned threads)
{
    if (threads == 1 || is_standard_input(path)) return false;
    const std::optional<std::uint64_t> size = platform::regular_file_size(path);
    if (!size || *size <= PartsPlan{}.part_size) return false;
    const platform::OpenResult opened = platform::open_for_reading(path);
    if (opened.error != 0) return false;
    const bool text = starts_as_text(opened.handle);
    platform::close(opened.handle);
    return text;
}

PlannedRun set_of(std::size_t inputs, unsigned threads, std::optional<std::uint64_t> most_open_files) noexcept
{
    PlannedRun run;
    run.count = inputs;
    run.workers = static_cast<unsigned>(std::min<std::size_t>(inputs, threads));
    // A worker holds up to four files open at once (its input, its
    // output's temporary file, the one a record line too long for memory
    // waits in, and one of an output that waits for its turn): no more
    // workers than the open files the process may have.
    if (most_open_files) {
        constexpr std::uint64_t kKept = 32;  // the standard streams, and room to spare
        const std::uint64_t can = *most_open_files > kKept ? (*most_open_files - kKept) / 4 : 1;
        run.workers = static_cast<unsigned>(std::clamp<std::uint64_t>(can, 1, run.workers));
    }
    // Processors to spare: each input's compressed data made on a thread
    // of its own.
    run.threads_each = threads >= 2 * run.workers ? 2 : 1;
    return run;
}

RunPlanner::RunPlanner(const char* const* paths, std::size_t count, unsigned threads) noexcept
    : paths_(paths), count_(count), threads_(threads)
{
}

std::optional<PlannedRun> RunPlanner::next()
{
    if (next_ == count_) return std::nullopt;
    if (next_ == 0) parts_ = threads_ > 1 && count_ > 1 && read_in_parts(paths_[0], threads_);
    const std::size_t first = next_;
    std::size_t end = first + 1;
    bool next_parts = false;
    if (threads_ > 1 && !parts_) {
        // What is not a regular file (a pipe, a named pipe, a terminal)
        // once a run, by whatever name ("-", /dev/stdin, /proc/self/fd/0, a
        // named pipe by two paths), and "-" once, also on a file, whose
        // offset each "-" reads on from. Two workers reading one pipe would
        // each take some of its lines. A regular file by two names is
        // opened twice, read apart.
        bool stdin_taken = is_standard_input(paths_[first]);
        std::vector<platform::FileIdentity> streams;
        const auto named_before = [&streams](const char* path) {
            const std::optional<platform::FileIdentity> identity = input_identity(path);
            if (!identity || identity->regular) return false;
            if (std::find(streams.begin(), streams.end(), *identity) != streams.end()) return true;
            streams.push_back(*identity);
            return false;
        };
        named_before(paths_[first]);
        while (end < count_ && !(next_parts = read_in_parts(paths_[end], threads_))) {
            if (is_standard_input(paths_[end]) && std::exchange(stdin_taken, true)) break;
            if (named_before(paths_[end])) break;
            ++end;
        }
    } else if (threads_ > 1) {
        // Files in parts one after another, in one run, each held open
        // until it ends: no more than the open files the process may have
        // allow, beside a worker's few (see set_of).
        std::size_t most = kMostFilesInParts;
        if (const std::optional<std::uint64_t> open_files = platform::most_open_files()) {
            const std::uint64_t spare = *open_files > 64 ? (*open_files - 64) / 2 : 1;
            most = static_cast<std::size_t>(std::clamp<std::uint64_t>(spare, 1, most));
        }
        while (end < count_ && (next_parts = read_in_parts(paths_[end], threads_)) && end - first < most) {
            ++end;
        }
    }
    const bool in_parts = parts_;
    next_ = end;
    parts_ = next_parts;
    if (end - first == 1 || in_parts) {
        PlannedRun alone;
        alone.first = first;
        alone.count = end - first;
        alone.in_parts = in_parts;
        return alone;
    }
    PlannedRun run = set_of(end - first, threads_, platform::most_open_files());
    run.first = first;
    return run;
}

}  // namespace contlapse
