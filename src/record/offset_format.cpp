// Writing a day offset exactly as printf's "%f" does: from a double in
// exact integer arithmetic, and from whole seconds; see offset_format.h.
#include "offset_format.h"

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace contlapse {
namespace {

// Products and quotients wider than 64 bits are written out in 64-bit words:
// unsigned __int128 exists only on 64-bit targets, and the program builds
// for 32-bit ARM and x86 as well.

// An unsigned number below 2^128, as two words. Members in this order, the
// defaulted comparison is the numeric one.
struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    friend constexpr auto operator<=>(const Wide&, const Wide&) noexcept = default;
};

// a * b for b below 2^32: the two 32-bit halves of a times b, of which only
// the upper one reaches the high word. No sum below overflows.
constexpr Wide multiply(std::uint64_t a, std::uint32_t b) noexcept
{
    const std::uint64_t lower = (a & 0xffffffff) * b;
    const std::uint64_t upper = (a >> 32) * b + (lower >> 32);
    return {upper >> 32, a * b};
}

// The high word of a * b, from four 32 x 32-bit products. GCC and Clang do
// not make one multiplication of it, hence the narrow branches below.
constexpr std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) noexcept
{
    const std::uint64_t a_low = a & 0xffffffff;
    const std::uint64_t a_high = a >> 32;
    const std::uint64_t b_low = b & 0xffffffff;
    const std::uint64_t b_high = b >> 32;
    const std::uint64_t low = a_low * b_low;
    const std::uint64_t middle = a_high * b_low + (low >> 32);  // below 2^64
    const std::uint64_t middle2 = a_low * b_high + (middle & 0xffffffff);  // below 2^64
    return a_high * b_high + (middle >> 32) + (middle2 >> 32);
}

constexpr Wide operator<<(Wide v, unsigned n) noexcept  // n < 128
{
    if (n >= 64) return {v.low << (n - 64), 0};
    if (n == 0) return v;
    return {(v.high << n) | (v.low >> (64 - n)), v.low << n};
}

constexpr Wide operator>>(Wide v, unsigned n) noexcept  // n < 128
{
    if (n >= 64) return {0, v.high >> (n - 64)};
    if (n == 0) return v;
    return {v.high >> n, (v.low >> n) | (v.high << (64 - n))};
}

constexpr Wide operator-(Wide a, Wide b) noexcept  // b <= a
{
    return {a.high - b.high - (a.low < b.low), a.low - b.low};
}

// Divides v by d in place and returns the remainder: long division by
// 32-bit pieces, where each partial dividend, below d * 2^32, fits a word.
constexpr std::uint32_t divide(Wide& v, std::uint32_t d) noexcept
{
    std::uint64_t rest = 0;
    for (std::uint64_t* word : {&v.high, &v.low}) {
        const std::uint64_t upper = (rest << 32) | (*word >> 32);
        const std::uint64_t lower = ((upper % d) << 32) | (*word & 0xffffffff);
        *word = ((upper / d) << 32) | (lower / d);
        rest = lower % d;
    }
    return static_cast<std::uint32_t>(rest);
}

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
    std::memcpy(out, &kDigitPairs[2 * static_cast<std::size_t>(value)], 2);
}

// Quotients by constants, written as the multiplications a compiler would
// make of them. Written out because GCC's whole-program optimisation judged
// the record loop cold and emitted real divisions there, at ten times the cost.
// For the values met in practice, below 2^32, a 64-bit product with a 32-bit
// multiplier suffices: one multiplication on 64-bit targets and one 32 x 32
// -> 64-bit one on 32-bit targets, where the wide product takes four.
constexpr std::uint64_t div100(std::uint64_t v) noexcept  // any v
{
    return multiply_high(v >> 2, 0x28F5C28F5C28F5C3u) >> 2;
}
constexpr std::uint64_t div100_narrow(std::uint64_t v) noexcept  // v < 2^32
{
    return (v * 0x51EB851Fu) >> 37;
}
constexpr std::uint64_t div_scale(std::uint64_t v) noexcept  // v / 10^6, any v
{
    // (v / 64) / 15625, narrow up to 2^38: some 750 years in millionths of a day.
    if (v >> 38 == 0) return ((v >> 6) * 0x431BDE83u) >> 44;
    return multiply_high(v, 0x431BDE82D7B634DBu) >> 18;
}
constexpr std::uint64_t div_day(std::uint64_t v) noexcept  // v / 86400, v <= 2^63
{
    if (v >> 32 == 0) return (v * 0xC22E4507u) >> 48;
    return multiply_high(v, 0xC22E450672894AB7u) >> 16;
}

