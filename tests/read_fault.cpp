// Loaded into the program with LD_PRELOAD by parts_test.sh: a positioned
// read of a regular file that covers the byte at CONTLAPSE_TEST_FAIL_AT fails
// with EIO, as a bad sector would; and the bytes such reads gave in all are
// written to the file CONTLAPSE_TEST_READ_LOG when the program ends.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long long> bytes_read{0};

using PositionedRead = ssize_t (*)(int, void*, size_t, off_t);

ssize_t positioned_read(const char* name, int fd, void* buffer, size_t size, off_t offset)
{
    static const auto next = reinterpret_cast<PositionedRead>(::dlsym(RTLD_NEXT, name));
    if (const char* at = std::getenv("CONTLAPSE_TEST_FAIL_AT")) {
        const long long fail_at = std::atoll(at);
        struct stat status;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && offset <= fail_at &&
            fail_at < offset + static_cast<long long>(size)) {
            errno = EIO;
            return -1;
        }
    }
    const ssize_t n = next(fd, buffer, size, offset);
    if (n > 0) bytes_read += static_cast<unsigned long long>(n);
    return n;
}

struct ReportAtExit {
    ~ReportAtExit()
    {
        if (const char* path = std::getenv("CONTLAPSE_TEST_READ_LOG")) {
            if (std::FILE* log = std::fopen(path, "w")) {
                std::fprintf(log, "%llu\n", bytes_read.load());
                std::fclose(log);
            }
        }
    }
} report_at_exit;

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    return positioned_read("pread", fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset)
{
    return positioned_read("pread64", fd, buffer, size, offset);
}
