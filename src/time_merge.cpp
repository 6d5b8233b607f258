// Merging the inputs' outputs in time order; see time_merge.h.
#include "time_merge.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace contlapse {

namespace {

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

// The number a text opens with, as its digits: the whole part without
// its leading zeros, the fraction without its trailing ones.
struct Number {
    bool is_number = false;
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

Number number_at(std::string_view text) noexcept
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    Number number;
    if (i < n && (text[i] == '-' || text[i] == '+')) number.negative = text[i++] == '-';
    std::size_t from = i;
    while (i < n && is_digit(text[i])) ++i;
    number.whole = text.substr(from, i - from);
    if (i < n && text[i] == '.') {
        from = ++i;
        while (i < n && is_digit(text[i])) ++i;
        number.fraction = text.substr(from, i - from);
    }
    number.is_number = !number.whole.empty() || !number.fraction.empty();
    while (!number.whole.empty() && number.whole.front() == '0') number.whole.remove_prefix(1);
    while (!number.fraction.empty() && number.fraction.back() == '0') number.fraction.remove_suffix(1);
    return number;
}

int sign_of(int compared) noexcept
{
    return compared < 0 ? -1 : compared > 0 ? 1 : 0;
}

}  // namespace

int compare_offsets(std::string_view a, std::string_view b) noexcept
{
    const Number x = number_at(a), y = number_at(b);
    if (!x.is_number || !y.is_number) return static_cast<int>(x.is_number) - static_cast<int>(y.is_number);
    const bool x_zero = x.whole.empty() && x.fraction.empty();
    const bool y_zero = y.whole.empty() && y.fraction.empty();
    const int x_sign = x_zero ? 0 : x.negative ? -1 : 1;
    const int y_sign = y_zero ? 0 : y.negative ? -1 : 1;
    if (x_sign != y_sign || x_sign == 0) return sign_of(x_sign - y_sign);
    int magnitude = 0;
    if (x.whole.size() != y.whole.size()) {
        magnitude = x.whole.size() < y.whole.size() ? -1 : 1;
    } else {
        magnitude = sign_of(x.whole.compare(y.whole));
        if (magnitude == 0) magnitude = sign_of(x.fraction.compare(y.fraction));
    }
    return x_sign * magnitude;
}

namespace {

// The most digits before the point of an offset compared as a whole
// number of millionths: 12 and 6 after it fit an int64 with room.
constexpr std::size_t kMostWholeDigits = 12;
constexpr std::size_t kFractionDigits = 6;

// One input of the merge, read into its buffer.
class Source {
public:
    Source(platform::Handle in, std::size_t capacity) : in_(in), buffer_(new char[capacity]), capacity_(capacity) {}

    // Reads until the first line's offset is whole in the buffer (or the
    // buffer is full, or the input ends), and reads that offset. False
    // once the input has ended with nothing left to write (error() says
    // whether a read failed).
    bool ready_head()
    {
        for (;;) {
            if (read_head()) return true;
            if (at_end_) return false;
            read_more();
        }
    }

    // Whether the first line goes before `other`'s, of the input after this
    // one in the order given where `later`.
    bool goes_before(const Source& other, bool later) const noexcept
    {
        const int compared = exact_ && other.exact_ ? (value_ < other.value_ ? -1 : value_ > other.value_ ? 1 : 0)
                                                    : compare_offsets(head_text(), other.head_text());
        return compared < 0 || (compared == 0 && !later);
    }

    // Writes the first line to `out`, and the lines after it while
    // `keep_on()` says that the new first line still goes first: the run
    // of them in one piece where the buffer holds it. False when a write
    // failed. After it, the first line's offset is read (ready_head()), or
    // the input has ended.
    template <class KeepOn>
    bool write_lines(OutputWriter& out, KeepOn keep_on, bool& ended)
    {
        const char* run = buffer_.get() + begin_;
        for (;;) {
            const char* const line = buffer_.get() + begin_;
            const char* const lf = static_cast<const char*>(std::memchr(line, '\n', end_ - begin_));
            if (lf == nullptr) {
                // The line goes on past the buffer: out as it comes.
                if (!out.append(std::string_view(run, static_cast<std::size_t>(buffer_.get() + end_ - run)))) {
                    return false;
                }
                if (!write_rest_of_line(out)) return false;
            } else {
                begin_ = static_cast<std::size_t>(lf + 1 - buffer_.get());
                if (read_head()) {
                    if (keep_on()) continue;
                    return out.append(std::string_view(run, static_cast<std::size_t>(lf + 1 - run)));
                }
                if (!out.append(std::string_view(run, static_cast<std::size_t>(lf + 1 - run)))) return false;
            }
            if (!ready_head()) {
                ended = true;
                return true;
            }
            if (!keep_on()) return true;
            run = buffer_.get() + begin_;
        }
    }

    platform::Error error() const noexcept { return error_; }

private:
    std::string_view head_text() const noexcept { return {buffer_.get() + begin_, head_size_}; }

