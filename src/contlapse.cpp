// The command line of contlapse: reads the arguments, opens the input, runs
// the record filter from it to standard output, and turns the outcome into
// messages on standard error and an exit status. The filtering itself is in
// record_filter.h; every call to the system is in platform.h.
#include "contlapse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decompressor.h"
#include "input_format.h"
#include "input_start.h"
#include "int_argument.h"
#include "julian_date.h"
#include "line_reader.h"
#include "output_writer.h"
#include "parallel_filter.h"
#include "platform.h"
#include "read_ahead.h"
#include "record_filter.h"

namespace contlapse {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  contlapse [-j N] <inputfile> <year> <month> <day>\n";

constexpr std::string_view kHelp =
    "\n"
    "For every record of <inputfile> (a line that begins \"YY-MM-DD hh:mm:ss\" and\n"
    "a word starting with CONT), print the days from midnight at the start of\n"
    "<year>-<month>-<day> to the record, a blank, and the record line.\n"
    "An <inputfile> of - reads standard input; <year> is the full year (2012).\n"
    "\n"
    "  -j N, --threads=N  filter a regular file on up to N threads (1 to 1024;\n"
    "                     by default every processor the program may use)\n"
    "  -h, --help         show this text and exit\n"
    "  --version          show the version and exit\n";

constexpr unsigned kMostThreads = 1024;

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
    message({kUsage});
}

