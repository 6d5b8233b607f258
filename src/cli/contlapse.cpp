// The command line of contlapse: reads the arguments, runs the inputs they
// name in the runs that run_plan.h cuts them into (one_input.h for an input
// alone, input_set.h for several at once) to standard output, and turns the
// outcomes into messages on standard error and an exit status. The
// filtering itself is in record_filter.h; every call to the system is in
// platform.h.
#include "contlapse.h"

#include <algorithm>
#include <functional>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "decompressor.h"
#include "files_in_parts.h"
#include "input_format.h"
#include "input_set.h"
#include "int_argument.h"
#include "julian_date.h"
#include "one_input.h"
#include "output_writer.h"
#include "platform.h"
#include "rotated_set.h"
#include "run_plan.h"
#include "time_merge.h"

namespace contlapse {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  contlapse [-j N] <inputfile> <year> <month> <day>\n"
    "  contlapse [-j N] [-m] -d <YYYY-MM-DD> [-r <livelog>] [<inputfile>...]\n";

// After a usage error, where to read on.
constexpr std::string_view kTryHelp = "Try 'contlapse --help' for more information.\n";

constexpr std::string_view kHelp =
    "\n"
    "For every record of <inputfile> (a line that begins \"YY-MM-DD hh:mm:ss\" and\n"
    "a word starting with CONT), print the days from midnight at the start of\n"
    "<year>-<month>-<day> to the record, a blank, and the record line.\n"
    "An <inputfile> of - reads standard input; <year> is the full year (2012).\n"
    "Given the date by -d, every argument after it is an input file, read in\n"
    "that order (none: standard input); each is read as if it were alone.\n"
    "Options come before the input files; -r, which names an input, may\n"
    "stand among them.\n"
    "\n"
    "  -d, --date=DATE    count from midnight at the start of DATE, YYYY-MM-DD\n"
    "  -r, --rotated=LOG  read the rotated set of the live log LOG, oldest first:\n"
    "                     LOG.N or LOG-DATE, compressed or not, then LOG; a\n"
    "                     number missing from LOG.N is said (status 1)\n"
    "  -m, --merge        merge the records of all inputs in time order (a -r\n"
    "                     set is one input), as sort -m -s -g -k1,1 would\n"
    "  -j N, --threads=N  filter on up to N threads (1 to 1024; by default\n"
    "                     every processor the program may use; with -m, at\n"
    "                     least one an input)\n"
    "  -h, --help         show this text and exit\n"
    "  --version          show the version and exit\n";

constexpr unsigned kMostThreads = 1024;

// The compressed formats a build may read, as --help and --version name
// them (xz's library reads lzma too).
constexpr InputFormat kCompressedFormats[] = {InputFormat::gzip, InputFormat::zstd, InputFormat::xz,
                                              InputFormat::bzip2, InputFormat::lz4};

// Writes `pieces` to `to` with the system's line ending for each line feed,
// gathered in a buffer on the stack: a message about memory running out
// must not need any. 0 when every write went through, else the reason.
platform::Error write_text(platform::Handle to, std::initializer_list<std::string_view> pieces)
{
    char buffer[1024];
    OutputWriter out(to, buffer, sizeof buffer);
    for (std::string_view piece : pieces) {
        for (std::size_t lf; (lf = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(lf + 1)) {
            out.append(piece.substr(0, lf));
            out.append(platform::kLineEnding);
        }
        out.append(piece);
    }
    return out.flush() ? 0 : out.error_number();
}

// A message on standard error, in one write where it fits; a message that
// cannot be written has nowhere else to go.
void message(std::initializer_list<std::string_view> pieces)
{
    write_text(platform::standard_error(), pieces);
}

void usage()
{
    message({kUsage, kTryHelp});
}

void report(std::string_view what, platform::Error error)
{
    message({"contlapse: ", what, ": ", platform::error_text(error), "\n"});
}

// Memory ran out while `path` was read.
void report_out_of_memory(const char* path)
{
    report(path, platform::out_of_memory());
}

int report_write_failure(platform::Error error)
{
    // A reader that went away (while SIGPIPE is ignored, on POSIX): end as
    // quietly as the signal would have.
    if (!platform::is_broken_pipe(error)) report("write error", error);
    return kExitFailure;
}

// Writes `pieces` to standard output, checked like the records are.
int print(std::initializer_list<std::string_view> pieces)
{
    const platform::Error error = write_text(platform::standard_output(), pieces);
    return error == 0 ? 0 : report_write_failure(error);
}

std::optional<int> date_argument(const char* name, const char* text)
{
    std::optional<int> value = parse_int_argument(text);
    if (!value) message({"contlapse: invalid ", name, ": '", text, "'\n"});
    return value;
}

// An int as decimal text, on the stack.
class IntText {
public:
    explicit IntText(int value) noexcept : size_(static_cast<std::size_t>(std::to_chars(text_, text_ + sizeof text_, value).ptr - text_)) {}
    operator std::string_view() const noexcept { return {text_, size_}; }

private:
    char text_[12];  // "-2147483648"
    std::size_t size_;
};

// A reference date that is probably not the one meant is still used as
// given (callers rely on the output), with a warning a line; `reference_jd`
// is its Julian date, the midnight offsets are counted from.
void warn_about_date(int year, int month, int day, double reference_jd)
{
    const IntText y(year), m(month), d(day);
    if (year < 100 && day >= 100 && month >= 1 && month <= 12) {
        message({"contlapse: warning: ", y, " ", m, " ", d, " is the year ", y, ", month ", m, ", day ", d,
                 "; the date goes <year> <month> <day>\n"});
    } else if (year >= 0 && year < 100) {
        const IntText full(year + (year < 70 ? 2000 : 1900));
        message({"contlapse: warning: the year ", y, " is taken as written, not as ", full,
                 "; give the year in full\n"});
    } else if (year < 0) {
        message({"contlapse: warning: the year ", y, " is taken as written; give the year in full, such as 2012\n"});
    }
    if (is_calendar_date(year, month, day)) return;
    const std::optional<CalendarDate> runs_to = calendar_date(reference_jd);
    if (!runs_to) {
        message({"contlapse: warning: ", y, "-", m, "-", d, " is not a calendar date\n"});
        return;
    }
    const IntText to_y(runs_to->year), to_m(runs_to->month), to_d(runs_to->day);
    message({"contlapse: warning: ", y, "-", m, "-", d, " is not a calendar date; counting from ", to_y, "-", to_m,
             "-", to_d, "\n"});
}

int run_filter(int argc, const char* const* argv);

// Whether `path` names a file, or something that is there though it cannot
// be opened (it is then reported as a file).
bool names_a_file(const char* path)
{
    const platform::OpenResult opened = platform::open_for_reading(path);
    if (opened.error != 0) return !platform::is_no_such_file(opened.error);
    platform::close(opened.handle);
    return true;
}

// Whether an argument where an input file goes is an option mistyped: it
// begins with "-", is not "-" itself, and names no file.
bool mistyped_option(const char* argument)
{
    return argument[0] == '-' && argument[1] != '\0' && !names_a_file(argument);
}

// Whether `argument` is one of the options, as written before the files.
bool known_option(std::string_view argument)
{
    for (const std::string_view option :
         {"-j", "--threads", "-d", "--date", "-h", "--help", "--version", "-m", "--merge"}) {
        if (argument == option) return true;
    }
    for (const std::string_view prefix : {"-j", "--threads=", "-d", "--date="}) {
        if (argument.size() > prefix.size() && argument.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// A number of threads, all of `text` in decimal digits, 1 to kMostThreads.
std::optional<unsigned> thread_count(std::string_view text)
{
    unsigned value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text[0] == '+' || error != std::errc() || stop != end || value == 0 || value > kMostThreads) {
        return std::nullopt;
    }
    return value;
}

// An input as the command line names it: a file ("-": standard input), or
// the rotated set of a live log (-r).
struct NamedInput {
    std::string_view name;
    bool rotated = false;
};

// What the options before the input file ask for.
struct Options {
    enum class Then { filter, help, version, usage_error } then = Then::filter;
    unsigned threads = 0;  // 0: every processor the program may use
    int first_operand = 1;  // the index of the input file
    bool after_dashes = false;  // "--" came before it
    // The reference date given by -d, as written; the input files follow.
    std::optional<std::string_view> date;
    // -m: the inputs merged in time order.
    bool merge = false;
    // The live logs of the rotated sets given by -r among the options, in
    // order: inputs before the input files.
    std::vector<NamedInput> rotated;
};

// What take_rotated() made of an argument.
enum class Rotated { none, taken, usage_error };

// Where argv[i] is -r (or --rotated) with the name of a live log: the set
// added to `inputs`, and `i` moved past the name where it was the next
// argument. none where argv[i] is no -r, or names a file (-rlog), which is
// read as before; a usage error, said, where no name follows.
Rotated take_rotated(int argc, const char* const* argv, int& i, std::vector<NamedInput>& inputs)
{
    const std::string_view argument(argv[i]);
    const bool apart = argument == "-r" || argument == "--rotated";
    std::string_view live;
    if (apart) {
        if (i + 1 < argc) live = argv[i + 1];
    } else if (argument.substr(0, 10) == "--rotated=") {
        live = argument.substr(10);
    } else if (argument.size() > 2 && argument.substr(0, 2) == "-r") {
        live = argument.substr(2);
    } else {
        return Rotated::none;
    }
    const bool took_next = apart && i + 1 < argc;
    if (!took_next && names_a_file(argv[i])) return Rotated::none;
    if (live.empty()) {
        message({"contlapse: ", argument, " wants the name of a live log, such as app.log\n"});
        return Rotated::usage_error;
    }
    inputs.push_back({live, true});
    if (took_next) ++i;
    return Rotated::taken;
}

// A date written YYYY-MM-DD, a day of the calendar.
std::optional<CalendarDate> date_option(std::string_view text)
{
    const auto digits = [text](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::optional<int> year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    if (!year || !month || !day || !is_calendar_date(*year, *month, *day)) return std::nullopt;
    return CalendarDate{*year, *month, *day};
}

Options read_options(int argc, const char* const* argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        std::string_view count;
        if (argument == "--help" || argument == "-h") {
            options.then = Options::Then::help;
            return options;
        }
        if (argument == "--version") {
            options.then = Options::Then::version;
            return options;
        }
        if (argument == "--") {
            options.after_dashes = true;
            ++i;
            break;
        }
        if (argument == "-d" || argument == "--date" || argument.substr(0, 7) == "--date=" ||
            (argument.size() > 2 && argument.substr(0, 2) == "-d")) {
            const bool apart = argument == "-d" || argument == "--date";
            const std::optional<std::string_view> date =
                apart ? (i + 1 < argc ? std::optional<std::string_view>(argv[i + 1]) : std::nullopt)
                      : argument.substr(argument[1] == 'd' ? 2 : 7);
            // A file named like the option (-dlog), which the form with the
            // date in three arguments has always read, is still read where
            // no date follows.
            if ((!date || !date_option(*date)) && names_a_file(argv[i])) break;
            if (!date) {
                message({"contlapse: ", argument, " wants a date, YYYY-MM-DD\n"});
                options.then = Options::Then::usage_error;
                return options;
            }
            options.date = date;
            if (apart) ++i;
            continue;
        }
        if (argument == "-m" || argument == "--merge") {
            options.merge = true;
            continue;
        }
        switch (take_rotated(argc, argv, i, options.rotated)) {
        case Rotated::taken:
            continue;
        case Rotated::usage_error:
            options.then = Options::Then::usage_error;
            return options;
        case Rotated::none:
            break;
        }
        if (argument == "-j" || argument == "--threads") {
            if (i + 1 == argc) {
                message({"contlapse: ", argument, " wants a number of threads\n"});
                options.then = Options::Then::usage_error;
                return options;
            }
            count = argv[++i];
        } else if (argument.size() > 2 && argument.substr(0, 2) == "-j") {
            count = argument.substr(2);
        } else if (argument.substr(0, 10) == "--threads=") {
            count = argument.substr(10);
        } else {
            break;  // the input file, "-" among them
        }
        const std::optional<unsigned> threads = thread_count(count);
        if (!threads) {
            message({"contlapse: invalid number of threads: '", count, "' (from 1 to 1024)\n"});
            options.then = Options::Then::usage_error;
            return options;
        }
        options.threads = *threads;
    }
    options.first_operand = i;
    return options;
}

// Says what an input's report holds for standard error.
void say(const std::string& said)
{
    message({said});
}

// Where a run of inputs writes: its output, whether each record goes out
// at once, and where each input's words for standard error go.
struct Destination {
    platform::Handle out;
    bool line_buffered = false;
    std::function<void(const std::string& said)> say;
    // What a set that stops calls (SetPlan::stopped): nullptr where the
    // run is to return, its failure said.
    void (*stopped)(const SetOutcome& outcome) = nullptr;
    // The command line that reads an input through a pipe (InputPlan).
    const std::function<std::string(const char* path)>* through_pipe = nullptr;
};

// How a run of inputs ended, so far: 0, or the failure status once an
// input failed.
struct RunStatus {
    int status = 0;
    bool stopped = false;  // the output failed: nothing more is read
};

// One input on up to `threads` threads, then its words.
void run_one(const char* path, unsigned threads, double reference_jd, const Destination& to, RunStatus& run)
{
    InputPlan plan;
    plan.reference_jd = reference_jd;
    plan.threads = threads;
    plan.line_buffered = to.line_buffered;
    plan.out = to.out;
    plan.through_pipe = to.through_pipe;
    InputReport report;
    try {
        report = filter_one_input(path, plan);
    } catch (const std::bad_alloc&) {
        // Memory that ran out for a buffer of the input's: said of it, and
        // nothing more is read, as in a set.
        report_out_of_memory(path);
        run.status = kExitFailure;
        run.stopped = true;
        return;
    }
    if (!report.said.empty()) to.say(report.said);
    switch (report.ends) {
    case InputReport::Ends::done:
        return;
    case InputReport::Ends::failed:
        run.status = kExitFailure;
        return;
    case InputReport::Ends::write_failed:
        run.status = report_write_failure(report.write_error);
        run.stopped = true;
        return;
    }
}

// Says why a run of inputs stopped, and returns the exit status.
int stop_status(const SetOutcome& outcome)
{
    switch (outcome.ends) {
    case SetOutcome::Ends::done:
        return 0;
    case SetOutcome::Ends::write_failed:
        return report_write_failure(outcome.error);
    case SetOutcome::Ends::wait_failed:
        report("temporary file in " + platform::temporary_directory(), outcome.error);
        return kExitFailure;
    case SetOutcome::Ends::out_of_memory:
        if (outcome.path == nullptr) {
            message({"contlapse: ", platform::error_text(outcome.error), "\n"});
        } else {
            report(outcome.path, outcome.error);
        }
        return kExitFailure;
    }
    return kExitFailure;
}

// Ends the program as a run of inputs stops, on the thread that stops it
// or on the writer's, once the output ends at a line end (input_set.h):
// nothing is left to write, and a worker that waits for a pipe to send
// would hold the end until it did. Nothing waits to be written out (every
// write went to the system) and no temporary file needs removing.
[[noreturn]] void end_run(const SetOutcome& outcome)
{
    std::_Exit(stop_status(outcome));
}

// The run of inputs `paths[0]` to `paths[set.count - 1]`, spread over
// `set.workers` workers a whole input each.
void run_set(const char* const* paths, const PlannedRun& set, double reference_jd, const Destination& to,
             RunStatus& run)
{
    SetPlan plan;
    plan.workers = set.workers;
    plan.threads_each = set.threads_each;
    plan.reference_jd = reference_jd;
    plan.line_buffered = to.line_buffered;
    plan.out = to.out;
    plan.say = to.say;
    plan.stopped = to.stopped;
    plan.through_pipe = to.through_pipe;
    const SetOutcome outcome = filter_inputs_in_turn(paths, set.count, plan);
    if (outcome.some_failed) run.status = kExitFailure;
    if (outcome.ends != SetOutcome::Ends::done) {
        run.status = stop_status(outcome);
        run.stopped = true;
    }
}

// Regular text files `paths[0]` to `paths[set.count - 1]` read in parts on
// `threads` threads, one after another.
void run_in_parts(const char* const* paths, const PlannedRun& set, unsigned threads, double reference_jd,
                  const Destination& to, RunStatus& run)
{
    FilesPlan plan;
    plan.workers = threads;
    plan.reference_jd = reference_jd;
    plan.line_buffered = to.line_buffered;
    plan.out = to.out;
    plan.say = to.say;
    plan.through_pipe = to.through_pipe;
    const FilesOutcome outcome = filter_files_in_parts(paths, set.count, plan);
    if (outcome.some_failed) run.status = kExitFailure;
    switch (outcome.ends) {
    case FilesOutcome::Ends::done:
        return;
    case FilesOutcome::Ends::write_failed:
        run.status = report_write_failure(outcome.error);
        break;
    case FilesOutcome::Ends::out_of_memory:
        report_out_of_memory(outcome.path);
        run.status = kExitFailure;
        break;
    case FilesOutcome::Ends::not_begun:
        // Not even one worker: each file alone, as one thread reads it.
        for (std::size_t i = 0; i < set.count && !run.stopped; ++i) {
            run_one(paths[i], 1, reference_jd, to, run);
        }
        return;
    }
    run.stopped = true;
}

// Filters the inputs `paths[0]` to `paths[count - 1]` in that order, on up
// to `threads` threads, and returns the exit status. The output is that of
// one run a file, one after the other: a regular text file of more than
// one part is read in parts by every worker, as alone; the other inputs
// between such files are taken by the workers a whole one each.
int run_inputs(const char* const* paths, std::size_t count, unsigned threads, double reference_jd,
               const Destination& to)
{
    RunStatus run;
    RunPlanner planner(paths, count, threads);
    while (!run.stopped) {
        const std::optional<PlannedRun> next = planner.next();
        if (!next) break;
        if (next->count == 1) {
            run_one(paths[next->first], threads, reference_jd, to, run);
        } else if (next->in_parts) {
            run_in_parts(paths + next->first, *next, threads, reference_jd, to, run);
        } else {
            run_set(paths + next->first, *next, reference_jd, to, run);
        }
    }
    return run.status;
}

// The standard output, as the program writes its records there.
Destination standard_output_destination()
{
    // Someone watching a terminal (say, a log followed through a pipe) sees
    // each record as it is found.
    return {platform::standard_output(), platform::is_terminal(platform::standard_output()), say, end_run};
}

// The files of each input, in the order given, each rotated set found and
// what was said of it said.
struct FoundInputs {
    std::vector<std::vector<std::string>> files;  // one list an input
    bool failed = false;                           // a set with a gap
};

FoundInputs find_inputs(const std::vector<NamedInput>& inputs)
{
    FoundInputs found;
    for (const NamedInput& input : inputs) {
        if (!input.rotated) {
            found.files.push_back({std::string(input.name)});
            continue;
        }
        RotatedSet set = find_rotated_set(input.name);
        if (!set.said.empty()) say(set.said);
        found.failed = found.failed || set.failed;
        found.files.push_back(std::move(set.paths));
    }
    return found;
}

// How many bytes of an input's output may be on their way to the merge:
// what its pipe holds, where the system lets it hold that much.
constexpr std::size_t kMergePipeRoom = std::size_t{1} << 20;

// One input of a merge, run on a thread of its own into its pipe.
struct MergedInput {
    std::vector<const char*> paths;
    unsigned threads = 1;
    platform::Pipe pipe{};
    std::thread thread;
    std::mutex said_lock;
    std::string said;  // its words, said once the merge has written all of it
    int status = 0;
};

// The inputs' records merged in time order (time_merge.h): each input run
// as alone, on its share of `threads` threads (at least one each), into a
// pipe that the merge reads. An input's words are said once the merge has
// written all of its records.
int run_merged(const FoundInputs& found, unsigned threads, double reference_jd)
{
    const std::size_t count = found.files.size();
    const Destination destination = standard_output_destination();
    std::vector<std::unique_ptr<MergedInput>> inputs;
    inputs.reserve(count);
    std::vector<platform::Handle> read_ends;
    for (std::size_t i = 0; i < count; ++i) {
        auto input = std::make_unique<MergedInput>();
        for (const std::string& file : found.files[i]) input->paths.push_back(file.c_str());
        const unsigned share = threads / static_cast<unsigned>(count) + (i < threads % count ? 1u : 0u);
        input->threads = std::max(share, 1u);
        const std::optional<platform::Pipe> pipe = platform::make_pipe(kMergePipeRoom);
        if (!pipe) {
            message({"contlapse: the merge has no pipe for each input: ",
                     platform::error_text(platform::out_of_memory()), "\n"});
            return kExitFailure;
        }
        input->pipe = *pipe;
        read_ends.push_back(pipe->read_end);
        inputs.push_back(std::move(input));
    }
    // Standard input or a pipe named by more than one input is read by the
    // first, as one after another would read it; the others find its end.
    // Read at once by two runs, its lines would be torn between them.
    std::vector<platform::FileIdentity> pipes;
    bool standard_input_named = false;
    for (const std::unique_ptr<MergedInput>& input : inputs) {
        if (input->paths.size() != 1) continue;
        const char* const path = input->paths[0];
        const bool standard = is_standard_input(path);
        const std::optional<platform::FileIdentity> identity =
            standard ? platform::file_identity(platform::standard_input()) : platform::file_identity(path);
        // Standard input is one descriptor, whatever it is open to: the
        // second run to read it would go on from where the first stands.
        bool again = standard && standard_input_named;
        if (identity && !identity->regular) {
            again = again || std::find(pipes.begin(), pipes.end(), *identity) != pipes.end();
            if (!again) pipes.push_back(*identity);
        }
        standard_input_named = standard_input_named || standard;
        if (again) input->paths.clear();
    }
    for (const std::unique_ptr<MergedInput>& input : inputs) {
        MergedInput& in = *input;
        if (in.paths.empty()) {
            platform::close(in.pipe.write_end);
            continue;
        }
        const auto run_input = [&in, reference_jd, line_buffered = destination.line_buffered] {
            const Destination to{in.pipe.write_end, line_buffered, [&in](const std::string& said) {
                                     const std::lock_guard<std::mutex> hold(in.said_lock);
                                     in.said += said;
                                 }};
            try {
                in.status = run_inputs(in.paths.data(), in.paths.size(), in.threads, reference_jd, to);
            } catch (const std::bad_alloc&) {
                const std::lock_guard<std::mutex> hold(in.said_lock);
                in.said += "contlapse: " + platform::error_text(platform::out_of_memory()) + "\n";
                in.status = kExitFailure;
            }
            platform::close(in.pipe.write_end);
        };
        try {
            in.thread = std::thread(run_input);
        } catch (const std::system_error& error) {
            // The inputs begun write on: nothing can stop them but the end.
            message({"contlapse: the merge has no thread for each input: ", error.what(), "\n"});
            std::_Exit(kExitFailure);
        }
    }
    OutputWriter out(destination.out);
    out.set_line_buffered(destination.line_buffered);
    int status = found.failed ? kExitFailure : 0;
    // A failed write ends the program at once: the inputs still running,
    // and the merge's readers, would wait for their inputs.
    const auto write_failed = [](platform::Error error) { std::_Exit(report_write_failure(error)); };
    const MergeOutcome outcome = merge_in_time_order(
        read_ends.data(), count, out,
        [&](std::size_t i, platform::Error error) {
            MergedInput& input = *inputs[i];
            if (input.thread.joinable()) input.thread.join();
            platform::close(input.pipe.read_end);
            if (!input.said.empty()) say(input.said);
            if (error != 0) report("the merge's pipe", error);
            if (error != 0 || input.status != 0) status = kExitFailure;
        },
        kMergeBufferSize, write_failed);
    if (outcome.ends == MergeOutcome::Ends::write_failed) write_failed(outcome.error);
    return status;
}

// Runs the inputs named, one after another or merged.
int run_named(const std::vector<NamedInput>& named, bool merge, unsigned threads, std::string_view date,
              double reference_jd)
{
    const FoundInputs found = find_inputs(named);
    if (merge && found.files.size() > 1) return run_merged(found, threads, reference_jd);
    std::vector<const char*> paths;
    for (const std::vector<std::string>& files : found.files) {
        for (const std::string& file : files) paths.push_back(file.c_str());
    }
    // The way through a pipe for data this build does not read, among the
    // other inputs: the same command line, "-" in that input's place.
    // Where standard input is one of the others, it is taken already.
    const std::function<std::string(const char*)> through_pipe = [&paths, date](const char* path) {
        std::string command = "contlapse -d " + shell_word(date);
        for (const char* other : paths) {
            if (other != path && is_standard_input(other)) return std::string("contlapse - ...");
            command += " " + (other == path ? std::string("-") : shell_word(other));
        }
        return command;
    };
    Destination destination = standard_output_destination();
    if (paths.size() > 1) destination.through_pipe = &through_pipe;
    const int status = run_inputs(paths.data(), paths.size(), threads, reference_jd, destination);
    return status != 0 ? status : found.failed ? kExitFailure : 0;
}

// Returns what `program` returns, or says that memory ran out and returns
// the failure status when it did.
template <class Program>
int out_of_memory_reported(Program program)
{
    // The buffers are allocated once, at the start; only a record's leading
    // white space longer than a block makes the reader ask for more, and it
    // reports a refusal itself. This catches what is left.
    try {
        return program();
    } catch (const std::bad_alloc&) {
        message({"contlapse: ", platform::error_text(platform::out_of_memory()), "\n"});
        return kExitFailure;
    }
}

}  // namespace

int run(int argc, const char* const* argv)
{
    return out_of_memory_reported([argc, argv] { return run_filter(argc, argv); });
}

#if defined(_WIN32)
int run(int argc, const wchar_t* const* argv)
{
    return out_of_memory_reported([argc, argv] {
        std::vector<std::string> arguments;
        arguments.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) arguments.push_back(platform::utf8_from_wide(argv[i]));
        std::vector<const char*> pointers;
        pointers.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        pointers.push_back(nullptr);
        return run_filter(argc, pointers.data());
    });
}
#endif

namespace {

int run_filter(int argc, const char* const* argv)
{
    // Options only before the input file, so that a file named like one is
    // still reached as ./--help or ./-j.
    const Options options = read_options(argc, argv);
    switch (options.then) {
    case Options::Then::help: {
        // What this build reads, as it stands.
        std::string reads;
        std::vector<std::string_view> formats;
        for (const InputFormat format : kCompressedFormats) {
            if (!decompressor_library(format).empty()) formats.push_back(format_name(format));
        }
        // "gzip, zstd and xz".
        for (std::size_t i = 0; i < formats.size(); ++i) {
            reads += i == 0 ? "" : i + 1 == formats.size() ? " and " : ", ";
            reads += formats[i];
        }
        reads = reads.empty() ? "This build reads no compressed files.\n"
                              : reads + " files are read as the text they hold.\n";
        const std::size_t options_at = kHelp.find("\n\n  -d") + 1;
        return print({kUsage, kHelp.substr(0, options_at), reads, kHelp.substr(options_at)});
    }
    case Options::Then::version: {
        // And what reads each compressed format, which the build decides.
        // A line a format.
        std::string said = "contlapse " CONTLAPSE_VERSION "\n";
        for (const InputFormat format : kCompressedFormats) {
            const std::string library = decompressor_library(format);
            said += format_name(format);
            said += ": ";
            said += library.empty() ? "not read by this build" : library;
            said += "\n";
        }
        return print({said});
    }
    case Options::Then::usage_error:
        return kExitUsage;
    case Options::Then::filter:
        break;
    }
    const unsigned threads =
        options.threads != 0 ? options.threads : std::min(platform::usable_processors(), kMostThreads);
    if (options.date) {
        // The date by -d, and any number of input files after it.
        const std::optional<CalendarDate> date = date_option(*options.date);
        if (!date) {
            message({"contlapse: invalid date: '", *options.date, "' (YYYY-MM-DD, such as 2012-11-13)\n"});
            return kExitUsage;
        }
        // The inputs: the rotated sets among the options, then the input
        // files, among which -r names a set in its place; none at all:
        // standard input.
        std::vector<NamedInput> inputs = options.rotated;
        bool after_a_file = false;
        for (int i = options.first_operand; i < argc; ++i) {
            const std::string_view argument(argv[i]);
            if (!options.after_dashes) {
                const Rotated rotated = take_rotated(argc, argv, i, inputs);
                if (rotated == Rotated::usage_error) return kExitUsage;
                if (rotated == Rotated::taken) continue;
                if (mistyped_option(argv[i])) {
                    if (after_a_file && known_option(argument)) {
                        message({"contlapse: option '", argument, "' after an input file: options come first, as in "
                                 "contlapse -j 2 -d 2012-11-13 FILE...\n"});
                    } else {
                        message({"contlapse: unknown option '", argument, "'\n"});
                    }
                    return kExitUsage;
                }
            }
            inputs.push_back({argument, false});
            after_a_file = true;
        }
        if (inputs.empty()) inputs.push_back({"-", false});
        return run_named(inputs, options.merge, threads, *options.date, TOD(date->year, date->month, date->day, 0, 0, 0));
    }
    if (options.merge || !options.rotated.empty()) {
        message({"contlapse: ", options.merge ? "-m" : "-r", " goes with a date by -d: contlapse -d 2012-11-13 ",
                 options.merge ? "-m FILE..." : "-r app.log", "\n", kTryHelp});
        return kExitUsage;
    }
    argv += options.first_operand - 1;
    argc -= options.first_operand - 1;
    if (argc >= 2 && !options.after_dashes && mistyped_option(argv[1])) {
        // An option mistyped where the input file goes (--thread=2, -t 2):
        // said as such, rather than as a date that the next argument is not.
        message({"contlapse: unknown option '", argv[1], "'\n"});
        return kExitUsage;
    }
    if (argc >= 3 && date_option(argv[2])) {
        // The date as -d takes it, in the year's place.
        message({"contlapse: a date as YYYY-MM-DD goes with -d, before the input files: contlapse -d ", argv[2], " ",
                 argv[1], "\n", kTryHelp});
        return kExitUsage;
    }
    if (argc < 5) {
        usage();
        return kExitUsage;
    }
    const char* path = argv[1];
    const auto year = date_argument("year", argv[2]);
    if (!year) return kExitUsage;
    const auto month = date_argument("month", argv[3]);
    if (!month) return kExitUsage;
    const auto day = date_argument("day", argv[4]);
    if (!day) return kExitUsage;
    const double reference_jd = TOD(*year, *month, *day, 0, 0, 0);
    warn_about_date(*year, *month, *day, reference_jd);
    if (argc > 5) {
        // Nothing but the first four arguments is read: say so, so that a
        // second log named there is not thought read.
        message({"contlapse: warning: ignored what follows the day: ", argv[5], argc > 6 ? " ..." : "", "\n"});
    }
    return run_inputs(&path, 1, threads, reference_jd, standard_output_destination());
}

}  // namespace

}  // namespace contlapse
