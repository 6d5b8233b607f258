// Workers, their parts, and the blocks that hold a part's output until its
// turn; see parallel_filter.h.
#include "parallel_filter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_part.h"
#include "ordered_commit.h"
#include "output_writer.h"

namespace contlapse {

namespace {

// A part that ends the last input ends the run.
static_assert(Part::kNoInput == OrderedCommit::kNoMore);

struct Shared;

// The memory of the workers' blocks, a worker's blocks in one piece, kept
// from one run to the next: a set of files read one after another in
// parts would otherwise have the system map, zero and unmap it again for
// each file, which cost a set of 16 files of 128 MB a third of its time.
// It holds at most the pieces of the largest run.
class KeptMemory {
public:
    // A piece of `size` bytes. Throws std::bad_alloc.
    std::unique_ptr<char[]> take(std::size_t size)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (size == size_ && !pieces_.empty()) {
                std::unique_ptr<char[]> piece = std::move(pieces_.back());
                pieces_.pop_back();
                return piece;
            }
        }
        return std::unique_ptr<char[]>(new char[size]);
    }

    // The piece `piece` of `size` bytes, kept for the next run.
    void give_back(std::unique_ptr<char[]> piece, std::size_t size) noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (size != size_) {
            pieces_.clear();
            size_ = size;
        }
        try {
            pieces_.push_back(std::move(piece));
        } catch (const std::bad_alloc&) {
            // Not kept: freed with `piece`.
        }
    }

    static KeptMemory& instance()
    {
        static KeptMemory kept;
        return kept;
    }

private:
    std::mutex mutex_;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> pieces_;
};

// A block of output. The first block of a part's output held for its turn
// stands for the part: it holds the part's outcome, and the blocks after
// it follow from `next`.
struct Block final : OrderedCommit::Held {
    Block(Shared& shared_, char* bytes_) noexcept : shared(shared_), bytes(bytes_) {}

    bool write_out() noexcept override;
    void drop() noexcept override;

    Shared& shared;
    char* bytes;
    std::size_t size = 0;      // the bytes gathered in it
    Block* next = nullptr;     // the part's next block
    // Of the part's first block: how it ended, and whether it ended its
    // input, and the run; whether it has records; its input.
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
    bool ends = false;
    bool ends_run = false;
    bool produced = false;
    std::size_t input = 0;
};

// What the workers share: the plan, the parts, the order of their outputs,
// the blocks not in use, and the outcome, set by whoever writes the part
// that ends the run.
struct Shared {
    Shared(PartSource& parts_, const PartsPlan& plan_, platform::Handle out_, double reference_jd_,
           std::string_view line_ending_, unsigned workers)
        : parts(parts_), plan(plan_), out(out_), reference_jd(reference_jd_), line_ending(line_ending_),
          commit(std::size_t{workers} * plan_.blocks_each)
    {
        blocks.reserve(std::size_t{workers} * plan_.blocks_each);
        free.reserve(blocks.capacity());
        memory.reserve(workers);
    }

    ~Shared()
    {
        for (std::unique_ptr<char[]>& piece : memory) KeptMemory::instance().give_back(std::move(piece), piece_size());
    }

    std::size_t piece_size() const noexcept { return plan.output_capacity * plan.blocks_each; }

    // A free block: waits for one until the output of the part `first`
    // goes next or is passed over (if given), or the run is over; nullptr
    // then.
    Block* take_block(std::optional<std::uint64_t> first)
    {
        Block* got = nullptr;
        commit.wait_for([&](std::uint64_t next) {
            if (!free.empty()) {
                got = free.back();
                free.pop_back();
                return true;
            }
            return first && *first <= next;
        });
        return got;
    }

    // The blocks from `block` on, free again.
    void give_back(Block* block) noexcept
    {
        commit.notify([&] {
            while (block != nullptr) {
                Block* const next = block->next;
                block->next = nullptr;
                block->size = 0;
                free.push_back(block);  // room for all: does not throw
                block = next;
            }
        });
    }

