// The filter: records of a log in, day offsets and the records out.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "line_reader.h"
#include "output_writer.h"
#include "record_scan.h"

namespace contlapse {

struct FilterOutcome {
    enum class Status { done, read_error, write_error } status;
    platform::Error error_number;  // the failure's, 0 when done
};

// Which instructions search the text: the widest this machine runs (AVX2
// where it has it), or only those that every machine of its kind has.
enum class Search { widest, baseline };

// Turns record lines into output lines: the day offset from a reference
// Julian date, a blank, the line as read and a line ending: a line feed, or
// the one or two bytes given.
class RecordFilter {
public:
    explicit RecordFilter(double reference_jd, std::string_view line_ending = "\n",
                          Search search = Search::widest) noexcept;

    // Appends the output line for `line` to `out` when `line` is a record,
    // and nothing otherwise. False when writing to `out` fails.
    bool filter_line(std::string_view line, OutputWriter& out);

    // The same for each of `lines`, whole lines as LineReader::next() gives
    // them: each ends in a line feed but for the input's last line, and
    // kSearchOverrun readable bytes follow them, the first a line feed when
    // the last line lacks one. A line ends at its line feed, or at a
    // carriage return before it.
    bool filter_lines(std::string_view lines, OutputWriter& out);

    // The same for a line too long for the reader's buffer, given its first
    // bytes (LineReader::Status::partial): skips the line, or writes it as a
    // record with its rest copied through piece by piece, or has the reader
    // gather more of it when its first bytes decide nothing. Status::done
    // when the run can go on.
    FilterOutcome filter_long_line(std::string_view prefix, LineReader& reader, OutputWriter& out);

    // The record's Julian date minus the reference Julian date.
    double day_offset(const RecordFields& record) noexcept;

    // That offset as "%f" writes it, to `out` (kOffsetBufferSize bytes);
    // returns the number of characters.
    std::size_t format_day_offset(const RecordFields& record, char* out) noexcept;

private:
    template <class Steps>
    bool filter_lines_with(std::string_view lines, OutputWriter& out);
    bool filter_lines_avx2(std::string_view lines, OutputWriter& out);
    // Makes the record's day the cached one.
    void use_day(const RecordFields& record) noexcept;
    // format_day_offset() for a record in the usual form: at once from the
    // cached day and minute where it can, else by format_new_day_offset(),
    // which caches the day.
    std::size_t format_usual_offset(const UsualRecord& record, char* out) noexcept;
    std::size_t format_new_day_offset(const UsualRecord& record, char* out) noexcept;
    // Makes the record's minute of the cached day the cached one; false
    // when a second of it could reach a midnight or the reference time.
    bool use_minute(const UsualRecord& record) noexcept;
    // The whole output line for a record: `format` writes the offset to
    // the char* it is given and returns its length. With `padded`, `line`
    // is followed by kSearchOverrun readable bytes.
    template <bool padded, class Format>
    bool write_record(std::string_view line, OutputWriter& out, Format format);
    // The output line up to the record: the offset and a blank.
    bool write_offset(const RecordFields& record, OutputWriter& out);
    // The line ending of an output line, and the flush a terminal wants.
    bool end_line(OutputWriter& out) const;
    // That flush: each line at once when the output is line buffered.
    static bool flush_for_terminal(OutputWriter& out);

    double reference_jd_;
    Search search_;  // widest only where the machine has more than the baseline
    char ending_[2];  // both bytes always stored; ending_size_ of them used
    std::size_t ending_size_;
    // The last day seen: logs are in time order, so it changes rarely.
    int cached_year2_ = INT_MIN;
    int cached_month_ = 0;
    int cached_day_ = 0;
    // The same day as the first bytes of a usual record, or 0 when the
    // cached day was not set from one or lies out of range (see below); then
    // also the whole days of its offsets as text, and whether its seconds
    // count forward (1) or back from its end (-1, modulo 2^32).
    std::uint64_t cached_date_ = 0;
    char cached_days_text_[8] = {};
    std::size_t cached_days_size_ = 0;
    std::uint32_t cached_second_step_ = 1;
    // Of that day, the last hour and minute seen (UsualRecord::minute()) and
    // its seconds from the day's start, or to its end; 0 when none.
    std::uint64_t cached_minute_ = 0;
    std::uint32_t cached_minute_rest_ = 0;
    double cached_jdn_ = 0;
    // The cached day's midnight minus the reference midnight, in seconds,
    // and whether both Julian dates are small enough for whole seconds to
    // give the printed digits (see format_day_offset).
    std::int64_t cached_seconds_ = 0;
    bool cached_in_range_ = false;
};

// Runs every line of `reader` through a RecordFilter into `out`, then
// flushes `out`. Stops at the first failed read or write; what was written
// before it stays written (the output is flushed after a failed read too).
// `line_ending` ends each output line.
FilterOutcome filter_records(LineReader& reader, OutputWriter& out, double reference_jd,
                             std::string_view line_ending = "\n", Search search = Search::widest);

// The same for the lines read from `in` in blocks of `block_size`.
FilterOutcome filter_records(platform::Handle in, OutputWriter& out, double reference_jd,
                             std::size_t block_size = LineReader::kDefaultBlockSize,
                             Search search = Search::widest);

// The program: checks the arguments, filters the file they name to standard
// output, and returns the exit status (0 success, 1 input or output failed,
// 2 wrong arguments). Messages go to standard error.
int run(int argc, const char* const* argv);

}  // namespace contlapse
