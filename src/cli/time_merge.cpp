// Merging the inputs' outputs in time order; see time_merge.h.
#include "time_merge.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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

// The buffers an input is read into: one being read, one being merged,
// one ready between them.
constexpr std::size_t kChunks = kMergeChunks;

// A line of a chunk, as the reader found it.
struct LineMark {
    std::uint32_t begin;     // its first byte, in the chunk
    std::uint32_t end;       // past its line feed, or the chunk's size where it goes on
    std::uint32_t key_size;  // its offset's bytes, up to its first blank or line feed
    bool exact;              // the offset read as `value`, a whole number of millionths
    std::int64_t value;
};

// What one read of an input brought, with its lines found.
struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    // The bytes at the start that go on with a line begun in an earlier
    // chunk: through its line feed, or all of them where `rest_open`.
    std::size_t rest = 0;
    bool rest_open = false;
    std::vector<LineMark> lines;  // the lines begun in this chunk
    bool ends_open = false;       // its last line goes on past it
    bool last = false;            // no chunk follows: the input ended, or its read failed
    platform::Error error = 0;    // of the read that failed, in the last chunk
};

// Reads the offset that opens `from` (up to `end`) into `mark`: in one
// pass as a whole number of millionths where it is written as offsets
// are (an optional '-', 1 to 12 digits, '.', 6 digits, a blank), else up to
// its first blank or line feed, compared as text. False where `end` comes
// first and `whole` does not say that nothing more will come.
bool read_key(const char* from, const char* end, bool whole, LineMark& mark) noexcept
{
    const char* p = from;
    const bool negative = p != end && *p == '-';
    p += negative;
    const char* const digits = p;
    std::int64_t value = 0;
    for (; p != end && is_digit(*p); ++p) {
        if (static_cast<std::size_t>(p - digits) < kMostWholeDigits) value = value * 10 + (*p - '0');
    }
    const auto whole_digits = static_cast<std::size_t>(p - digits);
    if (whole_digits != 0 && whole_digits <= kMostWholeDigits &&
        static_cast<std::size_t>(end - p) > kFractionDigits + 1 && *p == '.') {
        const char* const fraction = p + 1;
        std::size_t i = 0;
        for (; i < kFractionDigits && is_digit(fraction[i]); ++i) value = value * 10 + (fraction[i] - '0');
        if (i == kFractionDigits && fraction[i] == ' ') {
            mark.key_size = static_cast<std::uint32_t>(fraction + i - from);
            mark.value = negative ? -value : value;
            mark.exact = true;
            return true;
        }
    }
    p = from;
    while (p != end && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    if (p == end && !whole) return false;
    mark.key_size = static_cast<std::uint32_t>(p - from);
    mark.exact = false;
    return true;
}

// An input read into chunks, their lines found, on a thread of its own
// (run()) or, where it has none, by the merge as it wants them: the
// search for line feeds and the reading of offsets are done beside the
// merge, which only compares and copies.
class Reader {
public:
    Reader(platform::Handle in, std::size_t capacity) : in_(in), capacity_(capacity)
    {
        for (Chunk& chunk : chunks_) {
            chunk.bytes.reset(new char[capacity]);
            chunk.lines.reserve(capacity / 64);
            free_.push_back(&chunk);
        }
        carried_.reserve(capacity / 2 + 1);
    }

    // The reader's thread: fills chunks as the merge gives them back, to
    // the input's end or until stopped.
    void run() noexcept
    {
        for (;;) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [this] { return stopped_ || !free_.empty(); });
                if (stopped_) return;
                chunk = free_.back();
                free_.pop_back();
            }
            fill(*chunk);
            {
                const std::lock_guard<std::mutex> hold(lock_);
                full_.push_back(chunk);
            }
            changed_.notify_all();
            if (chunk->last) return;
        }
    }

    // The next chunk, `done` (the merge's last, or null) given back: waits
    // for the reader's thread, or fills it here where there is none.
    Chunk* next(Chunk* done, bool threaded)
    {
        if (!threaded) {
            Chunk* const chunk = done != nullptr ? done : free_.back();
            if (done == nullptr) free_.pop_back();
            fill(*chunk);
            return chunk;
        }
        std::unique_lock<std::mutex> hold(lock_);
        if (done != nullptr) {
            free_.push_back(done);
            changed_.notify_all();
        }
        changed_.wait(hold, [this] { return !full_.empty(); });
        Chunk* const chunk = full_.front();
        full_.pop_front();
        return chunk;
    }

    // No more chunks are wanted: a reader waiting for one to fill returns.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    // One read into `chunk`, after the start of a line left from the last
    // one whose offset was not yet whole; its lines found.
    void fill(Chunk& chunk) noexcept
    {
        char* const bytes = chunk.bytes.get();
        std::memcpy(bytes, carried_.data(), carried_.size());
        std::size_t size = carried_.size();
        carried_.clear();
        chunk.lines.clear();
        chunk.rest = 0;
        chunk.rest_open = false;
        chunk.ends_open = false;
        chunk.error = 0;
        const platform::Transfer got = platform::read(in_, bytes + size, capacity_ - size);
        chunk.last = got.error != 0 || got.bytes == 0;
        chunk.error = got.error;
        size += got.bytes;
        std::size_t at = 0;
        if (in_line_) {
            const auto* const lf = static_cast<const char*>(std::memchr(bytes, '\n', size));
            chunk.rest = lf != nullptr ? static_cast<std::size_t>(lf + 1 - bytes) : size;
            chunk.rest_open = lf == nullptr;
            in_line_ = lf == nullptr;
            at = chunk.rest;
        }
        while (at < size) {
            LineMark mark{};
            mark.begin = static_cast<std::uint32_t>(at);
            // An offset cut by the chunk's end waits for the next read,
            // unless it is longer than half a chunk: then it is compared
            // by its start.
            if (!read_key(bytes + at, bytes + size, chunk.last || size - at > capacity_ / 2, mark)) {
                carried_.assign(bytes + at, size - at);
                size = at;
                break;
            }
            const auto* const lf = static_cast<const char*>(std::memchr(bytes + at, '\n', size - at));
            if (lf == nullptr) {
                mark.end = static_cast<std::uint32_t>(size);
                chunk.ends_open = true;
                in_line_ = true;
            } else {
                mark.end = static_cast<std::uint32_t>(lf + 1 - bytes);
            }
            try {
                chunk.lines.push_back(mark);
            } catch (const std::bad_alloc&) {
                // Lines shorter than a chunk's share of marks, and no
                // memory for more: the input ends here, said as such.
                chunk.last = true;
                chunk.error = platform::out_of_memory();
                size = at;
                break;
            }
            at = mark.end;
        }
        chunk.size = size;
    }

    platform::Handle in_;
    std::size_t capacity_;
    std::array<Chunk, kChunks> chunks_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Chunk*> free_;  // to fill
    std::deque<Chunk*> full_;   // filled, in order, for the merge
    bool stopped_ = false;
    // The reading's own: a line's start whose offset the last chunk cut,
    // and whether the last chunk ended inside a line.
    std::string carried_;
    bool in_line_ = false;
};

