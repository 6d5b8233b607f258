// The record filter's loop over lines, its output assembly and its long
// lines; see record_filter.h.
#include "record_filter.h"

#include <algorithm>
#include <cstdint>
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
    if (room > out.capacity()) return write_record_in_pieces(text, out, format);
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

template <class Format>
bool RecordFilter::write_record_in_pieces(std::string_view line, OutputWriter& out, Format format)
{
    char offset[kOffsetBufferSize + 1];
    std::size_t n = format(offset);
    offset[n++] = ' ';
    return out.append(std::string_view(offset, n)) && out.append(line) && end_line(out);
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
#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
    return filter_lines_with<SearchSteps>(lines, out);
#else
    return filter_each_line(lines, out);
#endif
}

#if defined(CONTLAPSE_AVX2)
// The same loop compiled for AVX2: flatten puts every function it calls
// into it, so that the search steps, compiled for AVX2 alone, are inlined
// where AVX2 code may run; but for those marked noinline, the rare paths
// (the whole grammar, the system's writes, the slow offsets), which stay
// out of it.
[[gnu::flatten, gnu::target("avx2")]] bool RecordFilter::filter_lines_avx2(PaddedLines lines, OutputWriter& out)
{
    return filter_lines_with<Avx2Steps>(lines, out);
}
#endif

namespace {

// usual_start(), in one 32-byte test where the steps are AVX2's.
template <class Steps>
UsualStart usual_start_for(const char* p) noexcept
{
#if defined(CONTLAPSE_AVX2)
    static_assert(kUsualStartRead32 <= kReadablePast);
    if constexpr (std::is_same_v<Steps, Avx2Steps>) return usual_start_avx2(p);
#endif
    return usual_start(p);
}

// How far past a CONT in a message the lines with the usual stamp and
// another word are taken one at a time (see filter_lines_with): some 64
// lines of a usual length. A bound on bytes, which the loop over such lines
// tests with the same compare as the lines' end, costs less than a count.
constexpr std::uintptr_t kBytesOneByOne = 4096;

// The line from `start` to the line feed `lf`, without its line ending: a
// carriage return before the line feed goes too, but not one that ends the
// input's last line, which has no line feed (`lf` is then `end`).
std::string_view line_of(const char* start, const char* lf, const char* end) noexcept
{
    auto length = static_cast<std::size_t>(lf - start);
    if (lf[-1] == '\r' && lf != end) --length;
    return {start, length};
}

}  // namespace

template <class Steps>
inline bool RecordFilter::filter_lines_with(PaddedLines lines, OutputWriter& out)
{
    // The usual-form test reads kUsualRecordLength bytes from the start of
    // any line, also the last.
    static_assert(kUsualRecordLength <= kReadablePast);
    const char* const begin = lines.text.data();
    const char* const end = begin + lines.text.size();
    if (begin == end) return true;
    // A record's first CONT is its word, so the lines are judged at the
    // places of CONT, in order, and a place is passed over when the bytes
    // before it rule out a stamp. A line that may be a record is judged
    // whole, and the search goes on after it: whatever else it holds has
    // been decided with it. Where the search goes on, at the start of a
    // line, a usual record is looked for first: records in a row cost no
    // search.
    //
    // A CONT in a message says that CONT is common in these lines; then the
    // next lines are taken one at a time, up to kBytesOneByOne on, as long as
    // each opens with the usual stamp: the stamp and the word after it
    // settle such a line at less cost than the places of CONT in it. Any
    // other line goes back to the search.
    RecordWordFinder<Steps> words(begin, end);
    const char* const last = end - 1;  // a line feed here or past it ends the lines
    // Where the lines one at a time stop: kBytesOneByOne past the last CONT
    // in a message. An address as a number: the bound may lie past the
    // lines.
    std::uintptr_t one_by_one_until = 0;
    UsualStart kind = usual_start_for<Steps>(begin);
    for (const char* line_start = begin;;) {
        const char* start = line_start;  // of the line a record is in
        const char* lf;
        if (kind == UsualStart::record) {
            lf = end_of_line<Steps>(line_start + kUsualRecordLength);
        } else if (kind == UsualStart::other_word &&
                   reinterpret_cast<std::uintptr_t>(line_start) < one_by_one_until) {
            // A loop of its own, whose few values stay in registers, while
            // lines open with the usual stamp and another word; one test of
            // its bound also stops it at the lines' end.
            const std::uintptr_t stop = std::min(one_by_one_until, reinterpret_cast<std::uintptr_t>(last));
            for (;;) {
                // Its line feed lies past the stamp and the word's first byte.
                lf = end_of_line<Steps>(line_start + kUsualWordAt + 1);
                if (reinterpret_cast<std::uintptr_t>(lf) >= stop) break;
                line_start = lf + 1;
                kind = usual_start_for<Steps>(line_start);
                // A record, or a line of neither kind, is judged anew.
                if (kind != UsualStart::other_word) break;
            }
            if (kind != UsualStart::other_word) continue;
        } else if (static_cast<unsigned char>(line_start[0]) > ':') {
            // A record's first byte is one of its stamp's, at or below ':'
            // (see may_follow_stamp): this line is none, whatever CONT it
            // holds, and is passed to its line feed, which costs less than
            // the places of CONT in it where they are many.
            kind = UsualStart::neither;
            lf = end_of_long_line<Steps>(line_start);
        } else {
            kind = UsualStart::neither;
            // The bytes before a record's word belong to its line.
            words.go_to(line_start + kShortestStamp);
            const char* word = words.next();
            if (word == end) return true;
            lf = end_of_line<Steps>(word + kRecordWord.size());
            // A usual record begins kUsualWordAt bytes before its word, at
            // the start of a line; the colon before its second settles
            // most other places at once. The word lies at least
            // kShortestStamp bytes past line_start, so word[-4] is in the
            // lines; `start` is formed only once the word is known to lie
            // kUsualWordAt bytes in.
            if (word[-4] == ':' && word - line_start >= kUsualWordAt &&
                (word - kUsualWordAt == line_start || word[-kUsualWordAt - 1] == '\n') &&
                is_usual_record(word - kUsualWordAt)) {
                start = word - kUsualWordAt;
                kind = UsualStart::record;
            } else if (!may_follow_stamp(word)) {
                // Not a record's word, and no CONT before it in its line was
                // one: the line is no record, and CONT is common here. The
                // eight bytes it reads lie in the lines, past line_start;
                // where some of them belong to the line before (the word
                // lies fewer than eight bytes into a later line), the word
                // lies fewer than kShortestStamp bytes into its line and is
                // no record's word, which either answer leads to: false
                // says so at once, true through the full grammar.
                one_by_one_until = reinterpret_cast<std::uintptr_t>(word) + kBytesOneByOne;
            } else if (!filter_line(line_of(start_of_line<Steps>(line_start, word), lf, end), out)) {
                return false;
            }
        }
        if (kind == UsualStart::record) {
            const UsualRecord usual = UsualRecord::at(start);
            const auto format = [&](char* text) { return offset_.format_usual_offset(usual, text); };
            if (!write_record(PaddedLine{line_of(start, lf, end)}, out, format)) return false;
        }
        if (lf >= last) return true;
        line_start = lf + 1;
        kind = usual_start_for<Steps>(line_start);
    }
}