    // Reads the first line's offset where the buffer holds it whole: up to
    // its first blank or line feed. False where the buffer holds nothing,
    // or ends first and more may come.
    bool read_head() noexcept
    {
        if (begin_ == end_) return false;
        const char* const from = buffer_.get() + begin_;
        const char* const end = buffer_.get() + end_;
        // As offsets are written, read in one pass as a whole number of
        // millionths: an optional '-', 1 to 12 digits, '.', 6 digits and
        // the blank after them.
        const char* p = from;
        const bool negative = *p == '-';
        p += negative;
        const char* const whole = p;
        std::int64_t value = 0;
        for (; p != end && is_digit(*p); ++p) {
            if (static_cast<std::size_t>(p - whole) < kMostWholeDigits) value = value * 10 + (*p - '0');
        }
        const auto whole_digits = static_cast<std::size_t>(p - whole);
        if (whole_digits != 0 && whole_digits <= kMostWholeDigits &&
            static_cast<std::size_t>(end - p) > kFractionDigits + 1 && *p == '.') {
            const char* const fraction = p + 1;
            std::size_t i = 0;
            for (; i < kFractionDigits && is_digit(fraction[i]); ++i) value = value * 10 + (fraction[i] - '0');
            if (i == kFractionDigits && fraction[i] == ' ') {
                head_size_ = static_cast<std::size_t>(fraction + i - from);
                value_ = negative ? -value : value;
                exact_ = true;
                return true;
            }
        }
        // Anything else: up to the first blank or line feed, compared as
        // text.
        p = from;
        while (p != end && *p != ' ' && *p != '\t' && *p != '\n') ++p;
        if (p == end && !at_end_ && !(begin_ == 0 && end_ == capacity_)) return false;
        head_size_ = static_cast<std::size_t>(p - from);
        exact_ = false;
        return true;
    }

    // Moves what is left to the front and reads more after it. False once
    // the input ends or a read fails, or where the buffer is full.
    bool read_more() noexcept
    {
        if (begin_ != 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == capacity_) return false;
        const platform::Transfer got = platform::read(in_, buffer_.get() + end_, capacity_ - end_);
        if (got.error != 0) {
            error_ = got.error;
            at_end_ = true;
            return false;
        }
        if (got.bytes == 0) {
            at_end_ = true;
            return false;
        }
        end_ += got.bytes;
        return true;
    }

    // The rest of a line whose start is written, up to and with its line
    // feed: one is added where the input ends without it.
    bool write_rest_of_line(OutputWriter& out)
    {
        begin_ = end_ = 0;
        for (;;) {
            if (!read_more()) return out.append("\n");
            const char* const from = buffer_.get();
            const char* const lf = static_cast<const char*>(std::memchr(from, '\n', end_));
            if (lf != nullptr) {
                begin_ = static_cast<std::size_t>(lf + 1 - from);
                return out.append(std::string_view(from, begin_));
            }
            if (!out.append(std::string_view(from, end_))) return false;
            begin_ = end_ = 0;
        }
    }

    platform::Handle in_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;  // the first line's first byte; begin_ <= end_
    std::size_t end_ = 0;
    bool at_end_ = false;
    platform::Error error_ = 0;
    // The first line's offset: its text (at begin_), and its value where exact_.
    std::size_t head_size_ = 0;
    std::int64_t value_ = 0;
    bool exact_ = false;
};

}  // namespace

MergeOutcome merge_in_time_order(const platform::Handle* inputs, std::size_t count, OutputWriter& out,
                                 const std::function<void(std::size_t input, platform::Error error)>& ended,
                                 std::size_t buffer_size)
{
    std::vector<std::unique_ptr<Source>> sources;
    sources.reserve(count);
    std::vector<std::size_t> open;  // the inputs not yet ended, in the order given
    for (std::size_t i = 0; i < count; ++i) {
        sources.push_back(std::make_unique<Source>(inputs[i], buffer_size));
        if (sources[i]->ready_head()) {
            open.push_back(i);
        } else {
            ended(i, sources[i]->error());
        }
    }
    MergeOutcome outcome;
    while (!open.empty()) {
        // The input whose line goes first, and the one whose line would go
        // next: the first writes until its line no longer goes first.
        std::size_t first = 0;
        for (std::size_t k = 1; k < open.size(); ++k) {
            if (sources[open[k]]->goes_before(*sources[open[first]], true)) first = k;
        }
        std::size_t second = open.size();
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (k == first) continue;
            if (second == open.size() || sources[open[k]]->goes_before(*sources[open[second]], k > second)) {
                second = k;
            }
        }
        Source& writer = *sources[open[first]];
        const Source* const next = second == open.size() ? nullptr : sources[open[second]].get();
        const bool next_later = second > first;
        bool input_ended = false;
        const bool wrote = writer.write_lines(
            out, [&] { return next == nullptr || writer.goes_before(*next, !next_later); }, input_ended);
        if (!wrote) {
            outcome.ends = MergeOutcome::Ends::write_failed;
            outcome.error = out.error_number();
            return outcome;
        }
        if (input_ended) {
            // Its words once all it wrote is out.
            if (!out.flush()) {
                outcome.ends = MergeOutcome::Ends::write_failed;
                outcome.error = out.error_number();
                return outcome;
            }
            ended(open[first], writer.error());
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(first));
        } else if (out.line_buffered() && !out.flush()) {
            outcome.ends = MergeOutcome::Ends::write_failed;
            outcome.error = out.error_number();
            return outcome;
        }
    }
    if (!out.flush()) {
        outcome.ends = MergeOutcome::Ends::write_failed;
        outcome.error = out.error_number();
    }
    return outcome;
}

}  // namespace contlapse
