// platform.h on POSIX systems: file descriptors and errno.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <poll.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/eventfd.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The build asks for 64-bit file offsets (_FILE_OFFSET_BITS), so that files
// of any size open and read on 32-bit systems as well.
static_assert(sizeof(off_t) >= 8, "files of 2 GiB or more need 64-bit offsets");

namespace contlapse::platform {

FolderNames folder_names(const char* folder)
{
    FolderNames found;
    DIR* const listing = ::opendir(folder);
    if (listing == nullptr) {
        found.error = errno;
        return found;
    }
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) {
            found.error = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") found.names.emplace_back(name);
    }
    ::closedir(listing);
    return found;
}

std::optional<std::int64_t> modification_time(const char* path) noexcept
{
    struct stat status;
    if (::stat(path, &status) != 0) return std::nullopt;
    return std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

std::optional<Pipe> make_pipe(std::size_t room) noexcept
{
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    // Not handed to programs this one starts (it starts none today).
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#if defined(F_SETPIPE_SZ)
    // Larger than the default where the system allows it; the default
    // where it does not.
    if (room > 65536) ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(room));
#else
    (void)room;
#endif
    return Pipe{{ends[0]}, {ends[1]}};
}

bool is_folder_separator(char c) noexcept
{
    return c == '/';
}

