// Loaded into the program with LD_PRELOAD by cli_test.sh and set_test.sh:
// memory that runs out. Of the allocations of CONTLAPSE_TEST_FAIL_SIZE
// bytes, the one numbered CONTLAPSE_TEST_FAIL_FROM (counting from 1) and
// every later one fail, or only CONTLAPSE_TEST_FAIL_COUNT of them where it
// is set, as malloc fails where memory has run out. The program's buffers
// are of a few sizes of their own (128 KiB: a worker's copy buffer, an
// output buffer), so a size picks the buffer that fails, and the number
// which of them.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::atomic<unsigned long> counted{0};

// The number the variable `name` gives, or `otherwise` where it is not set.
unsigned long number(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    return text == nullptr ? otherwise : std::strtoul(text, nullptr, 10);
}

bool fails(std::size_t size)
{
    static const unsigned long fail_size = number("CONTLAPSE_TEST_FAIL_SIZE", 0);
    static const unsigned long from = number("CONTLAPSE_TEST_FAIL_FROM", 1);
    static const unsigned long count = number("CONTLAPSE_TEST_FAIL_COUNT", ~0UL);
    if (fail_size == 0 || size != fail_size) return false;
    const unsigned long n = ++counted;
    return n >= from && n - from < count;
}

}  // namespace

extern "C" void* malloc(std::size_t size)
{
    if (fails(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
