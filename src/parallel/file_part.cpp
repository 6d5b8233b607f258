// FileParts and FilePart: who reads which part, and where a part's lines
// begin and end, read in place; see file_part.h.
#include "file_part.h"

#include <algorithm>
#include <cstring>

namespace contlapse {

namespace {

// The first read in search of the line feed before a part's first line
// decides whether the part is given over: where these bytes hold none, it
// lies in a line longer than they are, whose worker takes the part on.
// Lines shorter never part a part from its taker, and where the line feed
// lies within them, what follows it is moved to the front of the buffer.
constexpr std::size_t kDecidingRead = 4096;

// The first read past a part's end, for the rest of its last line, is this
// short: that rest is most often a few dozen bytes, and the system copies
// every byte asked for; a whole block there cost an eighth more copying
// for 1 MiB parts.
constexpr std::size_t kFirstPastRead = 512;

std::size_t up_to(std::size_t size, std::uint64_t left) noexcept
{
    return left < size ? static_cast<std::size_t>(left) : size;
}

}  // namespace

FileParts::FileParts(platform::Handle file, std::uint64_t part_size, unsigned workers, std::uint64_t count)
    : file_(file), part_size_(part_size), count_(count)
{
    taken_.reserve(workers + kMostGivenOver);
}

std::unique_ptr<Part> FileParts::part(const std::atomic<bool>& stop)
{
    return std::make_unique<FilePart>(*this, stop);
}

std::vector<FileParts::Taken>::iterator FileParts::find(std::uint64_t index) noexcept
{
    return std::find_if(taken_.begin(), taken_.end(), [index](const Taken& taken) { return taken.index == index; });
}

std::optional<std::uint64_t> FileParts::take_if_any() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= count_) return std::nullopt;
    const std::uint64_t index = next_++;
    // The first part begins with a line, and needs no decision. A part with
    // no room for its entry is kept by its taker, as one without an entry
    // is everywhere below.
    if (index != 0 && taken_.size() < taken_.capacity()) taken_.push_back({index, State::deciding});
    return index;
}

bool FileParts::decide(std::uint64_t index, bool no_line_feed) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = find(index);
    if (entry == taken_.end()) return false;
    if (no_line_feed && entry->state == State::deciding && given_over_ < kMostGivenOver) {
        entry->state = State::given_over;
        ++given_over_;
        return true;
    }
    taken_.erase(entry);
    return false;
}

bool FileParts::claim(std::uint64_t index) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // The parts are taken in order, and the one before `index` is had: the
    // part is either the next to take or taken, unless it is past the last.
    if (index >= count_) return false;
    if (index == next_) {
        ++next_;
        return true;
    }
    const auto entry = find(index);
    if (entry == taken_.end()) return false;
    if (entry->state == State::given_over) {
        taken_.erase(entry);
        --given_over_;
        return true;
    }
    // Its taker, still deciding, must keep it now: this worker will not
    // take it.
    entry->state = State::run_into;
    return false;
}

FilePart::~FilePart()
{
    if (parts_ != nullptr && file_.value != parts_->file_.value) platform::close(file_);
}

std::uint64_t FilePart::limit_of(std::uint64_t index) const noexcept
{
    return index + 1 == parts_->count_ ? FileParts::kUnbounded : (index + 1) * parts_->part_size_;
}

bool FilePart::take() noexcept
{
    const std::optional<std::uint64_t> index = parts_->take_if_any();
    if (!index) return false;
    take(*parts_, *index);
    return true;
}

void FilePart::take(FileParts& parts, std::uint64_t index) noexcept
{
    if (&parts != parts_) {
        if (parts_ != nullptr && file_.value != parts_->file_.value) platform::close(file_);
        parts_ = &parts;
        file_ = platform::handle_for_one_thread(parts.file_);
    }
    first_ = last_ = index;
    given_over_ = false;
    met_end_ = false;
    first_read_ = true;
    deciding_ = first_ != 0;
    limit_ = limit_of(first_);
    // The first part's first line begins at its start; any other part's
    // line may end at its first byte, so the search begins one before.
    stage_ = first_ == 0 ? Stage::inside : Stage::seek;
    at_ = first_ == 0 ? 0 : first_ * parts_->part_size_ - 1;
}

