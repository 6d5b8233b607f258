/*
 * Keeps a test's file in memory through memfd_create, so it has no name in a folder and is gone
 * once its last descriptor closes; the pipe is a plain pipe2 pair.
 */
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "test_support.h"

namespace contlapse::test_support {
namespace {

int fd(platform::Handle handle)
{
    return static_cast<int>(handle.value);
}

}  // namespace

TempFile::TempFile(std::string_view contents) : handle_{::memfd_create("contlapse-test", MFD_CLOEXEC)}
{
    if (handle_.value < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    // write() may take fewer bytes than asked, so the rest is offered again from where it stopped.
    while (done < contents.size()) {
        const ssize_t n = ::write(fd(handle_), contents.data() + done, contents.size() - done);
        if (n <= 0) throw std::runtime_error("write to memory file failed");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd(handle_), 0, SEEK_SET);
}

TempFile::~TempFile()
{
    ::close(fd(handle_));
}

// Reads from the start whatever the position was, and leaves the position at the end of the file.
std::string TempFile::contents() const
{
    ::lseek(fd(handle_), 0, SEEK_SET);
    std::string out;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd(handle_), block, sizeof block);
        if (n < 0) throw std::runtime_error("read of memory file failed");
        if (n == 0) return out;
        out.append(block, static_cast<std::size_t>(n));
    }
}

Pipe::Pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    reading_ = {ends[0]};
    writing_ = {ends[1]};
}

}  // namespace contlapse::test_support
