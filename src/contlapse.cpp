#include "contlapse.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string_view>

#include "byte_search.h"
#include "int_argument.h"
#include "julian_date.h"
#include "offset_format.h"
#include "platform.h"

namespace contlapse {
namespace {

// hour / 24.0, minute / 1440.0 and second / 86400.0 for every value a record
// field can hold, [-9, 99]: a lookup in place of three divisions, with the
// very same quotients.
struct DayFractions {
    static constexpr int kLowest = -9;
    static constexpr int kCount = 99 - kLowest + 1;
    double hour[kCount];
    double minute[kCount];
    double second[kCount];
};

constexpr DayFractions kDayFractions = [] {
    DayFractions f{};
    for (int i = 0; i < DayFractions::kCount; ++i) {
        const int v = i + DayFractions::kLowest;
        f.hour[i] = v / 24.0;
        f.minute[i] = v / 1440.0;
        f.second[i] = v / 86400.0;
    }
    return f;
}();

constexpr std::size_t fraction_index(int field) noexcept
{
    return static_cast<std::size_t>(field - DayFractions::kLowest);
}

}  // namespace

RecordFilter::RecordFilter(double reference_jd, std::string_view line_ending, Search search) noexcept
    : reference_jd_(reference_jd),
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

void RecordFilter::use_day(const RecordFields& r) noexcept
{
    if (r.year2 == cached_year2_ && r.month == cached_month_ && r.day == cached_day_) return;
    cached_year2_ = r.year2;
    cached_month_ = r.month;
    cached_day_ = r.day;
    cached_date_ = 0;
    cached_minute_ = 0;
    cached_jdn_ = JDN(2000 + r.year2, r.month, r.day);
    constexpr double kSmall = 1 << 22;
    cached_in_range_ = std::fabs(cached_jdn_) < kSmall && std::fabs(reference_jd_) < kSmall;
    // Both end in .5, so their difference is a whole number of days, exact
    // in range.
    if (cached_in_range_) cached_seconds_ = static_cast<std::int64_t>(cached_jdn_ - reference_jd_) * 86400;
    if (cached_in_range_) {
        // The whole days of the offset of a record of this day, for a time
        // of day strictly inside the day: D days after the reference day
        // give D and a fraction; D days before it, -(D - 1) and a fraction
        // counted back from the next midnight. Below 2^23 days: a sign and
        // at most seven digits.
        const std::int64_t days = cached_seconds_ / 86400;
        cached_days_size_ = days >= 0 ? write_whole_days(false, static_cast<std::uint64_t>(days), cached_days_text_)
                                      : write_whole_days(true, static_cast<std::uint64_t>(-days - 1), cached_days_text_);
        cached_second_step_ = days >= 0 ? 1 : ~std::uint32_t{0};  // +1 or -1, modulo 2^32
    }
}

double RecordFilter::day_offset(const RecordFields& r) noexcept
{
    use_day(r);
    // TOD's sum, term by term in its order, so the result is the same double.
    const double jd = cached_jdn_ + kDayFractions.hour[fraction_index(r.hour)] +
                      kDayFractions.minute[fraction_index(r.minute)] +
                      kDayFractions.second[fraction_index(r.second)];
    return jd - reference_jd_;
}

// The exact offset is a whole number of seconds, S, and S / 86400 days is
// 625 S / 54 millionths of a day: never nearer than 1/54 millionth (1.85e-8
// days) to a point where the sixth decimal changes, unless it lies exactly
// on one (625 S mod 54 = 27). The double that day_offset() computes is off
// by at most four roundings of a value below 2^23, 4 * 2^-30 < 3.8e-9 days,
// when both Julian dates lie below 2^22 in magnitude. So, but for ties and
// S = 0 (where the double may be -0.0 or a rounding's crumb), rounding S
// itself gives the very digits that "%f" gives for the double; the tests
// check it against snprintf for every field value over several days.
std::size_t RecordFilter::format_day_offset(const RecordFields& r, char* out) noexcept
{
    use_day(r);
    if (cached_in_range_) {
        const std::int64_t seconds =
            cached_seconds_ + std::int64_t{r.hour} * 3600 + r.minute * 60 + r.second;
        if (seconds != 0) {
            if (const std::size_t n = format_seconds(seconds, out)) return n;
        }
    }
    return format_offset(day_offset(r), out);
}

// The usual record of a day in range, in a minute seen before: the whole
// days are the cached day's, and the decimals come from the seconds left
// of the day (or, before the reference day, to its end), which lie
// strictly between 0 and a day.
inline std::size_t RecordFilter::format_usual_offset(const UsualRecord& usual, char* out) noexcept
{
    if (usual.date == cached_date_ && (usual.minute() == cached_minute_ || use_minute(usual))) {
        // The minute's rest plus the second, or minus it before the
        // reference day.
        const auto second = static_cast<std::uint32_t>(usual.second());
        const std::uint32_t rest = cached_minute_rest_ + second * cached_second_step_;
        std::uint32_t millionths = 0;
        if (day_millionths(rest, millionths)) {
            std::memcpy(out, cached_days_text_, sizeof cached_days_text_);
            return cached_days_size_ + write_decimals(millionths, out + cached_days_size_);
        }
    }
    return format_new_day_offset(usual, out);
}

bool RecordFilter::use_minute(const UsualRecord& usual) noexcept
{
    const auto minute = static_cast<std::uint32_t>(usual.minute_seconds());
    const bool forward = cached_seconds_ >= 0;
    // Seconds 0-99 of the minute keep the time of day below a day, and
    // above 0 where that matters: before the reference day, and on it.
    if (minute + 99 >= 86400 || (minute == 0 && (!forward || cached_seconds_ == 0))) return false;
    cached_minute_ = usual.minute();
    cached_minute_rest_ = forward ? minute : 86400 - minute;
    return true;
}

std::size_t RecordFilter::format_new_day_offset(const UsualRecord& usual, char* out) noexcept
{
    const RecordFields r = usual.fields();
    use_day(r);
    if (cached_in_range_) cached_date_ = usual.date;
    return format_day_offset(r, out);
}

template <bool padded, class Format>
bool RecordFilter::write_record(std::string_view line, OutputWriter& out, Format format)
{
    // Offset, blank, line and line feed in one piece where they fit the
    // output buffer; a longer line goes through append(), which writes it
    // straight out when it is larger than the buffer.
    constexpr std::size_t kShortLine = 64;
    constexpr std::size_t kSlack = kShortLine;  // the copy below stores 16 bytes at a time
    const std::size_t room = kOffsetBufferSize + 1 + line.size() + sizeof ending_ + kSlack;
    if (room > out.capacity()) {
        char text[kOffsetBufferSize + 1];
        std::size_t n = format(text);
        text[n++] = ' ';
        return out.append(std::string_view(text, n)) && out.append(line) && end_line(out);
    }
    char* p = out.reserve(room);
    if (p == nullptr) return false;
    char* const start = p;
    p += format(p);
    *p++ = ' ';
    if constexpr (padded) {
        // 16 bytes a move, with no call: four moves for any line of up to
        // 64 bytes, whatever its length.
        const char* from = line.data();
        for (std::size_t i = 0; i < kShortLine; i += 16) std::memcpy(p + i, from + i, 16);
        for (std::size_t i = kShortLine; i < line.size(); i += 16) std::memcpy(p + i, from + i, 16);
    } else {
        std::memcpy(p, line.data(), line.size());
    }
    p += line.size();
    std::memcpy(p, ending_, sizeof ending_);
    p += ending_size_;
    out.commit(static_cast<std::size_t>(p - start));
    return flush_for_terminal(out);
}

bool RecordFilter::filter_line(std::string_view line, OutputWriter& out)
{
    RecordFields record;
    if (!scan_record(line, record)) return true;
    return write_record<false>(line, out, [&](char* p) { return format_day_offset(record, p); });
}

namespace {

constexpr std::string_view kWord = "CONT";
// Where the word of a usual record begins.
constexpr std::ptrdiff_t kUsualWordAt = 18;

// The first "CONT" in [p, end), or end.
template <class Steps>
const char* find_word(const char* p, const char* end) noexcept
{
    constexpr std::size_t kLast = kWord.size() - 1;
    for (;; ++p) {
        p = find_candidate<Steps>(p, end, kWord[0], kWord[kLast], kLast);
        if (end - p < static_cast<std::ptrdiff_t>(kWord.size())) return end;
        if (std::memcmp(p, kWord.data(), kWord.size()) == 0) return p;
    }
}

}  // namespace

bool RecordFilter::filter_lines(std::string_view lines, OutputWriter& out)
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
[[gnu::flatten, gnu::target("avx2")]] bool RecordFilter::filter_lines_avx2(std::string_view lines,
                                                                            OutputWriter& out)
{
    return filter_lines_with<Avx2Steps>(lines, out);
}
#endif

template <class Steps>
inline bool RecordFilter::filter_lines_with(std::string_view lines, OutputWriter& out)
{
    const char* p = lines.data();
    const char* const end = p + lines.size();
    // p is at the start of a line on every turn.
    while (p != end) {
        UsualRecord usual;
        // A line shorter than a usual record ends in a line feed among the
        // bytes looked at, which fits no place of the usual form: so the
        // test needs no length, only the bytes that follow every run.
        bool is_usual = read_usual_record(p, usual);
        const char* start = p;
        const char* word = p + kUsualWordAt;
        if (!is_usual) {
            // A record holds "CONT": lines without it are passed over 64
            // bytes at a time, never split.
            word = find_word<Steps>(p, end);
            if (word == end) return true;
            const std::ptrdiff_t before = word - p;
            // The line at p is not a usual record; a usual one further on
            // begins at a line feed.
            if (before > kUsualWordAt && word[-kUsualWordAt - 1] == '\n' &&
                read_usual_record(word - kUsualWordAt, usual)) {
                is_usual = true;
                start = word - kUsualWordAt;
            } else {
                const char* lf = find_last<Steps>(p, word, '\n');
                start = lf == nullptr ? p : lf + 1;
            }
        }
        const char* lf = find_next<Steps>(word + kWord.size(), '\n');
        auto length = static_cast<std::size_t>(lf - start);
        if (lf[-1] == '\r' && lf != end) --length;
        const std::string_view line(start, length);
        if (is_usual) {
            if (!write_record<true>(line, out, [&](char* text) { return format_usual_offset(usual, text); })) {
                return false;
            }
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
    std::size_t n = format_day_offset(record, text);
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
    std::string_view line;  // lines, or the first bytes of one
    for (;;) {
        switch (reader.next(line)) {
        case LineReader::Status::complete:
            if (!filter.filter_lines(line, out)) {
                return {FilterOutcome::Status::write_error, out.error_number()};
            }
            continue;
        case LineReader::Status::partial: {
            const FilterOutcome outcome = filter.filter_long_line(line, reader, out);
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

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  contlapse <inputfile> <year> <month> <day>\n";

constexpr std::string_view kHelp =
    "\n"
    "For every record of <inputfile> (a line that begins \"YY-MM-DD hh:mm:ss\" and\n"
    "a word starting with CONT), print the days from midnight at the start of\n"
    "<year>-<month>-<day> to the record, a blank, and the record line.\n"
    "An <inputfile> of - reads standard input; <year> is the full year (2012).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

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

int run_filter(int argc, const char* const* argv);

}  // namespace

int run(int argc, const char* const* argv)
{
    // The buffers are allocated once, at the start; only a record's leading
    // white space longer than a block makes the reader ask for more, and it
    // reports a refusal itself. This catches what is left.
    try {
        return run_filter(argc, argv);
    } catch (const std::bad_alloc&) {
        message({"contlapse: ", platform::error_text(platform::out_of_memory()), "\n"});
        return kExitFailure;
    }
}

namespace {

int run_filter(int argc, const char* const* argv)
{
    // Only as the first argument, so that a file named like an option is
    // still reached as ./--help.
    if (argc >= 2 && std::string_view(argv[1]) == "--help") {
        return print({kUsage, kHelp});
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--version") {
        return print({"contlapse " CONTLAPSE_VERSION "\n"});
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
    const platform::Handle stdout_handle = platform::standard_output();
    OutputWriter out(stdout_handle);
    // Someone watching a terminal (say, a log followed through a pipe) sees
    // each record as it is found.
    out.set_line_buffered(platform::is_terminal(stdout_handle));
    LineReader reader(in);
    // Input that comes as it is written (a followed log through a pipe):
    // what was found goes out before the program waits for more.
    if (!platform::is_regular_file(in)) reader.flush_before_waiting(&out);
    const FilterOutcome outcome = filter_records(reader, out, reference_jd, platform::kLineEnding);
    if (!from_stdin) platform::close(in);

    switch (outcome.status) {
    case FilterOutcome::Status::done:
        return 0;
    case FilterOutcome::Status::read_error:
        report(path, outcome.error_number);
        return kExitFailure;
    case FilterOutcome::Status::write_error:
        return report_write_failure(outcome.error_number);
    }
    return kExitFailure;
}

}  // namespace

}  // namespace contlapse
