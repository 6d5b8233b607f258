// Bytes read as numbers in one order on every machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace contlapse {

// Eight bytes with p[0] in the lowest byte, whatever the machine's order.
inline std::uint64_t load_little_endian64(const char* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Eight bytes as they lie in memory, for tests of equality, which the order
// of the bytes does not change.
inline std::uint64_t load_native64(const char* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace contlapse
