// Finding line feeds 64 bytes at a time, as a bit mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "little_endian.h"

#if defined(__SSE2__) && !defined(CONTLAPSE_PORTABLE_LINE_FEEDS)
#include <emmintrin.h>
#define CONTLAPSE_SSE2_LINE_FEEDS 1
#endif

namespace contlapse {

inline constexpr std::size_t kLineFeedWindow = 64;  // bytes per mask

// Bit i set when byte i of `word` (little-endian order) is a line feed.
constexpr unsigned line_feeds_in_word(std::uint64_t word) noexcept
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Au;  // a line feed becomes zero
    // 0x80 in exactly the zero bytes: adding 0x7F to the low seven bits
    // sets the top bit of every byte but the zero ones, and no carry leaves
    // a byte.
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    // Gather the eight top bits into one byte: the multiplier moves bit
    // 8i to bit 56 + i, and no two partial products meet.
    return static_cast<unsigned>(((zero >> 7) * 0x0102040810204080u) >> 56);
}

// Bit i set when p[i] is a line feed, for i in [0, 64); a word at a time,
// on any machine.
inline std::uint64_t line_feeds_portable(const char* p) noexcept
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kLineFeedWindow / 8; ++i) {
        bits |= std::uint64_t{line_feeds_in_word(load_little_endian64(p + 8 * i))} << (8 * i);
    }
    return bits;
}

// The same, with the widest instructions the build targets.
inline std::uint64_t line_feeds(const char* p) noexcept
{
#if defined(CONTLAPSE_SSE2_LINE_FEEDS)
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
        bits |= std::uint64_t{found} << (16 * i);
    }
    return bits;
#else
    return line_feeds_portable(p);
#endif
}

}  // namespace contlapse