// One input as the merge sees it: the chunk it merges, and its first line.
class Source {
public:
    Source(Reader& reader, bool threaded) : reader_(reader), threaded_(threaded) {}

    // Whether the input has a first line left to write (false: it has
    // ended; error() says whether a read failed).
    bool ready_head()
    {
        while (chunk_ == nullptr || line_ == chunk_->lines.size()) {
            if (chunk_ != nullptr && chunk_->last) return false;
            next_chunk();
        }
        return true;
    }

    // Whether the first line goes before `other`'s, of the input after this
    // one in the order given where `later`.
    bool goes_before(const Source& other, bool later) const noexcept
    {
        const LineMark& a = chunk_->lines[line_];
        const LineMark& b = other.chunk_->lines[other.line_];
        const int compared = a.exact && b.exact ? (a.value < b.value ? -1 : a.value > b.value ? 1 : 0)
                                                : compare_offsets(key(), other.key());
        return compared < 0 || (compared == 0 && !later);
    }

    // Writes the first line to `out`, and the lines after it while
    // `keep_on()` says that the new first line still goes first: those of
    // a chunk in one piece. False when a write failed. After it, the input
    // has a first line (ready_head()), or `ended` says it has ended.
    template <class KeepOn>
    bool write_lines(OutputWriter& out, KeepOn keep_on, bool& ended)
    {
        for (;;) {
            const std::size_t run = chunk_->lines[line_].begin;
            std::size_t run_end = run;
            bool open = false, stop = false;
            for (;;) {
                run_end = chunk_->lines[line_++].end;
                if (line_ == chunk_->lines.size()) {
                    open = chunk_->ends_open;
                    break;
                }
                if (!keep_on()) {
                    stop = true;
                    break;
                }
            }
            if (!out.append(std::string_view(chunk_->bytes.get() + run, run_end - run))) return false;
            if (stop) return true;
            if (open && !write_rest_of_line(out)) return false;
            if (!ready_head()) {
                ended = true;
                return true;
            }
            if (!keep_on()) return true;
        }
    }