    // Writes the blocks from `block` on to the output and frees them: false
    // where a write failed, whose error is the run's outcome then.
    bool write_blocks(Block* block) noexcept
    {
        bool written = true;
        for (Block* b = block; b != nullptr && written; b = b->next) {
            for (std::size_t put = 0; put < b->size;) {
                const platform::Transfer sent = platform::write(out, b->bytes + put, b->size - put);
                if (sent.error != 0) {
                    outcome = {FilterOutcome::Status::write_error, sent.error};
                    written = false;
                    break;
                }
                put += sent.bytes;
                wrote.store(true, std::memory_order_relaxed);
            }
        }
        give_back(block);
        return written;
    }

    // A part's output is out, in its turn: `produced` whether it held
    // records; `ends`, whether it ended its input, whose end is then said
    // to the parts, and `ends_run`, the run, whose outcome is then the
    // part's. False where nothing more is to be written.
    bool output_went(bool produced, bool ends, bool ends_run, std::size_t input, const FilterOutcome& ended) noexcept
    {
        input_wrote = input_wrote || produced;
        if (!ends) return true;
        if (ends_run) outcome = ended;
        return parts.ended(input, ended, std::exchange(input_wrote, false));
    }

    PartSource& parts;
    const PartsPlan& plan;
    platform::Handle out;
    double reference_jd;
    std::string_view line_ending;
    OrderedCommit commit;
    std::vector<std::unique_ptr<char[]>> memory;  // a worker's blocks in each
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block*> free;  // under the commit's lock
    // Set by the one whose turn it is; read once every worker is done.
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
    bool input_wrote = false;  // the input's records went out, so far
    std::atomic<bool> wrote{false};
};

bool Block::write_out() noexcept
{
    // A part that ended the input, written out in its turn, leaves its
    // outcome; the commit then goes no further.
    const FilterOutcome ended = outcome;
    const bool ends_input = ends, ends_all = ends_run, records = produced;
    const std::size_t of = input;
    Shared& s = shared;
    return s.write_blocks(this) && s.output_went(records, ends_input, ends_all, of, ended);
}

void Block::drop() noexcept
{
    shared.give_back(this);
}

// One thread's reader, output and part, reused from part to part. The
// reader reads the part through the worker, which writes out what it has
// gathered each time the part takes on the next, where its turn has come:
// a part taken on ends the output of those before it, which would have gone
// out at their end, and a failed write stops the workers as soon.
class Worker final : public WriteTurn, public ByteSource {
public:
    // With the first of the worker's blocks.
    Worker(Shared& shared, platform::Handle out, bool line_buffered, Block* block)
        : shared_(shared),
          out_(out, block->bytes, shared.plan.output_capacity),
          reader_(platform::Handle{0}, shared.plan.block_size),
          part_(shared.parts.part(shared.commit.over_flag())),
          block_(block)
    {
        out_.set_line_buffered(line_buffered);
        out_.take_turns(this);
        // A record as long as one thread's buffer is written as one thread
        // writes it, straight out, once the turn has come, rather than
        // copied: a line of a megabyte copied cost the worker a quarter
        // more than its reading.
        out_.write_through_from(OutputWriter::kDefaultCapacity);
    }

    // Takes parts until a part ends the input, the output fails, or no
    // block is had for the next part.
    void run() noexcept
    {
        while (!shared_.commit.over()) {
            if (!part_->take()) return;
            written_to_ = part_->first();
            direct_ = false;
            passed_ = false;
            kept_ = kept_last_ = nullptr;
            reader_.read_from(*this);
            const FilterOutcome outcome =
                filter_records(reader_, out_, shared_.reference_jd, shared_.line_ending, shared_.plan.search, &held_);
            // A part given over gave no bytes; its lines are the worker's
            // that took it on.
            if (part_->given_over()) continue;
            if (!finish(outcome)) return;
        }
    }

