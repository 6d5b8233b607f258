// Reading a source ahead on a thread of its own; see read_ahead.h.
#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace contlapse {

ReadAhead::ReadAhead(ByteSource& source, bool own_thread, std::atomic<int>* spare, std::size_t burst)
    : source_(source),
      ahead_(kChunks + (burst + kChunkSize - 1) / kChunkSize),
      count_(own_thread ? ahead_ : 1),
      spare_(own_thread ? nullptr : spare)
{
    chunks_ = std::make_unique<Chunk[]>(count_);
    for (std::size_t i = 0; i < count_; ++i) chunks_[i].bytes = std::make_unique<char[]>(kChunkSize);
    if (count_ == 1) return;
    // Before the thread starts: its waits for a followed input's writer
    // are the destructor's to end.
    source_.make_stoppable();
    try {
        thread_ = std::thread(&ReadAhead::run, this);
    } catch (const std::system_error&) {
        count_ = 1;  // no thread to be had: the caller's reads each chunk
    }
}

ReadAhead::~ReadAhead()
{
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // A thread that waits for input the writer may never send (a followed
    // pipe held open) fails its read at once and ends; on a system without
    // the means, it ends after that read (Windows).
    source_.stop_waiting();
    thread_.join();
    if (took_spare_) spare_->fetch_add(1, std::memory_order_relaxed);
}

void ReadAhead::take_spare_thread() noexcept
{
    int spare = spare_->load(std::memory_order_relaxed);
    do {
        if (spare <= 0) return;
    } while (!spare_->compare_exchange_weak(spare, spare - 1, std::memory_order_relaxed));
    // The other chunks first; the one read here, all taken, becomes the
    // first of them.
    std::unique_ptr<Chunk[]> chunks;
    try {
        chunks = std::make_unique<Chunk[]>(ahead_);
        for (std::size_t i = 1; i < ahead_; ++i) chunks[i].bytes = std::make_unique<char[]>(kChunkSize);
    } catch (const std::bad_alloc&) {
        spare_->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    chunks[0].bytes = std::move(chunks_[0].bytes);
    chunks_.swap(chunks);
    taking_ = 0;
    taken_ = 0;
    count_ = ahead_;
    try {
        thread_ = std::thread(&ReadAhead::run, this);
        took_spare_ = true;
    } catch (const std::system_error&) {
        count_ = 1;  // the first chunk alone, read here as before
        spare_->fetch_add(1, std::memory_order_relaxed);
    }
}

void ReadAhead::fill(Chunk& chunk) noexcept
{
    chunk.size = 0;
    while (chunk.size != kChunkSize) {
        const std::size_t wanted = kChunkSize - chunk.size;
        const platform::Transfer got = source_.read(chunk.bytes.get() + chunk.size, wanted);
        if (got.error != 0 || got.bytes == 0) {
            chunk.error = got.error;
            chunk.last = true;
            return;
        }
        chunk.size += got.bytes;
        // The source had no more at hand (a decompressor about to wait for
        // a pipe): what it gave goes to the reader before that wait.
        if (got.bytes != wanted) return;
    }
}

void ReadAhead::run() noexcept
{
    for (std::size_t i = 0;; i = (i + 1) % count_) {
        Chunk& chunk = chunks_[i];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !chunk.ready; });
            if (stop_) return;
        }
        fill(chunk);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            chunk.ready = true;
        }
        changed_.notify_all();
        if (chunk.last) return;
    }
}

bool ReadAhead::would_wait() noexcept
{
    const Chunk& chunk = chunks_[taking_];
    if (!thread_.joinable()) return !chunk.ready || (taken_ == chunk.size && !chunk.last);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!chunk.ready) return true;
    // Only this thread changes a ready chunk; once it is all taken, the
    // next read takes the next one.
    if (taken_ != chunk.size || chunk.last) return false;
    return !chunks_[(taking_ + 1) % count_].ready;
}

platform::Transfer ReadAhead::read(char* buffer, std::size_t size) noexcept
{
    for (;;) {
        Chunk& chunk = chunks_[taking_];
        if (thread_.joinable()) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return chunk.ready; });
        } else if (!chunk.ready) {
            fill(chunk);
            chunk.ready = true;
        }
        // Only this thread changes a ready chunk, until it gives it back.
        if (taken_ != chunk.size) {
            const std::size_t n = std::min(size, chunk.size - taken_);
            std::memcpy(buffer, chunk.bytes.get() + taken_, n);
            taken_ += n;
            return {n, 0};
        }
        if (chunk.last) return {0, chunk.error};
        taken_ = 0;
        taking_ = (taking_ + 1) % count_;
        if (thread_.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                chunk.ready = false;
            }
            changed_.notify_all();
        } else {
            chunk.ready = false;
            if (spare_ != nullptr && spare_->load(std::memory_order_relaxed) > 0) take_spare_thread();
        }
    }
}

}  // namespace contlapse
