// Searching text for one byte value, or for the places where a four-byte
// word lies, 16 to 128 bytes at a step: with
// SSE2 where the build targets it (and AVX2 where the machine has it), with
// NEON on ARM64, a 64-bit word at a time on any other machine.
// The searches do not stop at the end of their range inside a step: each
// says how far past it may read, and its caller makes sure that much is
// readable. What the bytes mean is for the callers (word_search.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "little_endian.h"
#include "simd.h"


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

// Bit masks of the places where a byte value lies: bit i for p[i]. And, for
// the vector steps below, starts64(), where a four-byte word lies: bit i set
// where p[i] to p[i + 3] are the word, for i in [0, 64); it reads p[0] to
// p[66]. Most windows of text hold none of what is sought, which one test
// settles first. A word at a time such masks cost too much to find words
// with: these steps find the last line feed of a block (the line reader's,
// but on x86-64 with glibc, where memrchr does), and a machine without
// vector steps takes its lines one at a time (find_each_candidate in
// candidate_lines.h).
struct PortableSteps {
    static unsigned mask16(const char* p, char byte) noexcept
    {
        return bytes_in_word(load_little_endian64(p), byte) |
               bytes_in_word(load_little_endian64(p + 8), byte) << 8;
    }
    // Whether none of 128 bytes is `byte`: one test for all of them. Not
    // inlined: unrolled, it grows the code around each search for the last
    // line feed, which on 32-bit ARM costs the loop over lines more than a
    // call costs once a block.
    [[gnu::noinline]] static bool none128(const char* p, char byte) noexcept
    {
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
        const std::uint64_t pattern = 0x0101010101010101u * static_cast<unsigned char>(byte);
        std::uint64_t zero = 0;
        for (int i = 0; i < 128; i += 8) {
            const std::uint64_t x = load_little_endian64(p + i) ^ pattern;
            zero |= ~(((x & kLow7) + kLow7) | x | kLow7);
        }
        return zero == 0;
    }
};

#if defined(CONTLAPSE_SSE2)
// Vectors of one byte value, one for each value, 32 bytes long: a step
// loads the vector of its byte with one instruction. The table is not const
// on purpose: a compiler that knows its values builds the vector from the
// byte instead, three or four instructions, and builds it anew wherever
// registers run short (after every record, in the loop over lines).
struct alignas(32) ByteVector {
    unsigned char bytes[32];
};
constinit inline std::array<ByteVector, 256> byte_vectors = [] {
    std::array<ByteVector, 256> vectors{};
    for (unsigned value = 0; value < 256; ++value) {
        for (unsigned char& b : vectors[value].bytes) b = static_cast<unsigned char>(value);
    }
    return vectors;
}();

inline __m128i splat16(char byte) noexcept
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(byte_vectors[static_cast<unsigned char>(byte)].bytes));
}

struct Sse2Steps {
    static __m128i compare16(const char* p, __m128i bytes) noexcept
    {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bytes);
    }
    static unsigned mask16(const char* p, char byte) noexcept
    {
        return static_cast<unsigned>(_mm_movemask_epi8(compare16(p, splat16(byte))));
    }
    static bool none128(const char* p, char byte) noexcept
    {
        const __m128i b = splat16(byte);
        __m128i any = compare16(p, b);
        for (int i = 16; i < 128; i += 16) any = _mm_or_si128(any, compare16(p + i, b));
        return _mm_movemask_epi8(any) == 0;
    }
    // The places of a four-byte word: first its first byte, then its last,
    // then its second and third, each settling most of what is left. Text
    // without the first byte costs one test a window, places with the first
    // and the last ("CONTROL", "C..T") two more; what is marked is the word.
    static std::uint64_t starts64(const char* p, const char (&word)[4]) noexcept
    {
        const __m128i f = splat16(word[0]);
        __m128i a = compare16(p, f);
        __m128i b = compare16(p + 16, f);
        __m128i c = compare16(p + 32, f);
        __m128i d = compare16(p + 48, f);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
        const __m128i l = splat16(word[3]);
        a = _mm_and_si128(a, compare16(p + 3, l));
        b = _mm_and_si128(b, compare16(p + 19, l));
        c = _mm_and_si128(c, compare16(p + 35, l));
        d = _mm_and_si128(d, compare16(p + 51, l));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
        const __m128i s = splat16(word[1]);
        const __m128i t = splat16(word[2]);
        a = _mm_and_si128(_mm_and_si128(a, compare16(p + 1, s)), compare16(p + 2, t));
        b = _mm_and_si128(_mm_and_si128(b, compare16(p + 17, s)), compare16(p + 18, t));
        c = _mm_and_si128(_mm_and_si128(c, compare16(p + 33, s)), compare16(p + 34, t));
        d = _mm_and_si128(_mm_and_si128(d, compare16(p + 49, s)), compare16(p + 50, t));
        // Text made to pass the tests above ("COCT" over and over) is
        // settled here with one test more, not four masks.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
        const auto mask = [](__m128i v) { return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))}; };
        return mask(a) | mask(b) << 16 | mask(c) << 32 | mask(d) << 48;
    }
    static constexpr std::size_t kNear = 16;
    static std::uint64_t mask_near(const char* p, char byte) noexcept { return mask16(p, byte); }
};
using SearchSteps = Sse2Steps;

