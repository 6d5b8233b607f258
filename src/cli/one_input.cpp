// One input filtered to the output, and its outcome in words; see
// one_input.h.
#include "one_input.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "decompressor.h"
#include "file_part.h"
#include "input_format.h"
#include "input_start.h"
#include "line_reader.h"
#include "parallel_filter.h"
#include "read_ahead.h"
#include "record_filter.h"

namespace contlapse {

namespace {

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
    case InputFormat::lzma:
        return "xz -dc";
    case InputFormat::bzip2:
        return "bzip2 -dc";
    case InputFormat::lz4:
    case InputFormat::lz4_legacy:
        return "lz4 -dc";
    case InputFormat::text:
        break;
    }
    return "cat";
}

}  // namespace

std::string shell_word(std::string_view word)
{
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./:,+=@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

// Appends the pieces to `to`.
void say(std::string& to, std::initializer_list<std::string_view> pieces)
{
    for (std::string_view piece : pieces) to += piece;
}

// Says that `path` holds data of `format` which `what` (contlapse, or
// this build of it) does not read, and how to read it: through a pipe.
InputReport unread_format(const char* path, bool from_stdin, InputFormat format, std::string_view what,
                          const InputPlan& plan)
{
    // Standard input is piped through the command as it is; a file is named.
    const std::string file = from_stdin ? "" : shell_word(path);
    // Among other inputs, the command line with "-" in its place.
    const std::string then = plan.through_pipe != nullptr ? (*plan.through_pipe)(path) : "contlapse - ...";
    InputReport report;
    report.ends = InputReport::Ends::failed;
    say(report.said, {"contlapse: ", path, ": ", format_name(format), " data, which ", what,
                      " does not read; read it through ", decompress_command(format), file.empty() ? "" : " ",
                      file, " | ", then, "\n"});
    return report;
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
FilterOutcome filter_source(platform::Handle in, ByteSource& source, bool regular, const InputPlan& plan)
{
    OutputWriter out(plan.out);
    out.set_line_buffered(plan.line_buffered);
    out.take_turns(plan.turn);
    LineReader reader(in);
    reader.read_from(source);
    // Input that comes as it is written (a followed log through a pipe):
    // what was found goes out before the program waits for more.
    if (!regular) reader.flush_before_waiting(&out);
    FilterOutcome outcome = filter_records(reader, out, plan.reference_jd, platform::kLineEnding);
    outcome.wrote = out.wrote();
    return outcome;
}

// Filters `in`, which is `path` unless it is standard input, and says what
// came of it, or what ends it where its data cannot be read.
// Text: a regular file on up to `plan.threads` threads, one part each at
// a time, where it holds more than one part; anything else (a pipe, a
// terminal, a socket, standard input) as it comes, on this thread alone.
// Compressed data: decompressed as it is read, on a thread of its own
// where the plan allows a second.
std::variant<Filtered, InputReport> filter_input(platform::Handle in, const char* path, bool from_stdin,
                                                 const InputPlan& plan)
{
    const bool regular = platform::is_regular_file(in);
    Filtered filtered;
    const InputStart start = read_start(in);
    if (start.error != 0) {
        filtered.outcome = {FilterOutcome::Status::read_error, start.error};
        return filtered;
    }
    if (start.format == InputFormat::lz4_legacy) {
        return unread_format(path, from_stdin, start.format, "contlapse", plan);
    }
    if (start.format != InputFormat::text) {
        const std::unique_ptr<Decompressor> decompressor = make_decompressor(start.format, in, start.text(), path);
        if (!decompressor) return unread_format(path, from_stdin, start.format, "this build of contlapse", plan);
        // A regular file's data, whose reads never wait, may go on ahead on
        // a thread another worker has left.
        ReadAhead ahead(*decompressor, plan.threads != 1, regular ? plan.spare_threads : nullptr,
                        decompressor->burst());
        KeepingStart keeping(ahead);
        filtered.outcome = filter_source(in, keeping, regular, plan);
        if (filtered.outcome.error_number == kDataFault) filtered.fault = decompressor->fault();
        filtered.first_bytes = keeping.kept();
        return filtered;
    }
    if (!from_stdin && regular && plan.threads != 1 && plan.turn == nullptr) {
        PartsPlan parts_plan;
        const std::uint64_t size = platform::file_size(in);
        const std::uint64_t parts = FileParts::count_for(size, parts_plan.part_size);
        parts_plan.workers = static_cast<unsigned>(std::min<std::uint64_t>(parts, plan.threads));
        if (parts_plan.workers > 1) {
            // Where not even one worker can be had, one thread reads it.
            if (const std::optional<FilterOutcome> outcome = filter_file_in_parts(
                    in, plan.out, plan.reference_jd, platform::kLineEnding, plan.line_buffered, parts_plan)) {
                filtered.outcome = *outcome;
                // The parts were read with positioned reads: the first
                // line's opening is read again the same way, where the
                // warning that wants it may be given (no record came out).
                if (!outcome->wrote) filtered.first_bytes = first_line_opening(in);
                return filtered;
            }
        }
    }
    TextInput text(in, start);
    KeepingStart keeping(text);
    filtered.outcome = filter_source(in, keeping, regular, plan);
    filtered.first_bytes = keeping.kept();
    return filtered;
}

// `path`: the system's words for `error`.
InputReport failed(const char* path, platform::Error error)
{
    InputReport report;
    report.ends = InputReport::Ends::failed;
    say(report.said, {"contlapse: ", path, ": ", platform::error_text(error), "\n"});
    return report;
}

}  // namespace

InputReport filter_one_input(const char* path, const InputPlan& plan)
{
    const bool from_stdin = is_standard_input(path);
    platform::Handle in = platform::standard_input();
    if (!from_stdin) {
        const platform::OpenResult opened = platform::open_for_reading(path);
        if (opened.error != 0) return failed(path, opened.error);
        in = opened.handle;
    }
    const std::variant<Filtered, InputReport> result = filter_input(in, path, from_stdin, plan);
    if (!from_stdin) platform::close(in);
    if (const InputReport* report = std::get_if<InputReport>(&result)) return *report;
    const Filtered& filtered = std::get<Filtered>(result);
    return report_of(path, filtered.outcome, filtered.first_bytes, filtered.fault);
}

InputReport report_of(const char* path, const FilterOutcome& outcome, std::string_view first_bytes,
                      std::string_view fault)
{
    InputReport report;
    switch (outcome.status) {
    case FilterOutcome::Status::done:
        // Lines stamped with the year in full hold no record: said, where
        // they are what the input opens with and no record came out.
        if (!outcome.wrote && opens_with_full_year_stamp(first_bytes)) {
            say(report.said, {"contlapse: warning: ", path,
                              " opens with a stamp of four-digit year (YYYY-MM-DD), which no record has; "
                              "records begin YY-MM-DD: see the README for cut -c3-\n"});
        }
        return report;
    case FilterOutcome::Status::read_error:
        if (outcome.error_number == kDataFault) {
            report.ends = InputReport::Ends::failed;
            say(report.said, {"contlapse: ", fault, "\n"});
            return report;
        }
        return failed(path, outcome.error_number);
    case FilterOutcome::Status::hold_error:
        // A record line that waits for its end in a temporary file, which
        // could not be made or written: the input is not read past it.
        report.ends = InputReport::Ends::failed;
        say(report.said, {"contlapse: ", path, ": temporary file in ", platform::temporary_directory(), ": ",
                          platform::error_text(outcome.error_number), "\n"});
        return report;
    case FilterOutcome::Status::write_error:
        break;
    }
    report.ends = InputReport::Ends::write_failed;
    report.write_error = outcome.error_number;
    return report;
}

}  // namespace contlapse