    platform::Error error() const noexcept { return chunk_ != nullptr ? chunk_->error : 0; }

private:
    std::string_view key() const noexcept
    {
        const LineMark& mark = chunk_->lines[line_];
        return {chunk_->bytes.get() + mark.begin, mark.key_size};
    }

    void next_chunk()
    {
        chunk_ = reader_.next(chunk_, threaded_);
        line_ = 0;
    }

    // The rest of a line whose start is written, through its line feed,
    // from the chunks after: one is added where the input ends without it.
    bool write_rest_of_line(OutputWriter& out)
    {
        for (;;) {
            if (chunk_->last) return out.append("\n");
            next_chunk();
            if (!out.append(std::string_view(chunk_->bytes.get(), chunk_->rest))) return false;
            if (!chunk_->rest_open) return true;
        }
    }

    Reader& reader_;
    bool threaded_;
    Chunk* chunk_ = nullptr;
    std::size_t line_ = 0;  // the first line to write, in chunk_->lines
};

// The failure of a write to the output, as the merge's outcome.
MergeOutcome write_failure(const OutputWriter& out)
{
    MergeOutcome outcome;
    outcome.ends = MergeOutcome::Ends::write_failed;
    outcome.error = out.error_number();
    return outcome;
}

}  // namespace

MergeOutcome merge_in_time_order(const platform::Handle* inputs, std::size_t count, OutputWriter& out,
                                 const std::function<void(std::size_t input, platform::Error error)>& ended,
                                 std::size_t buffer_size, void (*write_failed)(platform::Error error))
{
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<std::thread> threads(count);
    std::vector<std::unique_ptr<Source>> sources;
    readers.reserve(count);
    sources.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        readers.push_back(std::make_unique<Reader>(inputs[i], buffer_size));
        bool threaded = true;
        try {
            threads[i] = std::thread(&Reader::run, readers[i].get());
        } catch (const std::system_error&) {
            // No thread to be had: the merge reads this input itself.
            threaded = false;
        }
        sources.push_back(std::make_unique<Source>(*readers[i], threaded));
    }
    // Every reader stopped and its thread waited for, however the merge
    // ends.
    struct Joined {
        std::vector<std::unique_ptr<Reader>>& readers;
        std::vector<std::thread>& threads;
        ~Joined()
        {
            for (const std::unique_ptr<Reader>& reader : readers) reader->stop();
            for (std::thread& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } joined{readers, threads};
    const auto failed = [&out, write_failed] {
        // Said at once: a reader may be waiting for an input that sends
        // nothing more for hours.
        if (write_failed != nullptr) write_failed(out.error_number());
        return write_failure(out);
    };

    std::vector<std::size_t> open;  // the inputs not yet ended, in the order given
    for (std::size_t i = 0; i < count; ++i) {
        if (sources[i]->ready_head()) {
            open.push_back(i);
        } else {
            ended(i, sources[i]->error());
        }
    }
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
        if (!wrote) return failed();
        if (input_ended) {
            // Its words once all it wrote is out.
            if (!out.flush()) return failed();
            ended(open[first], writer.error());
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(first));
        } else if (out.line_buffered() && !out.flush()) {
            return failed();
        }
    }
    if (!out.flush()) return failed();
    return {};
}

}  // namespace contlapse