namespace {

int fd(Handle handle) noexcept
{
    return static_cast<int>(handle.value);
}

// After a read or write failed with errno: 0 when the call is to be made
// again (it was interrupted, or the descriptor, which the parent may have
// left non-blocking, had no data or no room and is ready now for `events`),
// else the error to report.
int retry_or_error(int descriptor, short events) noexcept
{
    const int error = errno;
    if (error == EINTR) return 0;
    if (error != EAGAIN && error != EWOULDBLOCK) return error;
    // Ready, or an error or hang-up that the next call reports.
    pollfd poll_fd{descriptor, events, 0};
    while (::poll(&poll_fd, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

Handle standard_input() noexcept
{
    return {STDIN_FILENO};
}

Handle standard_output() noexcept
{
    return {STDOUT_FILENO};
}

Handle standard_error() noexcept
{
    return {STDERR_FILENO};
}

OpenResult open_for_reading(const char* path) noexcept
{
    const int opened = ::open(path, O_RDONLY | O_CLOEXEC);
    if (opened < 0) return {{-1}, errno};
    return {{opened}, 0};
}

std::string temporary_directory()
{
    const char* const directory = std::getenv("TMPDIR");
    return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

OpenResult open_temporary() noexcept
{
    try {
        std::string path = temporary_directory();
#ifdef O_TMPFILE
        // Linux: a file that never has a name, so that not even a signal
        // between making it and removing its name leaves one behind.
        // Where the kernel or the file system cannot, a named one.
        const int unnamed = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (unnamed >= 0) return {{unnamed}, 0};
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {{-1}, errno};
#endif
        path += "/contlapse.XXXXXX";
        // A name of its own (O_EXCL), readable by the owner alone, removed
        // at once: only the descriptor reaches the file.
        const int opened = ::mkostemp(path.data(), O_CLOEXEC);
        if (opened < 0) return {{-1}, errno};
        if (::unlink(path.c_str()) != 0) {
            const int error = errno;
            ::close(opened);
            return {{-1}, error};
        }
        return {{opened}, 0};
    } catch (const std::bad_alloc&) {
        return {{-1}, ENOMEM};
    }
}

void close(Handle handle) noexcept
{
    ::close(fd(handle));
}

Handle handle_for_one_thread(Handle handle) noexcept
{
    return handle;
}

Transfer read(Handle handle, char* buffer, std::size_t size) noexcept
{
    for (;;) {
        const ssize_t n = ::read(fd(handle), buffer, size);
        if (n >= 0) return {static_cast<std::size_t>(n), 0};
        if (const int error = retry_or_error(fd(handle), POLLIN); error != 0) return {0, error};
    }
}

Transfer write(Handle handle, const char* data, std::size_t size) noexcept
{
    for (;;) {
        const ssize_t n = ::write(fd(handle), data, size);
        if (n > 0) return {static_cast<std::size_t>(n), 0};
        if (n == 0) return {0, EIO};  // no progress: do not spin
        if (const int error = retry_or_error(fd(handle), POLLOUT); error != 0) return {0, error};
    }
}

Transfer read_at(Handle handle, char* buffer, std::size_t size, std::uint64_t offset) noexcept
{
    for (;;) {
        const ssize_t n = ::pread(fd(handle), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return {static_cast<std::size_t>(n), 0};
        if (errno != EINTR) return {0, errno};
    }
}

Transfer write_at(Handle handle, const char* data, std::size_t size, std::uint64_t offset) noexcept
{
    for (;;) {
        const ssize_t n = ::pwrite(fd(handle), data, size, static_cast<off_t>(offset));
        if (n > 0) return {static_cast<std::size_t>(n), 0};
        if (n == 0) return {0, EIO};  // no progress: do not spin
        if (errno != EINTR) return {0, errno};
    }
}

std::optional<std::uint64_t> read_position(Handle handle) noexcept
{
    if (!is_regular_file(handle)) return std::nullopt;
    const off_t at = ::lseek(fd(handle), 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

void* load_library(const char* name) noexcept
{
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) noexcept
{
    return ::dlsym(library, name);
}

std::optional<std::uint64_t> regular_file_size(const char* path) noexcept
{
    struct stat status;
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t file_size(Handle handle) noexcept
{
    struct stat status;
    if (::fstat(fd(handle), &status) != 0 || status.st_size < 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

namespace {

FileIdentity identity_of(const struct stat& status) noexcept
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            S_ISREG(status.st_mode)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const char* path) noexcept
{
    struct stat status;
    if (::stat(path, &status) != 0) return std::nullopt;
    return identity_of(status);
}

std::optional<FileIdentity> file_identity(Handle handle) noexcept
{
    struct stat status;
    if (::fstat(fd(handle), &status) != 0) return std::nullopt;
    return identity_of(status);
}

std::optional<std::uint64_t> most_open_files() noexcept
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

unsigned usable_processors() noexcept
{
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

bool is_terminal(Handle handle) noexcept
{
    return ::isatty(fd(handle)) == 1;
}

bool is_regular_file(Handle handle) noexcept
{
    struct stat status;
    return ::fstat(fd(handle), &status) == 0 && S_ISREG(status.st_mode);
}

bool input_ready(Handle handle) noexcept
{
    pollfd poll_fd{fd(handle), POLLIN, 0};
    // An error or a hang-up also lets read() return at once.
    return ::poll(&poll_fd, 1, 0) > 0;
}

std::optional<Wake> make_wake() noexcept
{
#if defined(__linux__)
    // One descriptor for both ends; non-blocking, so that a ring never
    // waits, however many came before it.
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0) return std::nullopt;
    return Wake{{event}, {event}};
#else
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    for (const int end : ends) ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return Wake{{ends[0]}, {ends[1]}};
#endif
}

void close(const Wake& wake) noexcept
{
    ::close(fd(wake.watched));
    if (wake.rung.value != wake.watched.value) ::close(fd(wake.rung));
}

void wake(const Wake& wake) noexcept
{
    // What is written stays unread: the wake stays rung. A write that finds
    // no room (the pipe full of earlier rings) leaves it rung as well.
#if defined(__linux__)
    const std::uint64_t one = 1;
    const void* const bytes = &one;
    const std::size_t size = sizeof one;
#else
    const char byte = 1;
    const void* const bytes = &byte;
    const std::size_t size = 1;
#endif
    while (::write(fd(wake.rung), bytes, size) < 0 && errno == EINTR) {
    }
}

bool wait_for_input(Handle handle, const Wake& wake) noexcept
{
    pollfd poll_fds[2] = {{fd(handle), POLLIN, 0}, {fd(wake.watched), POLLIN, 0}};
    while (::poll(poll_fds, 2, -1) < 0) {
        // A poll that cannot be made: the read waits, and says what is wrong.
        if (errno != EINTR) return true;
    }
    return poll_fds[1].revents == 0;
}

Error out_of_memory() noexcept
{
    return ENOMEM;
}

std::string error_text(Error error)
{
    return std::strerror(error);
}

bool is_no_such_file(Error error) noexcept
{
    return error == ENOENT;
}

bool is_broken_pipe(Error error) noexcept
{
    return error == EPIPE;
}

}  // namespace contlapse::platform
