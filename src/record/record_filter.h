// The record filter: the lines of a log in, the output line of each record
// among them out (its day offset, a blank, the line as read and a line
// ending). A line that opens with a UTF-8 byte order mark is judged and
// written without it (byte_order_mark.h), whichever way it goes. It takes
// the candidate lines of the reader's runs of lines (candidate_lines.h),
// hands each to the matchers and each record to DayOffset, assembles the
// output lines, holds record lines too long for the buffers until their end
// is read (HeldLine), and picks the widest search the machine runs. The
// command line and its messages are not its business (contlapse.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "candidate_lines.h"
#include "day_offset.h"
#include "line_reader.h"
#include "output_writer.h"
#include "padded_lines.h"
#include "record_fields.h"
#include "record_scan.h"

namespace contlapse {

struct FilterOutcome {
    // hold_error: a record line too long for the buffers could not wait in
    // its temporary file (HeldLine) until its end was read.
    enum class Status { done, read_error, write_error, hold_error } status;
    platform::Error error_number;  // the failure's, 0 when done
    // Whether any output was written; set by the program's two callers of
    // filter_records() (one_input.cpp, parallel_filter.cpp).
    bool wrote = false;
};

// A record line too long for the reader's buffer, from its first bytes to
// its end, held while the rest of it is read: only a line read to its end
// goes out, so that a fault inside it (a failed read, compressed data at
// fault) writes no part of it, and a writer never waits for input in the
// middle of a line (a turn at a shared output, a terminal's reader). Its
// first kInMemory bytes in memory, had at the first such line; the rest in
// a temporary file of its own, made at the first line that needs it,
// written over from its start by each, and closed with the holder. Memory
// stays flat whatever the line's length.
class HeldLine {
public:
    HeldLine() noexcept = default;
    ~HeldLine();
    HeldLine(const HeldLine&) = delete;
    HeldLine& operator=(const HeldLine&) = delete;

    // A new line, empty.
    void start() noexcept;
    // The line's next bytes. False when the file cannot be made or take
    // them.
    bool add(std::string_view bytes) noexcept;
    // The whole line appended to `out`: done, `out` failed (its error), or
    // the file could not be read back (error(); the line's start may then
    // be out).
    enum class Copied { done, write_failed, read_failed };
    Copied copy_to(OutputWriter& out) noexcept;

    // Why add() or copy_to() failed.
    platform::Error error() const noexcept { return error_; }

    // The bytes held in memory: lines of up to a MiB (the most that is
    // usual for a dump in a log) go out with no file at all; writing a
    // line to the file and reading it back costs twice what its reading
    // costs.
    static constexpr std::size_t kInMemory = std::size_t{1} << 20;

private:
    std::unique_ptr<char[]> memory_;  // kInMemory bytes, or none where they could not be had
    std::size_t in_memory_ = 0;       // the line's first bytes, in memory_
    platform::Handle file_{0};
    bool open_ = false;
    std::uint64_t in_file_ = 0;  // the bytes of the line after those, in the file
    platform::Error error_ = 0;
};

// Which instructions search the text: the widest this machine runs (AVX2
// where it has it), or only those that every machine of its kind has.
enum class Search { widest, baseline };

class RecordFilter {
public:
    // Offsets from `reference_jd`; each output line ends in `line_ending`,
    // one byte or two. Long record lines wait in `held` where given (one
    // that outlives the filter, so that a worker that filters part after
    // part makes its file once), else in a HeldLine of the filter's own.
    explicit RecordFilter(double reference_jd, std::string_view line_ending = "\n",
                          Search search = Search::widest, HeldLine* held = nullptr) noexcept;

    // Appends the output line for `line` to `out` when `line` is a record,
    // and nothing otherwise. False when writing to `out` fails. Kept out of
    // the loops over lines (cold, not inlined), for which it is the rare
    // line that the whole grammar judges.
    [[gnu::cold, gnu::noinline]] bool filter_line(std::string_view line, OutputWriter& out);

    // The same for each of `lines`. A line ends at its line feed, or at a
    // carriage return before it. Stops at once when a write fails.
    bool filter_lines(PaddedLines lines, OutputWriter& out);

    // The same for a line too long for the reader's buffer, given its first
    // bytes (LineReader::Status::partial): skips the line, or writes it as a
    // record once all of it is read (held in the meantime: HeldLine), or has
    // the reader gather more of it when its first bytes decide nothing.
    // Status::done when the run can go on.
    FilterOutcome filter_long_line(std::string_view prefix, LineReader& reader, OutputWriter& out);

