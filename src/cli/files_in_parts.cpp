// The parts of several files in one numbering; see files_in_parts.h.
#include "files_in_parts.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "file_part.h"
#include "input_start.h"
#include "one_input.h"
#include "parallel_filter.h"
#include "record_filter.h"

namespace contlapse {

namespace {

class FilesInParts final : public PartSource {
public:
    FilesInParts(const char* const* paths, std::size_t count, const FilesPlan& plan) : plan_(plan)
    {
        files_.resize(count);
        for (std::size_t i = 0; i < count; ++i) files_[i].path = paths[i];
    }
    ~FilesInParts()
    {
        for (File& file : files_) {
            if (file.parts) platform::close(file.handle);
        }
    }
    FilesInParts(const FilesInParts&) = delete;
    FilesInParts& operator=(const FilesInParts&) = delete;

    std::unique_ptr<Part> part(const std::atomic<bool>& stop) override { return std::make_unique<Piece>(*this, stop); }

    bool ended(std::size_t input, const FilterOutcome& outcome, bool wrote) noexcept override
    {
        // The parts of this file not yet taken are left to none.
        files_ended_.store(input + 1, std::memory_order_release);
        File& file = files_[input];
        InputReport report;
        if (!file.parts) {
            // Not a regular text file as it was opened, or not opened: read
            // as it is, on this thread, whose turn it is.
            InputPlan alone;
            alone.reference_jd = plan_.reference_jd;
            alone.threads = 1;
            alone.line_buffered = plan_.line_buffered;
            alone.out = plan_.out;
            alone.through_pipe = plan_.through_pipe;
            try {
                report = filter_one_input(file.path, alone);
            } catch (const std::bad_alloc&) {
                out_of_memory_ = file.path;
                return false;
            }
        } else {
            FilterOutcome filtered = outcome;
            filtered.wrote = wrote;
            try {
                // The opening of the first line, for the warning that wants
                // it (no record came out), read again as the parts were.
                report = report_of(file.path, filtered, wrote ? std::string() : first_line_opening(file.handle), "");
            } catch (const std::bad_alloc&) {
                out_of_memory_ = file.path;
                return false;
            }
        }
        if (report.ends == InputReport::Ends::write_failed) {
            write_error_ = report.write_error;
            return false;
        }
        if (report.ends == InputReport::Ends::failed) some_failed_ = true;
        if (!report.said.empty() && plan_.say != nullptr) plan_.say(report.said);
        return true;
    }

    bool some_failed() const noexcept { return some_failed_; }
    platform::Error write_error() const noexcept { return write_error_; }
    const char* out_of_memory() const noexcept { return out_of_memory_; }

private:
    struct File {
        const char* path = nullptr;
        platform::Handle handle{0};
        bool opened = false;
        bool alone_taken = false;     // the one part of a file read alone
        std::uint64_t first = 0;      // the number of its first part
        std::uint64_t count = 0;      // of its parts
        std::unique_ptr<FileParts> parts;  // none: read alone in its turn
    };

    // One worker's part: of a file, or of a file read alone in its turn (no
    // bytes of its own).
    class Piece final : public Part {
    public:
        Piece(FilesInParts& files, const std::atomic<bool>& stop) noexcept : files_(files), part_(stop) {}

        bool take() noexcept override { return files_.take(*this); }
        platform::Transfer read(char* buffer, std::size_t size) noexcept override
        {
            return kind_ == Kind::parts ? part_.read(buffer, size) : platform::Transfer{0, 0};
        }
        std::uint64_t first() const noexcept override { return kind_ == Kind::parts ? base_ + part_.first() : base_; }
        std::uint64_t last() const noexcept override { return kind_ == Kind::parts ? base_ + part_.last() : base_; }
        bool given_over() const noexcept override { return kind_ == Kind::parts && part_.given_over(); }
        bool met_end() const noexcept override { return kind_ != Kind::parts || part_.met_end(); }
        std::size_t input() const noexcept override { return input_; }
        std::uint64_t next_input() const noexcept override { return next_input_; }

    private:
        friend class FilesInParts;
        enum class Kind { parts, alone };