bool FilePart::take_on_next() noexcept
{
    if (!parts_->claim(last_ + 1)) return false;
    ++last_;
    limit_ = limit_of(last_);
    return true;
}

bool FilePart::decide(bool no_line_feed) noexcept
{
    if (!deciding_) return false;
    deciding_ = false;
    return parts_->decide(first_, no_line_feed);
}

platform::Transfer FilePart::end() noexcept
{
    decide(false);
    met_end_ = true;
    stage_ = Stage::done;
    return {0, 0};
}

platform::Transfer FilePart::seek(char* buffer, std::size_t size) noexcept
{
    // A line begins in the part where a line feed lies from the byte before
    // it up to its last byte but one.
    for (;;) {
        while (at_ < limit_ - 1) {
            // A search that takes on part after part runs through a long
            // line within one call: it stops with the others.
            if (stop_.load(std::memory_order_relaxed)) return {0, 0};
            const std::size_t want = up_to(first_read_ ? std::min(size, kDecidingRead) : size, limit_ - 1 - at_);
            first_read_ = false;
            const platform::Transfer got = platform::read_at(file_, buffer, want, at_);
            if (got.bytes == 0) {
                if (got.error == 0) return end();
                decide(false);
                return got;
            }
            at_ += got.bytes;
            const void* const lf = std::memchr(buffer, '\n', got.bytes);
            if (decide(lf == nullptr)) {
                given_over_ = true;
                stage_ = Stage::done;
                return {0, 0};
            }
            if (lf != nullptr) {
                stage_ = Stage::inside;
                const auto after = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - buffer);
                const std::size_t rest = got.bytes - after;
                if (rest == 0) return read(buffer, size);
                std::memmove(buffer, buffer + after, rest);
                return {rest, 0};
            }
        }
        // No line begins in the part: the line that runs through it runs
        // into the next, which this worker takes where it can (else it would
        // be left to none where it was given over).
        if (!take_on_next()) break;
    }
    stage_ = Stage::done;
    return {0, 0};
}

platform::Transfer FilePart::read(char* buffer, std::size_t size) noexcept
{
    if (stop_.load(std::memory_order_relaxed)) return {0, 0};
    switch (stage_) {
    case Stage::seek:
        return seek(buffer, size);
    case Stage::inside: {
        const platform::Transfer got = platform::read_at(file_, buffer, up_to(size, limit_ - at_), at_);
        if (got.error != 0) return got;
        if (got.bytes == 0) return end();
        at_ += got.bytes;
        // At the part's end the next part is this worker's where no other
        // has it, whether it begins with a line or the last line runs on
        // into it. Else the part's last byte ends its last line, or that
        // line is read on past the end.
        if (at_ == limit_ && !take_on_next()) {
            if (buffer[got.bytes - 1] == '\n') {
                stage_ = Stage::done;
            } else {
                stage_ = Stage::past;
                first_read_ = true;
            }
        }
        return got;
    }
    case Stage::past: {
        const std::size_t want = first_read_ ? std::min(size, kFirstPastRead) : size;
        first_read_ = false;
        platform::Transfer got = platform::read_at(file_, buffer, want, at_);
        if (got.error != 0) return got;
        if (got.bytes == 0) return end();
        if (const void* lf = std::memchr(buffer, '\n', got.bytes)) {
            got.bytes = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - buffer);
            stage_ = Stage::done;
        }
        at_ += got.bytes;
        return got;
    }
    case Stage::done:
        break;
    }
    return {0, 0};
}

}  // namespace contlapse
