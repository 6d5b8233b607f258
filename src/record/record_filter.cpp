// The record filter: the candidate lines judged, the output lines
// assembled, long lines judged and streamed; see record_filter.h.
#include "record_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "byte_order_mark.h"
#include "candidate_lines.h"
#include "record_scan.h"
#include "usual_record.h"

namespace contlapse {

RecordFilter::RecordFilter(double reference_jd, std::string_view line_ending, Search search, HeldLine* held) noexcept
    : offset_(reference_jd),
      held_(held != nullptr ? *held : own_held_),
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

std::size_t RecordFilter::one_piece_below(const OutputWriter& out) noexcept
{
    if (out.line_buffered() || out.through() < kOnePieceRoom) return 0;
    return out.through() - kOnePieceRoom + 1;
}

namespace {

// The first 64 bytes of a line that may be read past, with no call.
#if defined(CONTLAPSE_NEON)
// One load and one store of four vectors: GCC makes copies of 16 bytes
// pairs of loads and stores of two 8-byte registers, each store with an
// address of its own.
[[gnu::always_inline]] inline void copy_64(char* to, const char* from) noexcept
{
    vst1q_u8_x4(reinterpret_cast<std::uint8_t*>(to), vld1q_u8_x4(reinterpret_cast<const std::uint8_t*>(from)));
}
#else
// Four moves of 16 bytes, each a load and a store.
[[gnu::always_inline]] inline void copy_64(char* to, const char* from) noexcept
{
    for (std::size_t i = 0; i < 64; i += 16) std::memcpy(to + i, from + i, 16);
}
#endif

#if defined(CONTLAPSE_AVX2)
// The same in two moves of 32 bytes, for the AVX2 loop, which inlines it
// (flatten; always_inline would ask GCC to inline it into code not built
// for AVX2 too). GCC splits a 32-byte memcpy there into two 16-byte moves:
// the intrinsics it keeps whole.
[[gnu::target("avx2")]] inline void copy_64_avx2(char* to, const char* from) noexcept
{
    for (std::size_t i = 0; i < 64; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    }
}
#endif

}  // namespace

template <class Steps, class Line, class Format>
bool RecordFilter::write_record(Line line, OutputWriter& out, Format format, std::size_t below)
{
    constexpr bool padded = std::is_same_v<Line, PaddedLine>;
    std::string_view text;
    if constexpr (padded) {
        text = line.text;
    } else {
        text = line;
    }
    // Offset, blank, line and line feed in one piece where they fit the
    // output buffer (and are shorter than what it writes through); a longer
    // line goes through append(), which writes it straight out, and so does
    // every line for a terminal (`below` is then 0), which then has each
    // line flushed. The one piece saves the calls and tests of three
    // appends on every record, and the test of the terminal.
    if (text.size() >= below) return write_record_in_pieces(text, out, format);
    if (!out.room(kOnePieceRoom + text.size())) return false;
    char* p = out.next();
    p += format(p);
    *p++ = ' ';
    if constexpr (padded) {
        // The first 64 bytes in the widest moves at hand (copy_64), for any
        // line of up to 64 bytes whatever its length, then 16 bytes a move.
        // They read up to kShortLine bytes past a short line and 15 past a
        // longer one.
        constexpr std::size_t kShortLine = 64;
        static_assert(kShortLine <= kReadablePast && kShortLine <= kOnePieceSlack);
        const char* from = text.data();
#if defined(CONTLAPSE_AVX2)
        if constexpr (std::is_same_v<Steps, Avx2Steps>) {
            copy_64_avx2(p, from);
        } else {
            copy_64(p, from);
        }
#else
        copy_64(p, from);
#endif
        if (text.size() > kShortLine) {
            std::size_t i = kShortLine;
            do {
                std::memcpy(p + i, from + i, 16);
                i += 16;
            } while (i < text.size());
        }
    } else {
        std::memcpy(p, text.data(), text.size());
    }
    p += text.size();
    std::memcpy(p, ending_, sizeof ending_);
    p += ending_size_;
    out.advance_to(p);
    return true;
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
    line = past_byte_order_mark(line);
    RecordFields record;
    if (!scan_record(line, record)) return true;
    return write_record<void>(line, out, [&](char* p) { return offset_.format_day_offset(record, p); },
                        one_piece_below(out));
}

namespace {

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
bool RecordFilter::take_candidate(CandidateLine candidate, const char* end, OutputWriter& out, std::size_t below)
{
    const std::string_view line = line_of(candidate.start, candidate.lf, end);
    if (!candidate.usual) return filter_line(line, out);
    const char* const record = candidate.start;
    const auto format = [this, record](char* text) { return offset_.format_usual_offset(record, text); };
    return write_record<Steps>(PaddedLine{line}, out, format, below);
}

template <class Steps>
auto RecordFilter::take_into(PaddedLines lines, OutputWriter& out)
{
    return [this, end = lines.text.data() + lines.text.size(), &out, below = one_piece_below(out)](CandidateLine candidate) {
        return take_candidate<Steps>(candidate, end, out, below);
    };
}

bool RecordFilter::filter_lines(PaddedLines lines, OutputWriter& out)
{
#if defined(CONTLAPSE_AVX2)
    if (search_ == Search::widest) return filter_lines_avx2(lines, out);
#endif
#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
    return find_candidates<SearchSteps>(lines, take_into<SearchSteps>(lines, out));
#else
    return find_each_candidate(lines, take_into<void>(lines, out));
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
    return find_candidates<Avx2Steps>(lines, take_into<Avx2Steps>(lines, out));
}
#endif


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
    if (!gathering_) {
        judge_.reset();
        mark_ = 0;
        mark_settled_ = false;
    }
    // Whether a byte order mark opens the line, once its first bytes show
    // it: they may end inside one.
    if (!mark_settled_) {
        if (prefix.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(prefix)) {
            gathering_ = true;
            reader.extend();
            return go_on;
        }
        mark_ = prefix.size() - past_byte_order_mark(prefix).size();
        mark_settled_ = true;
    }
    prefix.remove_prefix(mark_);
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
    // The line waits in its file until its end is read; a failed read on
    // the way leaves nothing of it in the output.
    const auto hold_failed = [this] { return FilterOutcome{FilterOutcome::Status::hold_error, held_.error()}; };
    held_.start();
    if (!held_.add(prefix)) return hold_failed();
    LineReader::Status status = LineReader::Status::partial;
    while (status == LineReader::Status::partial) {
        std::string_view piece;
        status = reader.next_piece(piece);
        if (status == LineReader::Status::error) return read_failed();
        if (!held_.add(piece)) return hold_failed();
    }
    if (!write_offset(record, out)) return write_failed();
    switch (held_.copy_to(out)) {
    case HeldLine::Copied::done:
        break;
    case HeldLine::Copied::write_failed:
        return write_failed();
    case HeldLine::Copied::read_failed:
        return hold_failed();
    }
    return end_line(out) ? go_on : write_failed();
}

bool RecordFilter::finish_long_line(PaddedLines& lines, OutputWriter& out)
{
    gathering_ = false;
    const char* const begin = lines.text.data();
    const char* const end = begin + lines.text.size();
    // No line feed lies among the bytes judged (a byte order mark's and the
    // grammar's): the line's own lies past them, at the latest at `end`.
    const std::size_t judged = mark_ + judge_.judged();
    const auto* lf = static_cast<const char*>(
        std::memchr(begin + judged, '\n', static_cast<std::size_t>(end - begin) - judged + 1));
    std::string_view line = line_of(begin, lf, end);
    lines.text = lf >= end - 1 ? std::string_view() : std::string_view(lf + 1, static_cast<std::size_t>(end - lf - 1));
    // Where the first bytes did not settle the mark, the whole line does.
    line = past_byte_order_mark(line);
    RecordFields record;
    if (!judge_.finish(line, record)) return true;
    return write_record<void>(line, out, [&](char* p) { return offset_.format_day_offset(record, p); },
                        one_piece_below(out));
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

HeldLine::~HeldLine()
{
    if (open_) platform::close(file_);
}

void HeldLine::start() noexcept
{
    in_memory_ = 0;
    in_file_ = 0;
    if (memory_) return;
    // Without that memory every byte goes to the file.
    memory_.reset(new (std::nothrow) char[kInMemory]);
}

bool HeldLine::add(std::string_view bytes) noexcept
{
    if (memory_ && in_file_ == 0) {
        const std::size_t n = std::min(bytes.size(), kInMemory - in_memory_);
        std::memcpy(memory_.get() + in_memory_, bytes.data(), n);
        in_memory_ += n;
        bytes.remove_prefix(n);
    }
    if (bytes.empty()) return true;
    if (!open_) {
        const platform::OpenResult made = platform::open_temporary();
        if (made.error != 0) {
            error_ = made.error;
            return false;
        }
        file_ = made.handle;
        open_ = true;
    }
    while (!bytes.empty()) {
        const platform::Transfer put = platform::write_at(file_, bytes.data(), bytes.size(), in_file_);
        if (put.error != 0) {
            error_ = put.error;
            return false;
        }
        in_file_ += put.bytes;
        bytes.remove_prefix(put.bytes);
    }
    return true;
}

HeldLine::Copied HeldLine::copy_to(OutputWriter& out) noexcept
{
    if (!out.append(std::string_view(memory_.get(), in_memory_))) return Copied::write_failed;
    // The file read back into the output's own buffer, a block at a time:
    // no memory of its own. What it gathers goes out from the size the
    // writer writes through (a worker of a file in parts gathers 2.5 MiB
    // while it waits for its turn, which a line of its own would otherwise
    // fill).
    constexpr std::uint64_t kBlock = std::uint64_t{1} << 17;
    for (std::uint64_t at = 0; at < in_file_;) {
        const auto want = static_cast<std::size_t>(std::min({in_file_ - at, kBlock, std::uint64_t{out.capacity()}}));
        if (out.gathered() >= out.through() && !out.flush()) return Copied::write_failed;
        if (!out.room(want)) return Copied::write_failed;
        const platform::Transfer got = platform::read_at(file_, out.next(), want, at);
        // A file of the program's own that nobody else can reach gives back
        // what was written to it; anything else ends the line here.
        if (got.error != 0 || got.bytes == 0) {
            error_ = got.error;
            return Copied::read_failed;
        }
        out.advance_to(out.next() + got.bytes);
        at += got.bytes;
    }
    return Copied::done;
}

}  // namespace contlapse
