/*
 * Runs the program's filter on text or files made by a test and hands back what it wrote, so that
 * different ways of running can be compared. Inputs and outputs are temporary files: a run writes
 * to the sink's handle, and the sink is then read back from its start. Runs with several workers
 * go through collected(), which keeps their messages in variables shared by the whole process, so
 * two such runs must not overlap. HeldOutput instead gives the writer a pipe that is left unread
 * until a condition holds.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <system_error>
#include <stdexcept>

#include "input_start.h"
#include "one_input.h"
#include "read_ahead.h"
#include "record_filter.h"

namespace contlapse::test_support {

namespace {

// A pointer to LineReader::buffer_size_, handed out by get(BufferSizeMember)
// once the explicit instantiation below has defined it.
struct BufferSizeMember {
    using Type = std::size_t LineReader::*;
    // Only declared here; the body comes from MemberOf. Having the tag as its parameter type lets
    // a call find this friend by argument-dependent lookup.
    friend Type get(BufferSizeMember) noexcept;
};

// Instantiating this defines get() for the tag, returning the member pointer given as the second
// argument. One tag can serve one instantiation only, as a second would define the same function
// again.
template <class Tag, typename Tag::Type Member>
struct MemberOf {
    friend typename Tag::Type get(Tag) noexcept { return Member; }
};

// Access rules are not applied to the names in an explicit instantiation's arguments, so the
// member can be named here where ordinary code might not be allowed to.
template struct MemberOf<BufferSizeMember, &LineReader::buffer_size_>;

}  // namespace

std::size_t buffer_size(const LineReader& reader) noexcept
{
    return reader.*get(BufferSizeMember{});
}

FilterOutcome filter_handle(platform::Handle in, OutputWriter& out, double reference_jd, std::size_t block_size,
                            Search search)
{
    LineReader reader(in, block_size);
    return filter_records(reader, out, reference_jd, "\n", search);
}

std::string program_filter(std::string_view input, double reference_jd,
                           std::size_t output_capacity, std::size_t block_size, Search search)
{
    const TempFile in(input);
    const TempFile sink;
    {
        // The writer is destroyed at the end of this block, before contents() moves the position
        // of the sink's file to read it.
        OutputWriter out(sink.handle(), output_capacity);
        const FilterOutcome outcome = filter_handle(in.handle(), out, reference_jd, block_size, search);
        // Throws, so that output cut short by an error is not taken for the filter's answer.
        if (outcome.status != FilterOutcome::Status::done) {
            throw std::runtime_error("filter_records failed on a memory file");
        }
    }
    return sink.contents();
}

// With `outcome` given, the caller judges the status and gets whatever was written; with null, any
// status but done throws.
std::string parts_filter(std::string_view input, double reference_jd, const PartsPlan& plan, FilterOutcome* outcome)
{
    const TempFile in(input);
    const TempFile sink;
    const std::optional<FilterOutcome> ran =
        filter_file_in_parts(in.handle(), sink.handle(), reference_jd, "\n", false, plan);
    if (!ran) throw std::runtime_error("filter_file_in_parts had not even one worker");
    const FilterOutcome got = *ran;
    if (outcome != nullptr) {
        *outcome = got;
    } else if (got.status != FilterOutcome::Status::done) {
        throw std::runtime_error("filter_file_in_parts failed on a memory file");
    }
    return sink.contents();
}

std::string random_log(std::mt19937& rng, std::size_t lines)
{
    // Records mixed with near misses. Leading blanks, tabs, one-digit fields and no blank before
    // CONT still make a record, while lower-case "cont" or a CONT without a date does not. The
    // marked line is written as two literals because the hex escape would otherwise take in the
    // digits that follow it.
    static constexpr std::string_view kLines[] = {
        "12-11-13 06:00:00 CONT run", "12-11-13 06:00:00 CONTROL valve", "12-11-13 06:00:00 INFO CONTEXT x",
        "  12-11-13 06:00:00 CONT indented", "1-1-1 1:1:1CONT", "12-11-13\t06:00:00\tCONT", "CONT", "",
        "COCTCOCTCOCTCONT", "    at plant.Loop(Loop.java:1) CONTROL", "99-12-31 23:59:59 CONTINUE",
        "12-11-13 06:00:0 CONT", "12-11-13 06:00:00 cont", "\xEF\xBB\xBF" "12-11-13 06:00:00 CONT marked",
    };
    std::string log;
    if (rng() % 8 == 0) log += "\xEF\xBB\xBF";  // a byte order mark opens the file
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string_view line = kLines[rng() % std::size(kLines)];
        log += line;
        // About one line in 40 grows by up to 2999 copies of a single character, which makes lines
        // of very different lengths.
        if (rng() % 40 == 0) log += std::string(rng() % 3000, "x\t C"[rng() % 4]);
        log += rng() % 8 == 0 ? "\r\n" : "\n";
    }
    // About half the logs get one more line without a line feed, so the end of the input is met
    // inside a line as well.
    if (rng() % 2 == 0) log += kLines[rng() % std::size(kLines)];
    return log;
}

namespace {

// The messages of the run in progress, said on the turn's thread, and the
// output they are placed in.
std::mutex said_mutex;
// Each message with the size of the output when it was said: 0 means that nothing had been written
// yet.
std::vector<std::pair<std::uint64_t, std::string>> said_so_far;
// Borrowed from the TempFile in collected(), and so of use only while that run lasts.
platform::Handle said_output{0};

// A plain function, because `say` is a function pointer and cannot carry captures; that is why its
// state is kept in the variables above.
void collect(const std::string& said)
{
    // Held over both the size and the append, so that entries are stored in the order their sizes
    // were taken.
    const std::lock_guard<std::mutex> lock(said_mutex);
    said_so_far.emplace_back(platform::file_size(said_output), said);
}

}  // namespace

// Filters the inputs one after another into a single output, giving the result that a run with
// several workers can be compared with.
Written one_by_one(const std::vector<std::string>& paths, double reference_jd)
{
    const TempFile out;
    Written written;
    for (const std::string& path : paths) {
        InputPlan plan;
        plan.reference_jd = reference_jd;
        plan.out = out.handle();
        const InputReport report = filter_one_input(path.c_str(), plan);
        // The size is taken after the input is finished, so its messages stand behind all that it
        // wrote. An input with nothing to say leaves no entry.
        if (!report.said.empty()) written.said.emplace_back(platform::file_size(out.handle()), report.said);
    }
    written.output = out.contents();
    return written;
}

SetOutcome paths_in_turn(const std::vector<std::string>& paths, const SetPlan& plan)
{
    // The pointers lead into the strings of `paths`, which must stay unchanged until the call
    // returns.
    std::vector<const char*> names;
    for (const std::string& path : paths) names.push_back(path.c_str());
    return filter_inputs_in_turn(names.data(), names.size(), plan);
}

namespace {

// What `run` writes to the output it is given, and the messages it says
// through the function it is given, each where the output then stood.
Written collected(const std::function<void(platform::Handle out, void (*say)(const std::string&))>& run)
{
    const TempFile out;
    // Drops the messages of the run before, which would otherwise be counted with this one's.
    said_so_far.clear();
    said_output = out.handle();
    run(out.handle(), collect);
    Written written;
    written.output = out.contents();
    written.said = said_so_far;
    return written;
}

}  // namespace

// `outcome` must not be null: unlike in parts_filter(), it is written without a test.
Written inputs_at_once(const std::vector<std::string>& paths, double reference_jd, unsigned workers,
                       SetOutcome* outcome, platform::OpenResult (*room)() noexcept,
                       void (*before_worker)(unsigned worker))
{
    return collected([&](platform::Handle out, void (*say)(const std::string&)) {
        SetPlan plan;
        plan.workers = workers;
        plan.reference_jd = reference_jd;
        plan.out = out;
        plan.say = say;
        plan.open_waiting_room = room;
        plan.before_worker = before_worker;
        *outcome = paths_in_turn(paths, plan);
    });
}

Written files_in_parts(const std::vector<std::string>& paths, double reference_jd, unsigned workers,
                       std::uint64_t part_size, FilesOutcome* outcome)
{
    return collected([&](platform::Handle out, void (*say)(const std::string&)) {
        FilesPlan plan;
        plan.workers = workers;
        plan.reference_jd = reference_jd;
        plan.out = out;
        plan.say = say;
        plan.part_size = part_size;
        std::vector<const char*> names;
        for (const std::string& path : paths) names.push_back(path.c_str());
        *outcome = filter_files_in_parts(names.data(), names.size(), plan);
    });
}

// Cuts the bytes at each 0xFE into at most eight files: "a", 0xFE, "b" gives two, and empty input
// gives one empty file. Whatever follows the eighth piece is dropped.
std::vector<std::string> fuzz_inputs(std::string_view bytes, const std::string& name, bool missing_last)
{
    // Static, so the files outlast the call that returns their paths. A later call with the same
    // `name` writes over them.
    static Folder folder;
    std::vector<std::string> paths;
    while (paths.size() < 8) {
        const std::size_t cut = bytes.find('\xFE');
        paths.push_back(folder.add(name + std::to_string(paths.size()), bytes.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        bytes.remove_prefix(cut + 1);
    }
    // The files above have names ending in a digit, so none of them can be this one.
    if (missing_last) paths.push_back((folder.path() / "missing").string());
    return paths;
}

// Any message that does not open with the warning prefix counts as a failure; no messages at all
// means false.
bool failure_said(const Written& written)
{
    bool said = false;
    for (const auto& [at, words] : written.said) said |= words.rfind("contlapse: warning:", 0) != 0;
    return said;
}

// Ends the process if the start cannot be read or no decompressor is made, so callers need not
// test for null.
std::unique_ptr<Decompressor> decompressor_of(const TempFile& in)
{
    const InputStart start = read_start(in.handle());
    if (start.error != 0) std::abort();
    std::unique_ptr<Decompressor> decompressor = make_decompressor(start.format, in.handle(), start.text(), "fuzz");
    if (!decompressor) std::abort();
    return decompressor;
}

CompressedRun filter_stream(const std::string& stream, bool own_thread, double reference_jd)
{
    const TempFile in(stream);
    const TempFile out_file;
    CompressedRun run;
    // The decompressor, the read-ahead and the reader are declared in the order they build on each
    // other, so each is destroyed before the one it reads from.
    const std::unique_ptr<Decompressor> decompressor = decompressor_of(in);
    ReadAhead ahead(*decompressor, own_thread);
    LineReader reader(in.handle());
    reader.read_from(ahead);
    OutputWriter out(out_file.handle());
    run.outcome = filter_records(reader, out, reference_jd);
    // A failed write says nothing about the stream under test, so it is not returned as a result.
    if (run.outcome.status == FilterOutcome::Status::write_error) std::abort();
    // The decompressor is asked for its fault only when the error is one of the data; otherwise
    // run.fault keeps its initial value.
    if (run.outcome.error_number == kDataFault) run.fault = decompressor->fault();
    run.output = out_file.contents();
    return run;
}

Pipe::~Pipe()
{
    close_writing();
    platform::close(reading_);
}

// May be called again: the flag keeps the handle from being closed twice, when its value might
// already belong to something else.
void Pipe::close_writing() noexcept
{
    if (writing_open_) platform::close(writing_);
    writing_open_ = false;
}

HeldOutput::HeldOutput(std::function<bool()> let_go, std::chrono::milliseconds bound)
{
    // `let_go` is moved into the thread's function because the thread outlives the constructor's
    // parameter.
    reader_ = std::thread([this, let_go = std::move(let_go), bound] {
        const auto until = std::chrono::steady_clock::now() + bound;
        // The condition is asked before the clock, so it is tried at least once even with a bound
        // of zero. in_time_ keeps the last answer, and is false if the time ran out.
        while (!(in_time_ = let_go()) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        char block[1 << 16];
        // Reads until the writing end is closed or an error occurs, so the thread ends only after
        // close_writing().
        for (;;) {
            const platform::Transfer got = platform::read(pipe_.reading(), block, sizeof block);
            if (got.error != 0 || got.bytes == 0) return;
            read_.append(block, got.bytes);
        }
    });
}

HeldOutput::~HeldOutput()
{
    finish();
}

// The writing end is closed before the join, or the thread would wait for more data and the join
// for the thread. Once joined, the thread no longer touches read_, and a further call returns the
// same text.
std::string HeldOutput::finish()
{
    if (reader_.joinable()) {
        pipe_.close_writing();
        reader_.join();
    }
    return read_;
}

// The random number in the name keeps folders of tests running at the same time apart.
Folder::Folder()
    : path_(std::filesystem::temp_directory_path() / ("contlapse-set-" + std::to_string(std::random_device{}())))
{
    std::filesystem::create_directories(path_);
}

Folder::~Folder()
{
    // With an error code remove_all() reports a failure to delete instead of throwing, which in a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string Folder::add(const std::string& name, std::string_view contents)
{
    const std::filesystem::path file = path_ / name;
    // The stream is a temporary, closed at the end of this statement, so the file is written out
    // before its path is returned. Binary mode keeps line feeds as they are on Windows.
    std::ofstream(file, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file.string();
}

}  // namespace contlapse::test_support
