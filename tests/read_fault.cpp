// Loaded into the program with LD_PRELOAD by parts_test.sh: a positioned
// read of a regular file that covers the byte at CONTLAPSE_TEST_FAIL_AT fails
// with EIO, as a bad sector would; the first read that covers the byte at
// CONTLAPSE_TEST_CUT_AT cuts the file there first (a log truncated in
// place), and the first that covers CONTLAPSE_TEST_GROW_AT appends the file
// CONTLAPSE_TEST_GROW_WITH to it (a log written to), while reads from past
// that byte wait until all of it is written (for at most 10 s): appending
// takes a few milliseconds, in which another thread would otherwise read on
// to the end the file has for the moment. With
// CONTLAPSE_TEST_GROW_AT_END set to the file's size instead, the file grows
// just after a read from that offset has met its end, and reads from past
// it wait until it has (for at most 10 s): the reads of a later part see
// the file grown, those of the part that met the end did not. The bytes
// such reads gave in all are written to the file CONTLAPSE_TEST_READ_LOG
// when the program ends, and the number of threads the program started to
// CONTLAPSE_TEST_THREAD_LOG. A read of a regular file from its position
// (read(), as compressed input is read) that covers the byte at
// CONTLAPSE_TEST_READ_FAIL_AT fails with EIO, for compressed_test.sh.
// With CONTLAPSE_TEST_NO_TMPFILE set to a file's path, an open() that asks
// for an unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as on a file
// system that cannot make one, and each such refusal adds a line to that
// file.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long long> bytes_read{0};

using PositionedRead = ssize_t (*)(int, void*, size_t, off_t);
std::atomic<unsigned long> threads_started{0};

std::atomic<bool> cut{false};
std::atomic<bool> grown{false};      // a read has begun growing the file
std::atomic<bool> grow_done{false};  // and all of CONTLAPSE_TEST_GROW_WITH is in it

// Whether [offset, offset + size) holds the byte that the variable `name`
// gives, if it is set.
bool covers(const char* name, off_t offset, size_t size)
{
    const char* at = std::getenv(name);
    if (at == nullptr) return false;
    const long long byte = std::atoll(at);
    return offset <= byte && byte < offset + static_cast<long long>(size);
}

// The file open as `fd`, opened again for writing with `flags`.
int reopen(int fd, int flags)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return -1;
    path[n] = '\0';
    return ::open(path, flags);
}

void grow(int fd)
{
    {
        const int to = reopen(fd, O_WRONLY | O_APPEND);
        const int from = ::open(std::getenv("CONTLAPSE_TEST_GROW_WITH"), O_RDONLY);
        if (to < 0 || from < 0) std::abort();
        char block[1 << 16];
        for (ssize_t n; (n = ::read(from, block, sizeof block)) > 0;) {
            if (::write(to, block, static_cast<size_t>(n)) != n) std::abort();
        }
        ::close(from);
        ::close(to);
    }
    grow_done = true;
}

void change_file(int fd, off_t offset, size_t size)
{
    if (covers("CONTLAPSE_TEST_CUT_AT", offset, size) && !cut.exchange(true)) {
        if (::ftruncate(reopen(fd, O_WRONLY), std::atoll(std::getenv("CONTLAPSE_TEST_CUT_AT"))) != 0) std::abort();
    }
    if (covers("CONTLAPSE_TEST_GROW_AT", offset, size) && !grown.exchange(true)) grow(fd);
}

// The offset that the variable `name` gives, or -1 where it is not set.
long long offset_in(const char* name)
{
    const char* at = std::getenv(name);
    return at == nullptr ? -1 : std::atoll(at);
}

// A read from `offset` waits while the file is yet to grow before it.
void wait_for_growth(off_t offset)
{
    const long long at = offset_in("CONTLAPSE_TEST_GROW_AT");
    const long long end = offset_in("CONTLAPSE_TEST_GROW_AT_END");
    const bool waits = (at >= 0 && offset > at) || (end >= 0 && offset > end);
    for (int i = 0; waits && !grow_done && i < 10000; ++i) ::usleep(1000);
}

ssize_t positioned_read(const char* name, int fd, void* buffer, size_t size, off_t offset)
{
    static const auto next = reinterpret_cast<PositionedRead>(::dlsym(RTLD_NEXT, name));
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        if (covers("CONTLAPSE_TEST_FAIL_AT", offset, size)) {
            errno = EIO;
            return -1;
        }
        change_file(fd, offset, size);
    }
    wait_for_growth(offset);
    const ssize_t n = next(fd, buffer, size, offset);
    if (n > 0) bytes_read += static_cast<unsigned long long>(n);
    if (n == 0 && offset == offset_in("CONTLAPSE_TEST_GROW_AT_END") && !grown.exchange(true)) grow(fd);
    return n;
}

struct ReportAtExit {
    ~ReportAtExit()
    {
        if (const char* path = std::getenv("CONTLAPSE_TEST_THREAD_LOG")) {
            if (std::FILE* log = std::fopen(path, "w")) {
                std::fprintf(log, "%lu\n", threads_started.load());
                std::fclose(log);
            }
        }
        if (const char* path = std::getenv("CONTLAPSE_TEST_READ_LOG")) {
            if (std::FILE* log = std::fopen(path, "w")) {
                std::fprintf(log, "%llu\n", bytes_read.load());
                std::fclose(log);
            }
        }
    }
} report_at_exit;

// open() and open64(), but for an unnamed file where those are refused.
int refused_or_opened(bool large, const char* path, int flags, mode_t mode)
{
#ifdef O_TMPFILE
    const char* const log = std::getenv("CONTLAPSE_TEST_NO_TMPFILE");
    if (log != nullptr && (flags & O_TMPFILE) == O_TMPFILE) {
        if (std::FILE* refusals = std::fopen(log, "a")) {
            std::fprintf(refusals, "%s\n", path);
            std::fclose(refusals);
        }
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    using Open = int (*)(const char*, int, ...);
    static const auto next_open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    static const auto next_open64 = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
    return (large ? next_open64 : next_open)(path, flags, mode);
}

// The mode is there where the flags make or may make a file.
mode_t mode_of(int flags, va_list arguments)
{
#ifdef O_TMPFILE
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
#else
    const bool has_mode = (flags & O_CREAT) != 0;
#endif
    return has_mode ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return refused_or_opened(false, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return refused_or_opened(true, path, flags, mode);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    return positioned_read("pread", fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset)
{
    return positioned_read("pread64", fd, buffer, size, offset);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto next = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    struct stat status;
    if (std::getenv("CONTLAPSE_TEST_READ_FAIL_AT") != nullptr && ::fstat(fd, &status) == 0 &&
        S_ISREG(status.st_mode)) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        if (position >= 0 && covers("CONTLAPSE_TEST_READ_FAIL_AT", position, size)) {
            errno = EIO;
            return -1;
        }
    }
    return next(fd, buffer, size);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const int result = next(thread, attributes, start, argument);
    if (result == 0) ++threads_started;
    return result;
}
