// Running the program's own filter on text in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "decompressor.h"
#include "files_in_parts.h"
#include "input_set.h"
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

// What a run of several inputs wrote: the output, and each message with
// the length the output had when it was said.
struct Written {
    std::string output;
    std::vector<std::pair<std::uint64_t, std::string>> said;
    bool operator==(const Written&) const = default;
};

// The inputs `paths` one after the other, each alone (filter_one_input).
Written one_by_one(const std::vector<std::string>& paths, double reference_jd);

// filter_inputs_in_turn on `paths` with `plan`.
SetOutcome paths_in_turn(const std::vector<std::string>& paths, const SetPlan& plan);

// The same inputs at once (filter_inputs_in_turn) on `workers`, their
// outputs waiting where `room` makes temporary files, each worker had
// after `before_worker` (SetPlan); the outcome in `outcome`. One run at a
// time: its messages are gathered in one place.
Written inputs_at_once(const std::vector<std::string>& paths, double reference_jd, unsigned workers,
                       SetOutcome* outcome, platform::OpenResult (*room)() noexcept = platform::open_temporary,
                       void (*before_worker)(unsigned worker) = nullptr);

// The same files read in parts one after another (filter_files_in_parts)
// on `workers`, in parts of `part_size` bytes; the outcome in `outcome`.
// One run at a time, as above.
Written files_in_parts(const std::vector<std::string>& paths, double reference_jd, unsigned workers,
                       std::uint64_t part_size, FilesOutcome* outcome);

// The files a fuzz target's `bytes` hold: up to 8, split at each byte
// 0xFE, each a file `name`N of a folder of the target's own, and a missing
// file last where `missing_last`.
std::vector<std::string> fuzz_inputs(std::string_view bytes, const std::string& name, bool missing_last);

// Whether `written` says that an input failed (a message that is not a
// warning).
bool failure_said(const Written& written);

// The program's decompressor of the file `in`, made as the program makes
// it from the file's first bytes (for the fuzz targets of the formats).
std::unique_ptr<Decompressor> decompressor_of(const TempFile& in);

// What the program's reading of a compressed stream as a file, filtered,
// gave: its output, the filter's outcome, and what the decompressor found
// at fault where it did.
struct CompressedRun {
    std::string output;
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
    std::string fault;
};

// `stream` read as a file through its decompressor, ahead on a thread of
// its own where `own_thread`, filtered counting from `reference_jd`.
CompressedRun filter_stream(const std::string& stream, bool own_thread, double reference_jd);

// A pipe: what is written to writing() is read from reading(). Both ends
// close with it; close_writing() closes the writing end before, so that
// the reader meets the end.
class Pipe {
public:
    Pipe();  // in temp_file_posix.cpp and temp_file_win32.cpp
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    platform::Handle reading() const noexcept { return reading_; }
    platform::Handle writing() const noexcept { return writing_; }
    void close_writing() noexcept;

private:
    platform::Handle reading_{0};
    platform::Handle writing_{0};
    bool writing_open_ = true;
};

// An output that takes nothing until an event: a pipe whose reading end
// is read to its end on a thread of its own, from the moment `let_go`
// first holds (asked every millisecond), or `bound` has passed without it.
// A writer of more than the pipe holds waits in its write until then,
// however the threads are scheduled; past the bound it goes on, so that a
// fault shows as a test that fails rather than one that hangs.
class HeldOutput {
public:
    explicit HeldOutput(std::function<bool()> let_go,
                        std::chrono::milliseconds bound = std::chrono::seconds(120));
    ~HeldOutput();
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    platform::Handle handle() const noexcept { return pipe_.writing(); }

    // Closes the writing end and waits for the reader: everything written.
    std::string finish();
    // Whether `let_go` held before the bound passed (once finished).
    bool let_go_in_time() const noexcept { return in_time_; }

private:
    Pipe pipe_;
    bool in_time_ = false;
    std::string read_;
    std::thread reader_;
};

// A folder of the test's own for files with names, removed with it.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // A file `name` in the folder holding `contents`: its path.
    std::string add(const std::string& name, std::string_view contents);
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Both ways of searching, for tests that run each.
inline constexpr Search kSearches[] = {Search::widest, Search::baseline};

}  // namespace contlapse::test_support