    // The turn has come where the part's output goes next: what the part
    // kept goes out first, and from then on its output goes straight out.
    bool ready() noexcept override
    {
        if (direct_) return true;
        if (passed() || !shared_.commit.is_next(part_->first())) return false;
        direct_ = true;
        if (kept_ != nullptr) {
            Block* const kept = std::exchange(kept_, nullptr);
            kept_last_ = nullptr;
            // A failed write ends the run; the writer then finds its turn
            // refused.
            if (!shared_.write_blocks(kept)) shared_.commit.end();
        }
        return true;
    }

    bool wait() override { return ready() && !shared_.commit.over(); }

    char* keep(char* buffer, std::size_t size) noexcept override
    {
        if (ready() || shared_.commit.over()) return nullptr;
        Block* const fresh = passed() ? nullptr : shared_.take_block(part_->first());
        if (fresh == nullptr) {
            // Passed over: what it gathered goes nowhere, and it gathers on
            // in the same buffer until its reads stop.
            if (passed()) {
                let_go_kept();
                return buffer;
            }
            // The turn came, or the run is over, while it waited: the bytes
            // go out now, or not at all.
            return nullptr;
        }
        keep_block(size);
        block_ = fresh;
        return fresh->bytes;
    }

    bool wrote() const noexcept { return out_.wrote(); }

    platform::Transfer read(char* buffer, std::size_t size) noexcept override
    {
        // A part passed over reads no more.
        if (passed()) return {0, 0};
        const platform::Transfer got = part_->read(buffer, size);
        if (part_->last() == written_to_) return got;
        written_to_ = part_->last();
        if (!ready()) return got;
        // A failed write ends the part's reading here; the filter then
        // finds the writer failed as it finishes.
        return out_.flush() ? got : platform::Transfer{0, 0};
    }

private:
    // The part is read: its output goes now where its turn has come, else
    // it is held in its blocks, and the worker takes a free block for the
    // next part. False where there is no next part for it.
    bool finish(FilterOutcome outcome) noexcept
    {
        if (passed()) {
            // Nothing of it goes out: its blocks are free again, and the
            // worker gathers its next part's output in the same one.
            let_go_kept();
            out_.gather_in(block_->bytes);
            written_before_ = out_.written();
            shared_.commit.complete(part_->first(), part_->last(), nullptr, part_->last() + 1);
            return true;
        }
        bool ends = outcome.status != FilterOutcome::Status::done || part_->met_end();
        std::uint64_t then = ends ? part_->next_input() : part_->last() + 1;
        const bool produced = kept_ != nullptr || out_.gathered() != 0 || out_.written() != written_before_;
        if (ready()) {
            if (!out_.flush() && outcome.status == FilterOutcome::Status::done) {
                outcome = {FilterOutcome::Status::write_error, out_.error_number()};
            }
            if (outcome.status == FilterOutcome::Status::write_error) {
                ends = true;
                then = OrderedCommit::kNoMore;
            }
            if (!shared_.commit.over() &&
                !shared_.output_went(produced, ends, then == OrderedCommit::kNoMore, part_->input(), outcome)) {
                then = OrderedCommit::kNoMore;
            }
            shared_.commit.complete(part_->first(), part_->last(), nullptr, then);
            written_before_ = out_.written();
            return true;
        }
        keep_block(out_.gathered());
        Block* const held = std::exchange(kept_, nullptr);
        kept_last_ = nullptr;
        held->outcome = outcome;
        held->ends = ends;
        held->ends_run = then == OrderedCommit::kNoMore;
        held->produced = produced;
        held->input = part_->input();
        shared_.commit.complete(part_->first(), part_->last(), held, then);
        block_ = shared_.take_block(std::nullopt);
        written_before_ = out_.written();
        if (block_ == nullptr) return false;
        out_.gather_in(block_->bytes);
        return true;
    }

