// Searching text for one byte value, or a pair of bytes a fixed gap apart,
// 16 to 64 bytes at a step: with SSE2 where the build targets it (and AVX2
// where the machine has it), a 64-bit word at a time on any other machine.
// The searches do not stop at the end of their range inside a step: each
// says how far past it may read, and its caller makes sure that much is
// readable. What the bytes mean is for the callers (word_search.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "little_endian.h"
#include "sse2.h"

#if defined(CONTLAPSE_SSE2) && defined(__GNUC__) && !defined(CONTLAPSE_NO_AVX2)
#include <immintrin.h>
#endif

namespace contlapse {

// The widest step, in bytes: a search may read up to this many bytes less
// one past the last byte it needs, as each search says below.
inline constexpr std::size_t kWidestStep = 64;

// Bit i set when byte i of `word` (little-endian order) equals `byte`.
constexpr unsigned bytes_in_word(std::uint64_t word, char byte) noexcept
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    // The bytes sought become zero.
    const std::uint64_t x = word ^ (0x0101010101010101u * static_cast<unsigned char>(byte));
    // 0x80 in exactly the zero bytes: adding 0x7F to the low seven bits
    // sets the top bit of every byte but the zero ones, and no carry leaves
    // a byte.
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    // Gather the eight top bits into one byte: the multiplier moves bit
    // 8i to bit 56 + i, and no two partial products meet.
    return static_cast<unsigned>(((zero >> 7) * 0x0102040810204080u) >> 56);
}

// Bit masks of the places where a byte value lies: bit i for p[i]. And
// starts64(), where a word may begin: bit i set where p[i] is `first`,
// p[i + 1] is `second` and p[i + gap] is `last` (gap >= 1), for i in
// [0, 64); it reads p[0] to p[63 + gap]. Most windows of text hold none of
// what is sought, which one test settles first.
struct PortableSteps {
    static unsigned mask16(const char* p, char byte) noexcept
    {
        return bytes_in_word(load_little_endian64(p), byte) |
               bytes_in_word(load_little_endian64(p + 8), byte) << 8;
    }
    static std::uint64_t mask64(const char* p, char byte) noexcept
    {
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < 4; ++i) bits |= std::uint64_t{mask16(p + 16 * i, byte)} << (16 * i);
        return bits;
    }
    static std::uint64_t starts64(const char* p, char first, char second, char last, std::size_t gap) noexcept
    {
        std::uint64_t m = mask64(p, first);
        if (m != 0) m &= mask64(p + gap, last);
        return m == 0 ? 0 : m & mask64(p + 1, second);
    }
    static constexpr std::size_t kNear = 16;
    static std::uint64_t mask_near(const char* p, char byte) noexcept { return mask16(p, byte); }
};

#if defined(CONTLAPSE_SSE2)
struct Sse2Steps {
    static __m128i compare16(const char* p, __m128i bytes) noexcept
    {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bytes);
    }
    static unsigned mask16(const char* p, char byte) noexcept
    {
        return static_cast<unsigned>(_mm_movemask_epi8(compare16(p, _mm_set1_epi8(byte))));
    }
    static std::uint64_t mask64(const char* p, char byte) noexcept
    {
        const __m128i bytes = _mm_set1_epi8(byte);
        const __m128i a = compare16(p, bytes);
        const __m128i b = compare16(p + 16, bytes);
        const __m128i c = compare16(p + 32, bytes);
        const __m128i d = compare16(p + 48, bytes);
        // Most windows of a far search hold none: one test settles them.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
        const auto mask = [](__m128i v) { return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))}; };
        return mask(a) | mask(b) << 16 | mask(c) << 32 | mask(d) << 48;
    }
    // First the first byte, then the last, then the second, each settling
    // most of what is left: text with the first byte alone costs one more
    // test, and words that share the first two bytes ("CON") another.
    static std::uint64_t starts64(const char* p, char first, char second, char last, std::size_t gap) noexcept
    {
        const __m128i f = _mm_set1_epi8(first);
        __m128i a = compare16(p, f);
        __m128i b = compare16(p + 16, f);
        __m128i c = compare16(p + 32, f);
        __m128i d = compare16(p + 48, f);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
        const __m128i l = _mm_set1_epi8(last);
        a = _mm_and_si128(a, compare16(p + gap, l));
        b = _mm_and_si128(b, compare16(p + 16 + gap, l));
        c = _mm_and_si128(c, compare16(p + 32 + gap, l));
        d = _mm_and_si128(d, compare16(p + 48 + gap, l));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
        const __m128i s = _mm_set1_epi8(second);
        a = _mm_and_si128(a, compare16(p + 1, s));
        b = _mm_and_si128(b, compare16(p + 17, s));
        c = _mm_and_si128(c, compare16(p + 33, s));
        d = _mm_and_si128(d, compare16(p + 49, s));
        const auto mask = [](__m128i v) { return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))}; };
        return mask(a) | mask(b) << 16 | mask(c) << 32 | mask(d) << 48;
    }
    static constexpr std::size_t kNear = 16;
    static std::uint64_t mask_near(const char* p, char byte) noexcept { return mask16(p, byte); }
};
using SearchSteps = Sse2Steps;

