// Any double, written by format_offset and by snprintf's "%f": the two must
// agree to the byte. Eight bytes are taken as the bits of the double; shorter
// inputs are padded with zeros.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "offset_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at == 0 || at < size; at += 8) {
        unsigned char bytes[8] = {};
        std::memcpy(bytes, data + at, size - at < 8 ? size - at : 8);
        double value;
        std::memcpy(&value, bytes, sizeof value);

        char ours[contlapse::kOffsetBufferSize];
        char theirs[contlapse::kOffsetBufferSize];
        const std::size_t n = contlapse::format_offset(value, ours);
        const int m = std::snprintf(theirs, sizeof theirs, "%f", value);
        if (m < 0 || n != static_cast<std::size_t>(m) || std::memcmp(ours, theirs, n) != 0) {
            std::fprintf(stderr, "%a: program '%.*s', C library '%s'\n", value,
                         static_cast<int>(n), ours, theirs);
            std::abort();
        }
    }
    return 0;
}
