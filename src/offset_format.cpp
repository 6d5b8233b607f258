// Writing a day offset exactly as printf's "%f" does: from a double in
// exact integer arithmetic, and from whole seconds; see offset_format.h.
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
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void write_pair(char* out, std::uint64_t value) noexcept  // value in [0, 99]
{
    std::memcpy(out, &kDigitPairs[2 * value], 2);
}

// Quotients by constants, written as the multiplications a compiler would
// make of them. Written out because GCC's whole-program optimisation judged
// the record loop cold and emitted real divisions there, at ten times the cost.
constexpr std::uint64_t div100(std::uint64_t v) noexcept  // any v
{
    return static_cast<std::uint64_t>((static_cast<u128>(v >> 2) * 0x28F5C28F5C28F5C3u) >> 66);
}
constexpr std::uint64_t div_scale(std::uint64_t v) noexcept  // v / 10^6, any v
{
    return static_cast<std::uint64_t>((static_cast<u128>(v) * 0x431BDE82D7B634DBu) >> 82);
}
constexpr std::uint64_t div_day(std::uint64_t v) noexcept  // v / 86400, v <= 2^63
{
    return static_cast<std::uint64_t>((static_cast<u128>(v) * 0xC22E450672894AB7u) >> 80);
}

static_assert(div100(~std::uint64_t{0}) == ~std::uint64_t{0} / 100);
static_assert(div100(9999) == 99 && div100(10000) == 100);
static_assert(div_scale(~std::uint64_t{0}) == ~std::uint64_t{0} / kScale);
static_assert(div_scale(999999) == 0 && div_scale(1000000) == 1 && div_scale(1999999) == 1);
static_assert(div_day(std::uint64_t{1} << 63) == (std::uint64_t{1} << 63) / 86400);
static_assert(div_day((std::uint64_t{1} << 63) - 1) == ((std::uint64_t{1} << 63) - 1) / 86400);
static_assert(div_day(86399) == 0 && div_day(86400) == 1 && div_day(86400 * 2 - 1) == 1);

constexpr std::uint64_t kPowersOfTen[] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
    10000000000u, 100000000000u, 1000000000000u, 10000000000000u, 100000000000000u,
    1000000000000000u, 10000000000000000u, 100000000000000000u, 1000000000000000000u,
    10000000000000000000u};

// Writes the decimal digits of v (at least one) and returns their count.
std::size_t write_uint(std::uint64_t v, char* out) noexcept
{
    std::size_t n = 1;
    while (n < std::size(kPowersOfTen) && v >= kPowersOfTen[n]) ++n;
    char* p = out + n;
    while (v >= 100) {
        const std::uint64_t q = div100(v);
        p -= 2;
        write_pair(p, v - q * 100);
        v = q;
    }
    if (v >= 10) {
        write_pair(p - 2, v);
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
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

// Writes millionths / 10^6 with six decimals, after a minus sign when
// `negative`, as format_offset() writes a value whose magnitude rounds to
// that many millionths. Returns the number of characters written.
std::size_t format_millionths(bool negative, std::uint64_t millionths, char* out) noexcept
{
    const std::uint64_t whole = div_scale(millionths);
    const std::size_t n = write_whole_days(negative, whole, out);
    return n + write_decimals(static_cast<std::uint32_t>(millionths - whole * kScale), out + n);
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

    // scaled = |value| * 10^6 rounded to an integer, ties to even.
    std::uint64_t narrow = 0;  // scaled, when it fits 64 bits
    u128 scaled = 0;           // scaled, when it may not (0 on the usual path)
    const u128 product = static_cast<u128>(mantissa) * kScale;  // < 2^73
    if (exponent >= -63 && exponent <= -10) {
        // The usual offsets, 2^-11 <= |value| < 2^43: the shift leaves fewer
        // than 64 bits, and the rest fits a 64-bit word.
        const auto shift = static_cast<unsigned>(-exponent);
        const auto low = static_cast<std::uint64_t>(product);
        const auto high = static_cast<std::uint64_t>(product >> 64);
        narrow = (high << (64 - shift)) | (low >> shift);
        const std::uint64_t rest = low & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // Without a branch: whether to round up is a coin toss per record.
        narrow += static_cast<std::uint64_t>((rest > half) | ((rest == half) & (narrow & 1)));
    } else if (biased == 0x7ff || exponent > 54) {
        // The product shifted left by up to 54 still fits 128 bits; larger
        // values, infinities and NaN are left to the C library, which the
        // program never meets (its offsets stay below 2^43).
        const int n = std::snprintf(out, kOffsetBufferSize, "%f", value);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    } else {
        if (exponent >= 0) {
            scaled = product << exponent;
        } else if (exponent > -128) {
            const int shift = -exponent;
            scaled = product >> shift;
            const u128 rest = product - (scaled << shift);
            const u128 half = static_cast<u128>(1) << (shift - 1);
            if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
        }  // else |value| * 10^6 < 2^-54: it rounds to zero
        narrow = static_cast<std::uint64_t>(scaled);
    }

    const bool negative = (bits >> 63) != 0;
    if (scaled >> 64 == 0) return format_millionths(negative, narrow, out);  // the cheap way
    char* p = out;
    if (negative) *p++ = '-';
    p += write_uint(scaled / kScale, p);
    return static_cast<std::size_t>(p - out) + write_decimals(static_cast<std::uint32_t>(scaled % kScale), p);
}

std::size_t write_whole_days(bool negative, std::uint64_t whole, char* out) noexcept
{
    char* p = out;
    *p = '-';
    p += negative;
    if (whole < 100) {  // the usual case: a log near its reference date
        const bool two = whole >= 10;
        std::memcpy(p, &kDigitPairs[2 * whole + !two], 2);  // a second byte the point overwrites
        p += 1 + two;
    } else {
        p += write_uint(whole, p);
    }
    return static_cast<std::size_t>(p - out);
}


std::size_t format_seconds(std::int64_t seconds, char* out) noexcept
{
    const std::uint64_t magnitude =
        seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    const std::uint64_t days = div_day(magnitude);
    std::uint32_t millionths = 0;
    if (!day_millionths(static_cast<std::uint32_t>(magnitude - days * 86400), millionths)) return 0;
    const std::size_t n = write_whole_days(seconds < 0, days, out);
    return n + write_decimals(millionths, out + n);
}

}  // namespace contlapse
