// The reading limit of a file in parts: threads that take the 1 MiB parts
// of a file in turn, read each with positioned reads 128 KiB at a time, as
// the program's workers do, and count its line feeds. What the program's
// run in parts is measured against: the same reads, none of the filtering.
//
// Usage: read_parts THREADS FILE
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_parts THREADS FILE\n");
        return 2;
    }
    const int threads = std::max(1, std::atoi(argv[1]));
    const int fd = open(argv[2], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    constexpr std::uint64_t kPart = std::uint64_t{1} << 20;
    constexpr std::size_t kBlock = std::size_t{1} << 17;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> lines{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        const std::unique_ptr<char[]> buffer(new char[kBlock]);
        std::uint64_t counted = 0;
        for (;;) {
            const std::uint64_t part = next.fetch_add(1, std::memory_order_relaxed);
            std::uint64_t at = part * kPart;
            const std::uint64_t end = at + kPart;
            bool at_end = false;
            while (at < end) {
                const ssize_t got = pread(fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - at)),
                                          static_cast<off_t>(at));
                if (got < 0) failed = true;
                if (got <= 0) {
                    at_end = true;
                    break;
                }
                // Line feeds counted as `wc -l` counts them, with memchr.
                const char* const end_of_read = buffer.get() + got;
                for (const char* p = buffer.get();
                     (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end_of_read - p)))) != nullptr;
                     ++p) {
                    ++counted;
                    if (p + 1 == end_of_read) break;
                }
                at += static_cast<std::uint64_t>(got);
            }
            if (at_end) break;
        }
        lines.fetch_add(counted, std::memory_order_relaxed);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    std::printf("%llu\n", static_cast<unsigned long long>(lines.load()));
    return failed ? 1 : 0;
}