// The loop for machines without vector steps. There a search for CONT
// looks at the text a byte or a few at a time, and text made of the word's
// own letters (lines of N, of C) makes it stop at nearly every byte, where
// the C library's memchr, written for each machine with the widest
// instructions it has, finds a line feed many bytes a step. So each line is
// taken in turn: its stamp settles most lines (a usual record, or the usual
// stamp and another word, which is no record), its first byte settles most
// others, the full grammar the rest, and memchr finds where it ends. No line
// costs more than the straightforward reading spends on finding the same
// line feed and copying the line.
bool RecordFilter::filter_each_line(PaddedLines lines, OutputWriter& out)
{
    static_assert(kUsualRecordLength <= kReadablePast);
    const char* const begin = lines.text.data();
    const char* const end = begin + lines.text.size();
    if (begin == end) return true;
    // The first line feed from `at` on: one lies at the latest at `end`.
    const auto line_feed = [end](const char* at) {
        return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at) + 1));
    };
    for (const char* line_start = begin;;) {
        const char* lf;
        switch (usual_start(line_start)) {
        case UsualStart::record: {
            lf = line_feed(line_start + kUsualRecordLength);
            const UsualRecord usual = UsualRecord::at(line_start);
            const auto format = [&](char* text) { return offset_.format_usual_offset(usual, text); };
            if (!write_record(PaddedLine{line_of(line_start, lf, end)}, out, format)) return false;
            break;
        }
        case UsualStart::other_word:
            // Its line feed lies past the stamp and the word's first byte.
            lf = line_feed(line_start + kUsualWordAt + 1);
            break;
        case UsualStart::neither:
            lf = line_feed(line_start);
            // A record's first byte is one of its stamp's, at or below ':'
            // (see may_follow_stamp): a line that opens with a letter is
            // settled by it, and so is an empty one.
            if (lf != line_start && static_cast<unsigned char>(line_start[0]) <= ':' &&
                !filter_line(line_of(line_start, lf, end), out)) {
                return false;
            }
            break;
        }
        if (end - lf <= 1) return true;
        line_start = lf + 1;
    }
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
    // The same line, grown, goes on where its judgement stopped.
    if (!gathering_) judge_.reset();
    const Verdict verdict = judge_.judge(prefix, record);
    gathering_ = verdict == Verdict::undecided;
    switch (verdict) {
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

bool RecordFilter::finish_long_line(PaddedLines& lines, OutputWriter& out)
{
    gathering_ = false;
    const char* const begin = lines.text.data();
    const char* const end = begin + lines.text.size();
    // No line feed lies among the bytes judged: the line's own lies past
    // them, at the latest at `end`.
    const auto* lf = static_cast<const char*>(
        std::memchr(begin + judge_.judged(), '\n', static_cast<std::size_t>(end - begin) - judge_.judged() + 1));
    const std::string_view line = line_of(begin, lf, end);
    lines.text = lf >= end - 1 ? std::string_view() : std::string_view(lf + 1, static_cast<std::size_t>(end - lf - 1));
    RecordFields record;
    if (!judge_.finish(line, record)) return true;
    return write_record(line, out, [&](char* p) { return offset_.format_day_offset(record, p); });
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
