#include "offset_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace contlapse {
namespace {

__extension__ typedef unsigned __int128 u128;  // GCC and Clang both have it

constexpr std::uint64_t kScale = 1'000'000;  // six decimals

// "00" to "99": digits are written two at a time.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void write_pair(char* out, std::uint64_t value) noexcept  // value in [0, 99]
{
    std::memcpy(out, &kDigitPairs[2 * value], 2);
}

// Writes the decimal digits of v (at least one) and returns their count.
std::size_t write_uint(std::uint64_t v, char* out) noexcept
{
    char digits[20];
    char* p = digits + sizeof digits;
    while (v >= 100) {
        p -= 2;
        write_pair(p, v % 100);
        v /= 100;
    }
    if (v >= 10) {
        p -= 2;
        write_pair(p, v);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    const auto n = static_cast<std::size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    return n;
}

std::size_t write_uint(u128 v, char* out) noexcept
{
    if (v >> 64 == 0) return write_uint(static_cast<std::uint64_t>(v), out);
    char digits[40];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + static_cast<unsigned>(v % 10));
        v /= 10;
    } while (v != 0);
    const auto n = static_cast<std::size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    return n;
}

}  // namespace

std::size_t format_offset(double value, char* out) noexcept
{
    // |value| = mantissa * 2^exponent, exactly.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
    }

    // scaled = |value| * 10^6 rounded to an integer, ties to even. The
    // product mantissa * 10^6 is below 2^73, so it and any left shift up to
    // 54 fit in 128 bits; larger values, infinities and NaN are left to the C
    // library, which the program never meets (its offsets stay below 2^43).
    if (biased == 0x7ff || exponent > 54) {
        const int n = std::snprintf(out, kOffsetBufferSize, "%f", value);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const u128 product = static_cast<u128>(mantissa) * kScale;
    u128 scaled = 0;
    if (exponent >= 0) {
        scaled = product << exponent;
    } else if (exponent > -128) {
        const int shift = -exponent;
        scaled = product >> shift;
        const u128 rest = product - (scaled << shift);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }  // else |value| * 10^6 < 2^-54: it rounds to zero

    char* p = out;
    if ((bits >> 63) != 0) *p++ = '-';
    std::uint64_t fraction = 0;
    if (scaled >> 64 == 0) {  // 64-bit division is much cheaper
        const auto narrow = static_cast<std::uint64_t>(scaled);
        p += write_uint(narrow / kScale, p);
        fraction = narrow % kScale;
    } else {
        p += write_uint(scaled / kScale, p);
        fraction = static_cast<std::uint64_t>(scaled % kScale);
    }
    *p++ = '.';
    write_pair(p, fraction / 10000);
    write_pair(p + 2, fraction / 100 % 100);
    write_pair(p + 4, fraction % 100);
    return static_cast<std::size_t>(p + 6 - out);
}

}  // namespace contlapse