#if defined(CONTLAPSE_AVX2)
// 32 bytes a compare, for the machines that have AVX2: the code that uses
// these must itself be compiled for AVX2 (target("avx2")), and run only
// where has_avx2() says so.
[[gnu::target("avx2")]] inline __m256i splat32(char byte) noexcept
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_vectors[static_cast<unsigned char>(byte)].bytes));
}

struct Avx2Steps {
    [[gnu::target("avx2")]] static unsigned mask16(const char* p, char byte) noexcept
    {
        return Sse2Steps::mask16(p, byte);
    }
    [[gnu::target("avx2")]] static bool none128(const char* p, char byte) noexcept
    {
        const __m256i b = splat32(byte);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(compare32(p, b), compare32(p + 32, b)),
                                            _mm256_or_si256(compare32(p + 64, b), compare32(p + 96, b)));
        return _mm256_testz_si256(any, any);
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
        const __m256i bytes = splat32(byte);
        return mask_of(compare32(p, bytes), compare32(p + 32, bytes));
    }
    // The first and last bytes at once, 32 bytes a compare, as cheap as the
    // first alone; the second and third only where both lie.
    [[gnu::target("avx2")]] static std::uint64_t starts64(const char* p, const char (&word)[4]) noexcept
    {
        const __m256i f = splat32(word[0]);
        const __m256i l = splat32(word[3]);
        __m256i low = _mm256_and_si256(compare32(p, f), compare32(p + 3, l));
        __m256i high = _mm256_and_si256(compare32(p + 32, f), compare32(p + 35, l));
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi8(-1))) return 0;
        const __m256i s = splat32(word[1]);
        const __m256i t = splat32(word[2]);
        low = _mm256_and_si256(_mm256_and_si256(low, compare32(p + 1, s)), compare32(p + 2, t));
        high = _mm256_and_si256(_mm256_and_si256(high, compare32(p + 33, s)), compare32(p + 34, t));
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
#elif defined(CONTLAPSE_NEON)
// NEON has no instruction that gathers one bit from each byte of a compare,
// so the masks are built in two ways. Where a mask is wanted from nearly
// every step (mask16, mask_near), the cheapest in instructions; where most
// steps find nothing (starts64), the plainest loads, which cost
// the least for the one test most windows need.
struct NeonSteps {
    static uint8x16_t bytes(char byte) noexcept { return vdupq_n_u8(static_cast<std::uint8_t>(byte)); }
    static const std::uint8_t* bytes_at(const char* p) noexcept
    {
        return reinterpret_cast<const std::uint8_t*>(p);
    }

