// The record filter's loop over lines, its output assembly and its long
// lines; see record_filter.h.
#include "record_filter.h"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "byte_search.h"
#include "record_scan.h"
#include "usual_record.h"
#include "word_search.h"

namespace contlapse {

RecordFilter::RecordFilter(double reference_jd, std::string_view line_ending, Search search) noexcept
    : offset_(reference_jd),
      search_(Search::baseline),
      ending_{line_ending[0], line_ending.size() > 1 ? line_ending[1] : '\0'},
      ending_size_(line_ending.size() > 1 ? 2 : 1)
{
#if defined(CONTLAPSE_AVX2)
    if (search == Search::widest && has_avx2()) search_ = Search::widest;
#else
    static_cast<void>(search);
#endif
}

template <class Line, class Format>
bool RecordFilter::write_record(Line line, OutputWriter& out, Format format)
{
    constexpr bool padded = std::is_same_v<Line, PaddedLine>;
    std::string_view text;
    if constexpr (padded) {
        text = line.text;
    } else {
        text = line;
    }
    // Offset, blank, line and line feed in one piece where they fit the
    // output buffer; a longer line goes through append(), which writes it
    // straight out when it is larger than the buffer. The one piece saves
    // the calls and tests of three appends on every record.
    constexpr std::size_t kShortLine = 64;
    constexpr std::size_t kSlack = kShortLine;  // the copy below stores 16 bytes at a time
    const std::size_t room = kOffsetBufferSize + 1 + text.size() + sizeof ending_ + kSlack;
    if (room > out.capacity()) {
        char offset[kOffsetBufferSize + 1];
        std::size_t n = format(offset);
        offset[n++] = ' ';
        return out.append(std::string_view(offset, n)) && out.append(text) && end_line(out);
    }
    char* p = out.reserve(room);
    if (p == nullptr) return false;
    char* const start = p;
    p += format(p);
    *p++ = ' ';
    if constexpr (padded) {
        // 16 bytes a move, with no call: four moves for any line of up to
        // 64 bytes, whatever its length. They read up to kShortLine bytes
        // past a short line and 15 past a longer one.
        static_assert(kShortLine <= kReadablePast);
        const char* from = text.data();
        for (std::size_t i = 0; i < kShortLine; i += 16) std::memcpy(p + i, from + i, 16);
        for (std::size_t i = kShortLine; i < text.size(); i += 16) std::memcpy(p + i, from + i, 16);
    } else {
        std::memcpy(p, text.data(), text.size());
    }
    p += text.size();
    std::memcpy(p, ending_, sizeof ending_);
    p += ending_size_;
    out.commit(static_cast<std::size_t>(p - start));
    return flush_for_terminal(out);
}

bool RecordFilter::filter_line(std::string_view line, OutputWriter& out)
{
    RecordFields record;
    if (!scan_record(line, record)) return true;
    return write_record(line, out, [&](char* p) { return offset_.format_day_offset(record, p); });
}

bool RecordFilter::filter_lines(PaddedLines lines, OutputWriter& out)
{
#if defined(CONTLAPSE_AVX2)
    if (search_ == Search::widest) return filter_lines_avx2(lines, out);
#endif
    return filter_lines_with<SearchSteps>(lines, out);
}

#if defined(CONTLAPSE_AVX2)
// The same loop compiled for AVX2: flatten puts every function it calls
// into it, so that the search steps, compiled for AVX2 alone, are inlined
// where AVX2 code may run.
[[gnu::flatten, gnu::target("avx2")]] bool RecordFilter::filter_lines_avx2(PaddedLines lines, OutputWriter& out)
{
    return filter_lines_with<Avx2Steps>(lines, out);
}
#endif

namespace {

// The fewest bytes before a record's word: "1-1-1 1:1:1CONT".
constexpr std::ptrdiff_t kShortestStamp = 11;

// How many lines with the usual stamp and another word are skipped one at a
// time after a CONT in a message (see filter_lines_with).
constexpr int kLinesOneByOne = 64;

}  // namespace

template <class Steps>
inline bool RecordFilter::filter_lines_with(PaddedLines lines, OutputWriter& out)
{
    // The usual-form test reads kUsualRecordLength bytes from the start of
    // any line, also the last.
    static_assert(kUsualRecordLength <= kReadablePast);
    const char* p = lines.text.data();
    const char* const end = p + lines.text.size();
    // After a "CONT" in the message of a line with the usual stamp, the
    // next lines that open with the usual stamp and are no records are
    // skipped one at a time, kLinesOneByOne of them: where CONT is that
    // common, settling a line by its first bytes costs less than searching
    // for the word. Records are written as ever, and any other line is
    // searched as it would be anyway. Elsewhere the search passes over many
    // lines a step.
    int lines_one_by_one = 0;
    // p is at the start of a line on every turn.
    while (p != end) {
        bool is_usual = is_usual_record(p);
        if (!is_usual && lines_one_by_one > 0 && has_usual_stamp(p)) {
            --lines_one_by_one;
            // Not a record; its line feed lies past the stamp and the word's
            // first byte.
            const char* lf = end_of_line<Steps>(p + kUsualWordAt + 1);
            if (lf == end) return true;
            p = lf + 1;
            continue;
        }
        const char* start = p;
        const char* word = p + kUsualWordAt;
        if (!is_usual) {
            word = find_record_word<Steps>(p, end);
            if (word == end) return true;
            // The line at p is not a usual record; a usual one further on
            // begins at a line feed.
            if (word - p > kUsualWordAt && word[-kUsualWordAt - 1] == '\n' &&
                is_usual_record(word - kUsualWordAt)) {
                is_usual = true;
                start = word - kUsualWordAt;
            } else {
                start = start_of_line<Steps>(p, word);
            }
        }
        const char* lf = end_of_line<Steps>(word + kRecordWord.size());
        auto length = static_cast<std::size_t>(lf - start);
        if (lf[-1] == '\r' && lf != end) --length;
        const std::string_view line(start, length);
        if (is_usual) {
            const UsualRecord usual = UsualRecord::at(start);
            const auto format = [&](char* text) { return offset_.format_usual_offset(usual, text); };
            if (!write_record(PaddedLine{line}, out, format)) return false;
        } else if (word - start < kShortestStamp) {
            // Not a record: a record's stamp holds no C, so its first CONT is
            // its word, at least kShortestStamp bytes in.
        } else if (has_usual_stamp(start)) {
            // Not a record, and CONT is common here: see lines_one_by_one.
            lines_one_by_one = kLinesOneByOne;
        } else if (!filter_line(line, out)) {
            return false;
        }
        if (lf == end) return true;
        p = lf + 1;
    }
    return true;
}

FilterOutcome RecordFilter::filter_long_line(std::string_view prefix, LineReader& reader,
                                             OutputWriter& out)
{
    constexpr FilterOutcome go_on{FilterOutcome::Status::done, 0};
    const auto read_failed = [&reader] {
        return FilterOutcome{FilterOutcome::Status::read_error, reader.error_number()};
    };
    const auto write_failed = [&out] {
        return FilterOutcome{FilterOutcome::Status::write_error, out.error_number()};
    };
    RecordFields record;
    switch (judge_prefix(prefix, record)) {
    case Verdict::undecided:
        reader.extend();
        return go_on;
    case Verdict::not_record:
        return reader.skip_rest() ? go_on : read_failed();
    case Verdict::record:
        break;
    }
    if (!write_offset(record, out) || !out.append(prefix)) return write_failed();
    LineReader::Status status = LineReader::Status::partial;
    while (status == LineReader::Status::partial) {
        std::string_view piece;
        status = reader.next_piece(piece);
        if (status == LineReader::Status::error) return read_failed();
        if (!out.append(piece)) return write_failed();
    }
    return end_line(out) ? go_on : write_failed();
}

bool RecordFilter::write_offset(const RecordFields& record, OutputWriter& out)
{
    char text[kOffsetBufferSize + 1];
    std::size_t n = offset_.format_day_offset(record, text);
    text[n++] = ' ';
    return out.append(std::string_view(text, n));
}

bool RecordFilter::end_line(OutputWriter& out) const
{
    return out.append(std::string_view(ending_, ending_size_)) && flush_for_terminal(out);
}

bool RecordFilter::flush_for_terminal(OutputWriter& out)
{
    return !out.line_buffered() || out.flush();
}

FilterOutcome filter_records(LineReader& reader, OutputWriter& out, double reference_jd,
                             std::string_view line_ending, Search search)
{
    RecordFilter filter(reference_jd, line_ending, search);
    // What was read stays written, also when a read fails.
    const auto finish = [&out](FilterOutcome outcome) {
        if (!out.flush()) return FilterOutcome{FilterOutcome::Status::write_error, out.error_number()};
        return outcome;
    };
    for (;;) {
        PaddedLines lines;
        switch (reader.next(lines)) {
        case LineReader::Status::complete:
            if (!filter.filter_lines(lines, out)) {
                return {FilterOutcome::Status::write_error, out.error_number()};
            }
            continue;
        case LineReader::Status::partial: {
            // `lines` holds the first bytes of one long line.
            const FilterOutcome outcome = filter.filter_long_line(lines.text, reader, out);
            if (outcome.status == FilterOutcome::Status::done) continue;
            return outcome.status == FilterOutcome::Status::read_error ? finish(outcome) : outcome;
        }
        case LineReader::Status::end:
            return finish({FilterOutcome::Status::done, 0});
        case LineReader::Status::error:
            return finish({FilterOutcome::Status::read_error, reader.error_number()});
        }
    }
}

FilterOutcome filter_records(platform::Handle in, OutputWriter& out, double reference_jd,
                             std::size_t block_size, Search search)
{
    LineReader reader(in, block_size);
    return filter_records(reader, out, reference_jd, "\n", search);
}

}  // namespace contlapse
