#include "test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "contlapse.h"

namespace contlapse::test_support {

int memory_file(std::string_view contents)
{
    const int fd = ::memfd_create("contlapse-test", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) throw std::runtime_error("write to memory file failed");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string read_whole(int fd)
{
    ::lseek(fd, 0, SEEK_SET);
    std::string out;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) throw std::runtime_error("read of memory file failed");
        if (n == 0) return out;
        out.append(block, static_cast<std::size_t>(n));
    }
}

std::string program_filter(std::string_view input, double reference_jd,
                           std::size_t output_capacity, std::size_t block_size)
{
    const int in = memory_file(input);
    const int out_fd = memory_file("");
    std::string result;
    {
        OutputWriter out(out_fd, output_capacity);
        const FilterOutcome outcome = filter_records(in, out, reference_jd, block_size);
        if (outcome.status != FilterOutcome::Status::done) {
            throw std::runtime_error("filter_records failed on a memory file");
        }
        result = read_whole(out_fd);
    }
    ::close(in);
    ::close(out_fd);
    return result;
}

}  // namespace contlapse::test_support