    // Bit i of an 8-byte half under byte i: an AND leaves each byte of a
    // compare its own bit, and pairwise adds of distinct bits gather them.
    static uint8x16_t weights() noexcept
    {
        alignas(16) static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                                   1, 2, 4, 8, 16, 32, 64, 128};
        return vld1q_u8(kWeights);
    }
    static unsigned mask16(const char* p, char byte) noexcept
    {
        uint8x16_t v = vandq_u8(vceqq_u8(vld1q_u8(bytes_at(p)), bytes(byte)), weights());
        v = vpaddq_u8(v, v);
        v = vpaddq_u8(v, v);
        v = vpaddq_u8(v, v);
        return vgetq_lane_u16(vreinterpretq_u16_u8(v), 0);
    }

    static bool none128(const char* p, char byte) noexcept
    {
        const uint8x16x4_t low = compare64(p, bytes(byte));
        const uint8x16x4_t high = compare64(p + 64, bytes(byte));
        uint8x16x4_t any;
        for (int i = 0; i < 4; ++i) any.val[i] = vorrq_u8(low.val[i], high.val[i]);
        return none(any);
    }

    // Compares of 64 bytes in order, 16 to a vector.
    static uint8x16x4_t compare64(const char* p, uint8x16_t b) noexcept
    {
        const uint8x16x4_t v = vld1q_u8_x4(bytes_at(p));
        return {{vceqq_u8(v.val[0], b), vceqq_u8(v.val[1], b), vceqq_u8(v.val[2], b), vceqq_u8(v.val[3], b)}};
    }
    // Most windows of a far search hold none: one test settles them. The
    // maximum is taken over 32-bit lanes so that it needs no widening.
    static bool none(const uint8x16x4_t& c) noexcept
    {
        const uint8x16_t any = vorrq_u8(vorrq_u8(c.val[0], c.val[1]), vorrq_u8(c.val[2], c.val[3]));
        return vmaxvq_u32(vreinterpretq_u32_u8(any)) == 0;
    }
    // Pairwise adds, three levels of them, fold 64 weighted bytes into 8.
    static std::uint64_t mask64(const uint8x16x4_t& c) noexcept
    {
        const uint8x16_t w = weights();
        const uint8x16_t ab = vpaddq_u8(vandq_u8(c.val[0], w), vandq_u8(c.val[1], w));
        const uint8x16_t cd = vpaddq_u8(vandq_u8(c.val[2], w), vandq_u8(c.val[3], w));
        const uint8x16_t abcd = vpaddq_u8(ab, cd);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
    }
    static std::uint64_t starts64(const char* p, const char (&word)[4]) noexcept
    {
        const uint8x16x4_t a = compare64(p, bytes(word[0]));
        const uint8x16x4_t b = compare64(p + 3, bytes(word[3]));
        uint8x16x4_t both = {{vandq_u8(a.val[0], b.val[0]), vandq_u8(a.val[1], b.val[1]),
                              vandq_u8(a.val[2], b.val[2]), vandq_u8(a.val[3], b.val[3])}};
        if (none(both)) return 0;
        const uint8x16x4_t s = compare64(p + 1, bytes(word[1]));
        const uint8x16x4_t t = compare64(p + 2, bytes(word[2]));
        for (int i = 0; i < 4; ++i) both.val[i] = vandq_u8(vandq_u8(both.val[i], s.val[i]), t.val[i]);
        return mask64(both);
    }

    // A line's end is usually within 64 bytes: one step, whatever the
    // length. The load deals the bytes out four ways, byte 4j + k to byte j
    // of vector k, so that shifts with insert stack the four compares' bits
    // for bytes 4j to 4j + 3 in a nibble of byte j, and a narrowing shift
    // packs the 16 nibbles in byte order: fewer instructions than weights.
    static constexpr std::size_t kNear = kWidestStep;
    static std::uint64_t mask_near(const char* p, char byte) noexcept
    {
        const uint8x16x4_t v = vld4q_u8(bytes_at(p));
        const uint8x16_t b = bytes(byte);
        // Each compare byte is 0 or 0xFF, so every bit a shift brings in
        // holds the whole compare. Bits 7 to 4 of each byte become the
        // compares of vectors 3 to 0.
        const uint8x16_t c01 = vsriq_n_u8(vceqq_u8(v.val[1], b), vceqq_u8(v.val[0], b), 1);
        const uint8x16_t c23 = vsriq_n_u8(vceqq_u8(v.val[3], b), vceqq_u8(v.val[2], b), 1);
        const uint8x16_t c0123 = vsriq_n_u8(c23, c01, 2);
        // The nibble twice, so that the narrowing shift by 4 takes it from
        // the even bytes into bits 0-3 and from the odd ones into bits 4-7.
        const uint8x16_t doubled = vsriq_n_u8(c0123, c0123, 4);
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(doubled), 4)), 0);
    }
};
using SearchSteps = NeonSteps;
#else
using SearchSteps = PortableSteps;
#endif

// The first `byte` from p on, where one is known to lie: a step of
// Steps::kNear bytes (one compare or several), with no test of any end.
// Reads up to kWidestStep - 1 bytes past the byte it finds.
template <class Steps = SearchSteps>
[[gnu::always_inline]] inline const char* find_next(const char* p, char byte) noexcept
{
    // The first step apart from the loop, which it ends but for long lines
    // where a step is wide (64 bytes): a branch that GCC then lays out of
    // the way, where it would jump into the middle of a rotated loop.
    std::uint64_t m = Steps::mask_near(p, byte);
    if (__builtin_expect(m == 0, Steps::kNear < 64)) {
        do {
            p += Steps::kNear;
            m = Steps::mask_near(p, byte);
        } while (m == 0);
    }
    return p + std::countr_zero(m);
}

// The last `byte` in [p, end), or nullptr: 128 bytes a test from the end
// (a long line read in blocks holds none), then 16. Reads nothing before p;
// reads up to 15 bytes past the end when the range is shorter than 16
// bytes.
template <class Steps = SearchSteps>
const char* find_last(const char* p, const char* end, char byte) noexcept
{
    auto size = static_cast<std::size_t>(end - p);
    while (size >= 128 && Steps::none128(p + size - 128, byte)) size -= 128;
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
