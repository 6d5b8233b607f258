// Day offsets written as printf's "%f" writes a double.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace contlapse {

// Room for any double in "%f": sign, 309 integer digits, point, six decimals.
inline constexpr std::size_t kOffsetBufferSize = 328;

// Writes `value` to `out` exactly as snprintf(out, n, "%f", value) does in the
// C locale, without the terminating NUL, and returns the number of characters
// written: six decimals, correctly rounded from the binary value with ties to
// even, a minus sign whenever the sign bit is set ("-0.000000" included).
// `out` must hold kOffsetBufferSize characters.
std::size_t format_offset(double value, char* out) noexcept;

// Writes seconds / 86400, a number of days, as format_offset() writes a
// value that rounds to the same millionths, and returns the number of
// characters; but when that quotient lies exactly halfway between two
// millionths, where the rounding of a nearby double decides, writes nothing
// and returns 0.
std::size_t format_seconds(std::int64_t seconds, char* out) noexcept;

// The pieces of that text, for callers that keep the whole days written.

// `rest` seconds, below a day, as millionths of a day rounded to the
// nearest: 625 rest / 54, at most 999988. False, with `millionths` not
// set, when that lies exactly halfway between two.
bool day_millionths(std::uint32_t rest, std::uint32_t& millionths) noexcept;

// Writes a minus sign when `negative`, then the digits of `whole`, with no
// leading zeros; returns the number of characters. Up to 21 characters;
// `out` must hold at least 3, as a day below 100 is stored as two digits
// whatever its length, after the sign.
std::size_t write_whole_days(bool negative, std::uint64_t whole, char* out) noexcept;

// Writes the point and six decimals of `millionths` (below 10^6) and returns
// 7; the byte after them is overwritten too.
std::size_t write_decimals(std::uint32_t millionths, char* out) noexcept;

inline bool day_millionths(std::uint32_t rest, std::uint32_t& millionths) noexcept
{
    const std::uint32_t scaled = rest * 625;  // below 54 * 10^6
    // scaled / 54 as a multiplication: exact below 54 * 10^6 (error < 4e-4).
    const auto quotient = static_cast<std::uint32_t>((std::uint64_t{scaled} * 2545165806u) >> 37);
    const std::uint32_t beyond = scaled - quotient * 54;  // in 54ths of a millionth
    millionths = quotient + (beyond > 27);
    return beyond != 27;
}

// "000" to "999", each in four bytes: decimals are written three at a time.
inline constexpr auto kDigitTriples = [] {
    std::array<char, 4000> triples{};
    for (std::size_t i = 0; i < 1000; ++i) {
        triples[4 * i] = static_cast<char>('0' + i / 100);
        triples[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
        triples[4 * i + 2] = static_cast<char>('0' + i % 10);
    }
    return triples;
}();

// The same decimals from two pieces, for a caller that keeps millionths as
// thousands and a rest that may run past 999 (day_offset.h), each the
// address of its text here, so that a step from it is an index: the point
// and three decimals of each thousands from -2 (the first entry, kept as
// '.' alone) to 999, and for each rest below kCarryingRests three
// decimals, rest % 1000, and rest / 1000, which the rest carries into the
// thousands, as a number in the fourth byte. Two loads and two stores,
// where write_decimals() divides by 1000 first.
inline constexpr std::size_t kCarryingRests = 3001;
inline constexpr std::size_t kPointTriplesBelowZero = 2;
inline constexpr auto kPointTriples = [] {
    std::array<char, 4 * (kPointTriplesBelowZero + 1000)> triples{};
    for (std::size_t i = 0; i < kPointTriplesBelowZero + 1000; ++i) {
        triples[4 * i] = '.';
        if (i < kPointTriplesBelowZero) continue;
        for (std::size_t j = 1; j < 4; ++j) triples[4 * i + j] = kDigitTriples[4 * (i - kPointTriplesBelowZero) + j - 1];
    }
    return triples;
}();
inline constexpr auto kCarryingTriples = [] {
    std::array<char, 4 * kCarryingRests> triples{};
    for (std::size_t i = 0; i < kCarryingRests; ++i) {
        for (std::size_t j = 0; j < 3; ++j) triples[4 * i + j] = kDigitTriples[4 * (i % 1000) + j];
        triples[4 * i + 3] = static_cast<char>(i / 1000);
    }
    return triples;
}();

inline std::size_t write_decimals(std::uint32_t millionths, char* out) noexcept
{
    // millionths / 1000 as a multiplication, exact below 10^6.
    const auto thousands = static_cast<std::uint32_t>((std::uint64_t{millionths} * 274877907u) >> 38);
    out[0] = '.';
    std::memcpy(out + 1, &kDigitTriples[4 * thousands], 4);
    std::memcpy(out + 4, &kDigitTriples[4 * (millionths - thousands * 1000)], 4);
    return 7;
}

}  // namespace contlapse