#if defined(__GNUC__) && !defined(CONTLAPSE_NO_AVX2)
// 32 bytes a compare, for the machines that have AVX2: the code that uses
// these must itself be compiled for AVX2 (target("avx2")), and run only
// where has_avx2() says so.
#define CONTLAPSE_AVX2 1
struct Avx2Steps {
    [[gnu::target("avx2")]] static unsigned mask16(const char* p, char byte) noexcept
    {
        return Sse2Steps::mask16(p, byte);
    }
    [[gnu::target("avx2")]] static __m256i compare32(const char* p, __m256i bytes) noexcept
    {
        return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), bytes);
    }
    [[gnu::target("avx2")]] static std::uint64_t mask_of(__m256i low, __m256i high) noexcept
    {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
    }
    [[gnu::target("avx2")]] static std::uint64_t mask64(const char* p, char byte) noexcept
    {
        const __m256i bytes = _mm256_set1_epi8(byte);
        return mask_of(compare32(p, bytes), compare32(p + 32, bytes));
    }
    // The first and last bytes at once, 32 bytes a compare, as cheap as the
    // first alone; the second only where both lie.
    [[gnu::target("avx2")]] static std::uint64_t starts64(const char* p, char first, char second, char last,
                                                         std::size_t gap) noexcept
    {
        const __m256i f = _mm256_set1_epi8(first);
        const __m256i l = _mm256_set1_epi8(last);
        __m256i low = _mm256_and_si256(compare32(p, f), compare32(p + gap, l));
        __m256i high = _mm256_and_si256(compare32(p + 32, f), compare32(p + 32 + gap, l));
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi8(-1))) return 0;
        const __m256i s = _mm256_set1_epi8(second);
        low = _mm256_and_si256(low, compare32(p + 1, s));
        high = _mm256_and_si256(high, compare32(p + 33, s));
        return mask_of(low, high);
    }
    // A line's end is usually within 64 bytes: one step, whatever the length.
    static constexpr std::size_t kNear = kWidestStep;
    [[gnu::target("avx2")]] static std::uint64_t mask_near(const char* p, char byte) noexcept
    {
        return mask64(p, byte);
    }
};

// Whether this machine and its system run AVX2 code.
inline bool has_avx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif
#else
using SearchSteps = PortableSteps;
#endif

// The first `byte` from p on, where one is known to lie: a step of
// Steps::kNear bytes (one compare or two), with no test of any end. Reads up
// to kWidestStep - 1 bytes past the byte it finds.
template <class Steps = SearchSteps>
const char* find_next(const char* p, char byte) noexcept
{
    for (;; p += Steps::kNear) {
        if (const std::uint64_t m = Steps::mask_near(p, byte); m != 0) return p + std::countr_zero(m);
    }
}

// The last `byte` in [p, end), or nullptr: 16 bytes a step from the end.
// Reads nothing before p; reads up to 15 bytes past the end when the range
// is shorter than 16 bytes.
template <class Steps = SearchSteps>
const char* find_last(const char* p, const char* end, char byte) noexcept
{
    auto size = static_cast<std::size_t>(end - p);
    while (size >= 16) {
        size -= 16;
        if (const unsigned m = Steps::mask16(p + size, byte); m != 0) {
            return p + size + static_cast<std::size_t>(std::bit_width(m) - 1);
        }
    }
    const unsigned m = size == 0 ? 0 : Steps::mask16(p, byte) & ((1u << size) - 1);
    return m == 0 ? nullptr : p + std::bit_width(m) - 1;
}

}  // namespace contlapse