    // Whether the part has been passed over (the rest of an input whose
    // read failed): once found, for the rest of the part.
    bool passed() noexcept
    {
        if (!passed_ && !direct_ && shared_.commit.is_passed(part_->first())) passed_ = true;
        return passed_;
    }

    // The block the output gathers in, holding `size` bytes, kept after
    // the others the part kept.
    void keep_block(std::size_t size) noexcept
    {
        block_->size = size;
        (kept_last_ != nullptr ? kept_last_->next : kept_) = block_;
        kept_last_ = block_;
    }

    // The full blocks the part kept, free again.
    void let_go_kept() noexcept
    {
        if (kept_ != nullptr) shared_.give_back(kept_);
        kept_ = kept_last_ = nullptr;
    }

    Shared& shared_;
    OutputWriter out_;
    LineReader reader_;
    HeldLine held_;  // the long record lines of every part this worker reads
    std::unique_ptr<Part> part_;
    Block* block_;                // the block the output gathers in
    Block* kept_ = nullptr;       // the part's full blocks, kept for its turn
    Block* kept_last_ = nullptr;
    std::uint64_t written_to_ = 0;  // the part's last() at the last flush
    std::uint64_t written_before_ = 0;  // out_.written() as the part began
    bool direct_ = false;           // the part's turn has come
    bool passed_ = false;           // the part has been passed over
};

}  // namespace

std::optional<FilterOutcome> filter_in_parts(PartSource& parts, platform::Handle out, double reference_jd,
                                             std::string_view line_ending, bool line_buffered,
                                             const PartsPlan& asked)
{
    PartsPlan plan = asked;
    if (plan.workers == 0) plan.workers = 1;
    if (plan.blocks_each == 0) plan.blocks_each = 1;
    const unsigned count = plan.workers;
    std::optional<Shared> shared;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> threads;
    try {
        shared.emplace(parts, plan, out, reference_jd, line_ending, count);
        workers.reserve(count);
        threads.reserve(count - 1);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // A worker's blocks and buffers, then its thread, one worker after the
    // other: the first that cannot have either is not started, nor any
    // after it, and those started take every part. The calling thread's
    // comes first, and runs once all are had.
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t had = shared->blocks.size();
        try {
            if (plan.before_worker != nullptr) plan.before_worker(i);
            shared->memory.push_back(KeptMemory::instance().take(shared->piece_size()));  // room reserved
            for (unsigned b = 0; b < plan.blocks_each; ++b) {
                shared->blocks.push_back(
                    std::make_unique<Block>(*shared, shared->memory.back().get() + b * plan.output_capacity));
            }
            auto worker = std::make_unique<Worker>(*shared, out, line_buffered, shared->blocks[had].get());
            // The worker's other blocks are free for any worker, the workers
            // before it running already.
            shared->commit.notify([&] {
                for (std::size_t b = had + 1; b < shared->blocks.size(); ++b) shared->free.push_back(shared->blocks[b].get());
            });
            if (i != 0) threads.emplace_back(&Worker::run, worker.get());
            workers.push_back(std::move(worker));  // room reserved: does not throw
        } catch (const std::bad_alloc&) {
            break;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty()) return std::nullopt;
    workers[0]->run();
    for (std::thread& thread : threads) thread.join();
    FilterOutcome outcome = shared->outcome;
    outcome.wrote = shared->wrote.load();
    for (const std::unique_ptr<Worker>& worker : workers) outcome.wrote |= worker->wrote();
    return outcome;
}
std::optional<FilterOutcome> filter_file_in_parts(platform::Handle in, platform::Handle out, double reference_jd,
                                                  std::string_view line_ending, bool line_buffered,
                                                  const PartsPlan& plan)
{
    // As many parts as the file has now, the last running on to its end.
    std::optional<FileParts> parts;
    try {
        parts.emplace(in, plan.part_size, plan.workers, FileParts::count_for(platform::file_size(in), plan.part_size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return filter_in_parts(*parts, out, reference_jd, line_ending, line_buffered, plan);
}

}  // namespace contlapse
