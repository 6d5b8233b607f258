// Any text as a year, month or day argument: parse_int_argument must accept
// exactly what strtoll reads as a decimal number within the range of int,
// with the same value.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "int_argument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Arguments are C strings: the text ends at the first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c_text = text.c_str();

    errno = 0;
    char* end = nullptr;
    const long long expected = std::strtoll(c_text, &end, 10);
    const bool valid =
        end != c_text && errno == 0 && expected >= INT_MIN && expected <= INT_MAX;

    const auto ours = contlapse::parse_int_argument(c_text);
    if (ours.has_value() != valid || (valid && *ours != expected)) {
        std::fprintf(stderr, "'%s': program %s %d, strtoll %s %lld\n", c_text,
                     ours ? "accepts" : "refuses", ours.value_or(0), valid ? "accepts" : "refuses",
                     expected);
        std::abort();
    }
    return 0;
}