    // After filter_long_line() had the reader gather more of a line: true
    // while its first bytes are still to be settled. The next whole lines
    // the reader gives then begin with that line, which
    // finish_long_line() judges from where its first bytes left off
    // (writing it when it is a record), leaving the lines after it in
    // `lines`. False when writing fails.
    bool gathering() const noexcept { return gathering_; }
    bool finish_long_line(PaddedLines& lines, OutputWriter& out);

private:
    // A candidate line of lines that end at `end` (candidate_lines.h):
    // judged, or written at once where it is a usual record. False when
    // writing fails. `Steps` are the finder's (void for the one without
    // vector steps), whose widest moves copy the line.
    //
    // The path that writes a usual record is hot code, inlined into each
    // finder's loop, in every build: in a log it is the path most lines
    // take, and in the loop its values stay in registers between records
    // and the rare paths beneath it (a new minute, a tie, a line to judge in
    // full, a write) stay out of the way, being cold and not inlined. Made
    // a function of its own, it cost every line a record a call and the
    // spills around it: 122 instructions a line instead of 83 with AVX2,
    // 125 instead of 96 with SSE2 alone; made cold, 132 and 157; and the
    // realistic log and the log of one record in ten 5 to 15% more too.
    // (callgrind puts much of this path under the loop's "[clone .cold]":
    // once a jump has taken the loop into a cold block and another has
    // brought it back, callgrind goes on counting the loop's own code
    // there. Counted by address, 99.7% of the loop's instructions on such a
    // log run in the loop's own code, and 0.3% in the cold blocks.)
    template <class Steps>
    [[gnu::always_inline]] inline bool take_candidate(CandidateLine candidate, const char* end, OutputWriter& out,
                                                      std::size_t below);
    // take_candidate() for the lines of `lines`, as the finders call it.
    template <class Steps>
    auto take_into(PaddedLines lines, OutputWriter& out);
    bool filter_lines_avx2(PaddedLines lines, OutputWriter& out);
    // The whole output line for a record, `line` being a std::string_view or
    // a PaddedLine (which is copied in moves that run past it):
    // `format` writes the offset to the char* it is given and returns its
    // length. A line of `below` bytes or more goes piece by piece
    // (one_piece_below()). Inlined into the loops as take_candidate() is,
    // which a link of the whole program (LTO) would otherwise not do.
    // A PaddedLine is copied with the widest moves of `Steps`.
    template <class Steps, class Line, class Format>
    [[gnu::always_inline]] inline bool write_record(Line line, OutputWriter& out, Format format, std::size_t below);
    // The bytes of ending_, all of which write_record() stores.
    static constexpr std::size_t kEndingBytes = 2;
    // The room write_record() takes for a line in one piece, besides the
    // line: the offset, the blank, the line ending, and what the moves of a
    // line store past it.
    static constexpr std::size_t kOnePieceSlack = 64;
    static constexpr std::size_t kOnePieceRoom = kOffsetBufferSize + 1 + kEndingBytes + kOnePieceSlack;
    // The lines shorter than this go to `out` in one piece: those whose
    // room is no more than out.through(), or none when `out` is line
    // buffered. Asked once for a run of lines, as neither changes in it.
    static std::size_t one_piece_below(const OutputWriter& out) noexcept;
    // The same for a line too long for one piece of the output buffer,
    // appended piece by piece: rare, and kept out of the loops over lines.
    template <class Format>
    [[gnu::cold, gnu::noinline]] bool write_record_in_pieces(std::string_view line, OutputWriter& out,
                                                             Format format);
    // The output line up to the record: the offset and a blank.
    bool write_offset(const RecordFields& record, OutputWriter& out);
    // The line ending of an output line, and the flush a terminal wants.
    bool end_line(OutputWriter& out) const;
    // That flush: each line at once when the output is line buffered.
    static bool flush_for_terminal(OutputWriter& out);

    DayOffset offset_;
    PrefixJudge judge_;  // of the line being gathered
    // Of that line too: the bytes of the byte order mark at its start (0 or
    // 3) once its first bytes have settled whether there is one.
    std::size_t mark_ = 0;
    bool mark_settled_ = false;
    bool gathering_ = false;
    HeldLine own_held_;
    HeldLine& held_;  // a long record line until its end is read
    Search search_;  // widest only where the machine has more than the baseline
    char ending_[kEndingBytes];  // both bytes always stored; ending_size_ of them used
    std::size_t ending_size_;
};

// Runs every line of `reader` through a RecordFilter into `out`, then
// flushes `out`. Stops at the first failed read or write; what was written
// before it stays written (the output is flushed after a failed read too).
// `line_ending` ends each output line; `held`, where given, holds the
// long record lines (RecordFilter).
//
// Inlined into each of the program's two callers, where the line ending and
// the search are known: the reading on one thread (one_input.cpp) and each
// worker of a file in parts (parallel_filter.cpp). The SSE2 loop, inlined in
// here, costs some 5% more a record in one copy shared by both.
[[gnu::always_inline]] inline FilterOutcome filter_records(LineReader& reader, OutputWriter& out,
                                                           double reference_jd, std::string_view line_ending = "\n",
                                                           Search search = Search::widest,
                                                           HeldLine* held = nullptr)
{
    RecordFilter filter(reference_jd, line_ending, search, held);
    // What was read stays written, also when a read fails.
    const auto finish = [&out](FilterOutcome outcome) {
        if (!out.flush()) return FilterOutcome{FilterOutcome::Status::write_error, out.error_number()};
        return outcome;
    };
    for (;;) {
        PaddedLines lines;
        switch (reader.next(lines)) {
        case LineReader::Status::complete:
            if (filter.gathering() && !filter.finish_long_line(lines, out)) {
                return {FilterOutcome::Status::write_error, out.error_number()};
            }
            if (!filter.filter_lines(lines, out)) {
                return {FilterOutcome::Status::write_error, out.error_number()};
            }
            continue;
        case LineReader::Status::partial: {
            // `lines` holds the first bytes of one long line.
            const FilterOutcome outcome = filter.filter_long_line(lines.text, reader, out);
            if (outcome.status == FilterOutcome::Status::done) continue;
            return outcome.status == FilterOutcome::Status::write_error ? outcome : finish(outcome);
        }
        case LineReader::Status::end:
            return finish({FilterOutcome::Status::done, 0});
        case LineReader::Status::error:
            return finish({FilterOutcome::Status::read_error, reader.error_number()});
        }
    }
}

}  // namespace contlapse