static_assert(div100(~std::uint64_t{0}) == ~std::uint64_t{0} / 100);
static_assert(div100(9999) == 99 && div100(10000) == 100);
static_assert(div100(0x100000000u) == 0x100000000u / 100);
static_assert(div100_narrow(9999) == 99 && div100_narrow(10000) == 100);
static_assert(div100_narrow(0xFFFFFFFFu) == 0xFFFFFFFFu / 100);
static_assert(div_scale(~std::uint64_t{0}) == ~std::uint64_t{0} / kScale);
static_assert(div_scale(999999) == 0 && div_scale(1000000) == 1 && div_scale(1999999) == 1);
static_assert(div_scale((std::uint64_t{1} << 38) - 1) == ((std::uint64_t{1} << 38) - 1) / kScale);
static_assert(div_scale(std::uint64_t{1} << 38) == (std::uint64_t{1} << 38) / kScale);
static_assert(div_day(std::uint64_t{1} << 63) == (std::uint64_t{1} << 63) / 86400);
static_assert(div_day((std::uint64_t{1} << 63) - 1) == ((std::uint64_t{1} << 63) - 1) / 86400);
static_assert(div_day(86399) == 0 && div_day(86400) == 1 && div_day(86400 * 2 - 1) == 1);
static_assert(div_day(0xFFFFFFFFu) == 0xFFFFFFFFu / 86400);
static_assert(div_day(0x100000000u) == 0x100000000u / 86400);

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
    // The narrow quotient once v fits 32 bits, as any day count met in practice.
    while (v >> 32 != 0) {
        const std::uint64_t q = div100(v);
        p -= 2;
        write_pair(p, v - q * 100);
        v = q;
    }
    while (v >= 100) {
        const std::uint64_t q = div100_narrow(v);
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

std::size_t write_uint(Wide v, char* out) noexcept
{
    if (v.high == 0) return write_uint(v.low, out);
    char digits[40];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + divide(v, 10));
    } while (v != Wide{});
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
    Wide scaled;               // scaled, when it may not (0 on the usual path)
    const Wide product = multiply(mantissa, std::uint32_t{kScale});  // < 2^73
    if (exponent >= -63 && exponent <= -10) {
        // The usual offsets, 2^-11 <= |value| < 2^43: the shift leaves fewer
        // than 64 bits, and the rest fits a 64-bit word.
        const auto shift = static_cast<unsigned>(-exponent);
        narrow = (product.high << (64 - shift)) | (product.low >> shift);
        const std::uint64_t rest = product.low & ((std::uint64_t{1} << shift) - 1);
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
            scaled = product << static_cast<unsigned>(exponent);
        } else if (exponent > -128) {
            const auto shift = static_cast<unsigned>(-exponent);
            scaled = product >> shift;
            const Wide rest = product - (scaled << shift);
            const Wide half = Wide{0, 1} << (shift - 1);
            if (rest > half || (rest == half && (scaled.low & 1) != 0)) {
                scaled.low += 1;
                scaled.high += scaled.low == 0;  // the carry
            }
        }  // else |value| * 10^6 < 2^-54: it rounds to zero
        narrow = scaled.low;
    }

    const bool negative = (bits >> 63) != 0;
    if (scaled.high == 0) return format_millionths(negative, narrow, out);  // the cheap way
    char* p = out;
    if (negative) *p++ = '-';
    const std::uint32_t decimals = divide(scaled, std::uint32_t{kScale});
    p += write_uint(scaled, p);
    return static_cast<std::size_t>(p - out) + write_decimals(decimals, p);
}

std::size_t write_whole_days(bool negative, std::uint64_t whole, char* out) noexcept
{
    char* p = out;
    *p = '-';
    p += negative;
    if (whole < 100) {  // the usual case: a log near its reference date
        const bool two = whole >= 10;
        const std::size_t pair = 2 * static_cast<std::size_t>(whole) + !two;
        std::memcpy(p, &kDigitPairs[pair], 2);  // a second byte the point overwrites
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
