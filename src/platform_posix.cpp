// platform.h on POSIX systems: file descriptors and errno.
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The build asks for 64-bit file offsets (_FILE_OFFSET_BITS), so that files
// of any size open and read on 32-bit systems as well.
static_assert(sizeof(off_t) >= 8, "files of 2 GiB or more need 64-bit offsets");

namespace contlapse::platform {
namespace {

int fd(Handle handle) noexcept
{
    return static_cast<int>(handle.value);
}

// Whether the call failed only because the descriptor is non-blocking (as
// a parent may leave a pipe) and has no room or no data yet.
bool would_block(int error) noexcept
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until the descriptor is ready for `events`, or has an error or a
// hang-up for the next call to report: 0, else poll's own failure.
int wait_for(int descriptor, short events) noexcept
{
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

void close(Handle handle) noexcept
{
    ::close(fd(handle));
}

Transfer read(Handle handle, char* buffer, std::size_t size) noexcept
{
    for (;;) {
        const ssize_t n = ::read(fd(handle), buffer, size);
        if (n >= 0) return {static_cast<std::size_t>(n), 0};
        if (would_block(errno)) {
            if (const int error = wait_for(fd(handle), POLLIN); error != 0) return {0, error};
        } else if (errno != EINTR) {
            return {0, errno};
        }
    }
}

Transfer write(Handle handle, const char* data, std::size_t size) noexcept
{
    for (;;) {
        const ssize_t n = ::write(fd(handle), data, size);
        if (n > 0) return {static_cast<std::size_t>(n), 0};
        if (n == 0) return {0, EIO};  // no progress: do not spin
        if (would_block(errno)) {
            if (const int error = wait_for(fd(handle), POLLOUT); error != 0) return {0, error};
        } else if (errno != EINTR) {
            return {0, errno};
        }
    }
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

Error out_of_memory() noexcept
{
    return ENOMEM;
}

std::string error_text(Error error)
{
    return std::strerror(error);
}

bool is_broken_pipe(Error error) noexcept
{
    return error == EPIPE;
}

}  // namespace contlapse::platform