        FilesInParts& files_;
        FilePart part_;
        Kind kind_ = Kind::alone;
        std::uint64_t base_ = 0;  // the number of the file's first part, or the piece's own
        std::size_t input_ = 0;
        std::uint64_t next_input_ = kNoInput;
    };

    // Opens `file`, whose parts are numbered from next_first_: a regular
    // text file in parts, or anything else as one part read alone.
    void open(File& file) noexcept
    {
        file.opened = true;
        file.first = next_first_;
        file.count = 1;
        // No longer a regular file (a named pipe in its place, whose opening
        // would wait for a writer under the lock): not opened here at all.
        const platform::OpenResult opened = platform::regular_file_size(file.path)
                                                ? platform::open_for_reading(file.path)
                                                : platform::OpenResult{platform::Handle{0}, 1};
        if (opened.error == 0) {
            if (platform::is_regular_file(opened.handle) && starts_as_text(opened.handle)) {
                const std::uint64_t count = FileParts::count_for(platform::file_size(opened.handle), plan_.part_size);
                try {
                    file.parts = std::make_unique<FileParts>(opened.handle, plan_.part_size, plan_.workers, count);
                    file.handle = opened.handle;
                    file.count = count;
                } catch (const std::bad_alloc&) {
                    // Read alone, which says that memory ran out if it does.
                }
            }
            if (!file.parts) platform::close(opened.handle);
        }
        next_first_ += file.count;
    }

    // The next part for `piece`: of the file the workers are at, or of the
    // next once that one's are all taken, or once its end has been said (a
    // read of it failed: the rest of its parts go unread); none after the
    // last file's.
    bool take(Piece& piece) noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        at_ = std::max(at_, files_ended_.load(std::memory_order_acquire));
        while (at_ < files_.size()) {
            File& file = files_[at_];
            if (!file.opened) open(file);
            piece.input_ = at_;
            piece.base_ = file.first;
            piece.next_input_ = at_ + 1 < files_.size() ? file.first + file.count : Part::kNoInput;
            if (!file.parts) {
                if (!file.alone_taken) {
                    file.alone_taken = true;
                    piece.kind_ = Piece::Kind::alone;
                    return true;
                }
            } else if (const std::optional<std::uint64_t> index = file.parts->take_if_any()) {
                piece.kind_ = Piece::Kind::parts;
                piece.part_.take(*file.parts, *index);
                return true;
            }
            ++at_;
        }
        return false;
    }

    const FilesPlan& plan_;
    std::vector<File> files_;
    std::mutex mutex_;
    std::size_t at_ = 0;             // the file whose parts are taken now
    std::atomic<std::size_t> files_ended_{0};  // the files whose ends were said
    std::uint64_t next_first_ = 0;   // the number of the next file's first part
    bool some_failed_ = false;
    platform::Error write_error_ = 0;
    const char* out_of_memory_ = nullptr;
};

}  // namespace

FilesOutcome filter_files_in_parts(const char* const* paths, std::size_t count, const FilesPlan& plan)
{
    FilesOutcome result;
    std::optional<FilesInParts> files;
    try {
        files.emplace(paths, count, plan);
    } catch (const std::bad_alloc&) {
        result.ends = FilesOutcome::Ends::not_begun;
        return result;
    }
    PartsPlan parts;
    parts.workers = plan.workers;
    parts.part_size = plan.part_size;
    const std::optional<FilterOutcome> outcome =
        filter_in_parts(*files, plan.out, plan.reference_jd, platform::kLineEnding, plan.line_buffered, parts);
    if (!outcome) {
        result.ends = FilesOutcome::Ends::not_begun;
        return result;
    }
    result.some_failed = files->some_failed();
    if (files->out_of_memory() != nullptr) {
        result.ends = FilesOutcome::Ends::out_of_memory;
        result.error = platform::out_of_memory();
        result.path = files->out_of_memory();
    } else if (files->write_error() != 0) {
        result.ends = FilesOutcome::Ends::write_failed;
        result.error = files->write_error();
    } else if (outcome->status == FilterOutcome::Status::write_error) {
        result.ends = FilesOutcome::Ends::write_failed;
        result.error = outcome->error_number;
    }
    return result;
}

}  // namespace contlapse
