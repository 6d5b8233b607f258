// The bytes of a slow source (a decompressor) read ahead in chunks on a
// thread of its own, so that filtering them overlaps their making, as the
// two processes of a pipe do; or the same chunks read on the caller's
// thread, where it has no other. Either way the source is asked for the
// same chunks in the same order, and the bytes that come out are the same,
// up to a failed read and its error. A chunk goes to the reader once full,
// or once the source gives fewer bytes than asked for: a decompressor of a
// followed pipe that would wait for more, whose bytes go out before the
// wait rather than 256 KiB later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "line_reader.h"
#include "platform.h"

namespace contlapse {

class ReadAhead final : public ByteSource {
public:
    // Reads `source`, which must outlive this, ahead on a thread of its own
    // when `own_thread` and one can be had, else on the caller's. Where
    // `spare` is given (threads that others have left: a set's workers
    // that found no input left), a read on the caller's thread that ends a
    // chunk takes one of them, if there is one, and reads on ahead on it
    // from the next chunk; it is given back as this ends. Only for a source
    // that never waits for more (a regular file's): its waits would be
    // none of a thread's to stop. A source that makes its bytes `burst`
    // at a time (an lz4 block, decoded whole before any of it comes out)
    // is read ahead that much further, so that the filter has the last
    // burst's bytes while the next is made.
    ReadAhead(ByteSource& source, bool own_thread, std::atomic<int>* spare = nullptr, std::size_t burst = 0);
    // Stops the thread: at once where it waits for a followed input's
    // writer (the source's waits are stoppable), else after the read it is
    // in.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next bytes, as the source gave them: 0 at the end; the source's
    // error once the bytes before it are out, and at every read after.
    platform::Transfer read(char* buffer, std::size_t size) noexcept override;

    // Whether the next read waits: no bytes are ready for it. On the
    // caller's thread, where the next read fills a chunk, it may wait
    // whenever the chunk is all taken: the source's bytes at hand may
    // make nothing before it waits for more.
    bool would_wait() noexcept override;

    bool on_own_thread() const noexcept { return thread_.joinable(); }

    static constexpr std::size_t kChunkSize = std::size_t{1} << 18;
    static constexpr std::size_t kChunks = 4;  // 1 MiB in all

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        platform::Error error = 0;
        bool last = false;   // the source ended, or failed, after it
        bool ready = false;  // filled, and not yet all taken
    };
    // Fills `chunk` from the source: until it is full, the source ends, a
    // read fails or gives fewer bytes than asked for.
    void fill(Chunk& chunk) noexcept;
    void run() noexcept;
    // Reads ahead on a thread of its own from now on, where a spare thread
    // and the memory of the other chunks can be had; the chunk read on
    // this thread is all taken.
    void take_spare_thread() noexcept;

    ByteSource& source_;
    std::unique_ptr<Chunk[]> chunks_;
    std::size_t ahead_;  // the chunks on a thread of its own: kChunks, and a burst's
    std::size_t count_;  // ahead_ on a thread of its own, else 1
    std::size_t taking_ = 0;  // the chunk read() takes from
    std::size_t taken_ = 0;   // of its bytes
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::atomic<int>* spare_;
    bool took_spare_ = false;  // the thread is one of spare_'s
    std::thread thread_;
};

}  // namespace contlapse