void report(std::string_view what, platform::Error error)
{
    message({"contlapse: ", what, ": ", platform::error_text(error), "\n"});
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

// What the options before the input file ask for.
struct Options {
    enum class Then { filter, help, version, usage_error } then = Then::filter;
    unsigned threads = 0;  // 0: every processor the program may use
    int first_operand = 1;  // the index of the input file
    bool after_dashes = false;  // "--" came before it
};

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

// The command that decompresses `format`, for a message that says how to
// read what this build does not.
std::string_view decompress_command(InputFormat format) noexcept
{
    switch (format) {
    case InputFormat::gzip:
        return "zcat";
    case InputFormat::zstd:
        return "zstd -dc";
    case InputFormat::xz:
        return "xz -dc";
    case InputFormat::bzip2:
        return "bzip2 -dc";
    case InputFormat::text:
        break;
    }
    return "cat";
}

// Says that `path` holds data of `format` which `what` (contlapse, or
// this build of it) does not read, and how to read it: through a pipe.
int unread_format(const char* path, bool from_stdin, InputFormat format, std::string_view what)
{
    // Standard input is piped through the command as it is; a file is named.
    const std::string_view file = from_stdin ? "" : path;
    message({"contlapse: ", path, ": ", format_name(format), " data, which ", what, " does not read; read it through ",
             decompress_command(format), file.empty() ? "" : " ", file, " | contlapse - ...\n"});
    return kExitFailure;
}

// What filtering an input came to: the filter's outcome, what the data
// were found to hold where a decompressor found them at fault, and the
// opening of the input's first line.
struct Filtered {
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
    std::string fault;
    std::string first_bytes;
};

// Filters the lines `source` gives (all of the input `in`) on this thread.
FilterOutcome filter_source(platform::Handle in, ByteSource& source, bool terminal, bool regular,
                            double reference_jd)
{
    OutputWriter out(platform::standard_output());
    out.set_line_buffered(terminal);
    LineReader reader(in);
    reader.read_from(source);
    // Input that comes as it is written (a followed log through a pipe):
    // what was found goes out before the program waits for more.
    if (!regular) reader.flush_before_waiting(&out);
    FilterOutcome outcome = filter_records(reader, out, reference_jd, platform::kLineEnding);
    outcome.wrote = out.wrote();
    return outcome;
}

// Filters `in`, which is `path` unless it is standard input, and says what
// came of it, or returns the exit status where its data cannot be read.
// Text: a regular file on up to `threads` threads, one part each at a
// time, where it holds more than one part; anything else (a pipe, a
// terminal, a socket, standard input) as it comes, on this thread alone.
// Compressed data: decompressed as it is read, on a thread of its own
// where `threads` allows a second.
std::variant<Filtered, int> filter_input(platform::Handle in, const char* path, bool from_stdin, unsigned threads,
                                         double reference_jd)
{
    const platform::Handle stdout_handle = platform::standard_output();
    // Someone watching a terminal (say, a log followed through a pipe) sees
    // each record as it is found.
    const bool terminal = platform::is_terminal(stdout_handle);
    const bool regular = platform::is_regular_file(in);
    Filtered filtered;
    const InputStart start = read_start(in);
    if (start.error != 0) {
        filtered.outcome = {FilterOutcome::Status::read_error, start.error};
        return filtered;
    }
    if (start.format == InputFormat::xz || start.format == InputFormat::bzip2) {
        return unread_format(path, from_stdin, start.format, "contlapse");
    }
    if (start.format != InputFormat::text) {
        const std::unique_ptr<Decompressor> decompressor = make_decompressor(start.format, in, start.text(), path);
        if (!decompressor) return unread_format(path, from_stdin, start.format, "this build of contlapse");
        ReadAhead ahead(*decompressor, threads != 1);
        KeepingStart keeping(ahead);
        filtered.outcome = filter_source(in, keeping, terminal, regular, reference_jd);
        if (filtered.outcome.error_number == kDataFault) filtered.fault = decompressor->fault();
        filtered.first_bytes = keeping.kept();
        return filtered;
    }
    if (!from_stdin && regular && threads != 1) {
        PartsPlan plan;
        const std::uint64_t size = platform::file_size(in);
        const std::uint64_t parts = size / plan.part_size + (size % plan.part_size != 0 ? 1 : 0);
        plan.workers = static_cast<unsigned>(std::min<std::uint64_t>(parts, threads));
        if (plan.workers > 1) {
            // Where not even one worker can be had, one thread reads it.
            if (const std::optional<FilterOutcome> outcome =
                    filter_file_in_parts(in, stdout_handle, reference_jd, platform::kLineEnding, terminal, plan)) {
                filtered.outcome = *outcome;
                // The parts were read with positioned reads: the first
                // line's opening is read again the same way, where the
                // warning that wants it may be given (no record came out).
                if (!outcome->wrote) {
                    char first[KeepingStart::kKept];
                    const platform::Transfer got = platform::read_at(in, first, sizeof first, 0);
                    if (got.error == 0) filtered.first_bytes.assign(first, got.bytes);
                }
                return filtered;
            }
        }
    }
    TextInput text(in, start);
    KeepingStart keeping(text);
    filtered.outcome = filter_source(in, keeping, terminal, regular, reference_jd);
    filtered.first_bytes = keeping.kept();
    return filtered;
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
    case Options::Then::help:
        return print({kUsage, kHelp});
    case Options::Then::version: {
        // And what reads each compressed format, which the build decides.
        const std::string gzip = decompressor_library(InputFormat::gzip);
        const std::string zstd = decompressor_library(InputFormat::zstd);
        return print({"contlapse " CONTLAPSE_VERSION "\n", "gzip: ", gzip.empty() ? "not read by this build" : gzip,
                      "\nzstd: ", zstd.empty() ? "not read by this build" : zstd,
                      "\nxz, bzip2: not read (pipe them through xz -dc, bzip2 -dc)\n"});
    }
    case Options::Then::usage_error:
        return kExitUsage;
    case Options::Then::filter:
        break;
    }
    argv += options.first_operand - 1;
    argc -= options.first_operand - 1;
    if (argc >= 2 && !options.after_dashes && argv[1][0] == '-' && argv[1][1] != '\0' && !names_a_file(argv[1])) {
        // An option mistyped where the input file goes (--thread=2, -t 2):
        // said as such, rather than as a date that the next argument is not.
        message({"contlapse: unknown option '", argv[1], "'\n"});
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

    // "-" is standard input, as for every filter; a file of that name is ./-.
    const bool from_stdin = std::string_view(path) == "-";
    platform::Handle in = platform::standard_input();
    if (!from_stdin) {
        const platform::OpenResult opened = platform::open_for_reading(path);
        if (opened.error != 0) {
            report(path, opened.error);
            return kExitFailure;
        }
        in = opened.handle;
    }
    const unsigned threads =
        options.threads != 0 ? options.threads : std::min(platform::usable_processors(), kMostThreads);
    const std::variant<Filtered, int> result = filter_input(in, path, from_stdin, threads, reference_jd);
    if (!from_stdin) platform::close(in);
    if (const int* status = std::get_if<int>(&result)) return *status;
    const Filtered& filtered = std::get<Filtered>(result);
    const FilterOutcome& outcome = filtered.outcome;

    switch (outcome.status) {
    case FilterOutcome::Status::done:
        // Lines stamped with the year in full hold no record: said, where
        // they are what the input opens with and no record came out.
        if (!outcome.wrote && opens_with_full_year_stamp(filtered.first_bytes)) {
            message({"contlapse: warning: ", path,
                     " opens with a stamp of four-digit year (YYYY-MM-DD), which no record has; "
                     "records begin YY-MM-DD: see the README for cut -c3-\n"});
        }
        return 0;
    case FilterOutcome::Status::read_error:
        if (outcome.error_number == kDataFault) {
            message({"contlapse: ", filtered.fault, "\n"});
        } else {
            report(path, outcome.error_number);
        }
        return kExitFailure;
    case FilterOutcome::Status::write_error:
        return report_write_failure(outcome.error_number);
    }
    return kExitFailure;
}

}  // namespace

}  // namespace contlapse
