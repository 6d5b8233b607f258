// The usual record, "dd-dd-dd dd:dd:dd CONT" at the start of a line with one
// blank before the word: nearly every record of a real log is written so.
// This file matches those 22 bytes at once, with no scanning, and takes the
// fields out of them; any other line is for the general scanner
// (record_scan.h), whose grammar the usual form is one case of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "little_endian.h"
#include "record_fields.h"
#include "record_word.h"
#include "simd.h"

namespace contlapse {

// Each number is two digits with nothing to skip, and three 8-byte words
// decide the line.
inline constexpr std::size_t kUsualRecordLength = 22;

// Where the word of a line with the usual stamp begins.
inline constexpr std::ptrdiff_t kUsualWordAt = 18;
static_assert(kUsualWordAt + static_cast<std::ptrdiff_t>(kRecordWord.size()) ==
                  static_cast<std::ptrdiff_t>(kUsualRecordLength),
              "the word ends the usual record");

struct UsualRecord {
    std::uint64_t date;  // bytes 0-7, "dd-dd-dd", in little-endian order
    std::uint64_t time;  // bytes 8-15, " dd:dd:d"
    std::uint64_t tail;  // bytes 14-21, ":dd CONT"

    RecordFields fields() const noexcept;
    // hour * 3600 + minute * 60
    int minute_seconds() const noexcept;

    // The record at `p`, which is_usual_record() found to be one.
    static UsualRecord at(const char* p) noexcept;
};

// True when the line at `p` is a record in the usual form. Reads
// kUsualRecordLength bytes: a line shorter than that ends in a line feed
// among them, which fits no place of the usual form, so no length is needed.
bool is_usual_record(const char* p) noexcept;

// True when the line at `p` is a record in the usual form, with its bytes
// in `record`.
bool read_usual_record(const char* p, UsualRecord& record) noexcept;

// True when the line at `p` opens with the usual stamp and one blank,
// "dd-dd-dd dd:dd:dd ", and a byte above the blank: its word begins there,
// so the line is a record exactly when it is a usual record. (White space
// there lets the word begin later, and a NUL or another control byte there
// is rare enough to leave to the full grammar.) Reads 19 bytes.
bool has_usual_stamp(const char* p) noexcept;

// What the first bytes of the line at `p` say: a usual record, the usual
// stamp with another word (has_usual_stamp() but no record), or neither.
// One test of both, for less than the two apart. Reads 22 bytes.
enum class UsualStart { record, other_word, neither };
UsualStart usual_start(const char* p) noexcept;

#if defined(CONTLAPSE_AVX2)
// The same with AVX2, the stamp and the word's first byte in one 32-byte
// test; for code compiled for AVX2 that runs where the machine has it.
// Reads 32 bytes.
inline constexpr std::size_t kUsualStartRead32 = 32;
UsualStart usual_start_avx2(const char* p) noexcept;
#endif

namespace usual_form {

// Per-byte values for eight bytes of text (little-endian load order): a 'd'
// stands for a digit, any other character for itself.
struct Pattern {
    std::uint64_t value;  // '0' under a digit, the literal under a literal
    std::uint64_t add;    // 0x7F less the most a byte may hold after the XOR
};

constexpr Pattern pattern(const char (&text)[9]) noexcept
{
    Pattern m{0, 0};
    for (int i = 0; i < 8; ++i) {
        const bool d = text[i] == 'd';
        const auto shift = 8 * i;
        m.value |= std::uint64_t{d ? 0x30u : static_cast<unsigned char>(text[i])} << shift;
        m.add |= std::uint64_t{d ? 0x7Fu - 9 : 0x7Fu} << shift;
    }
    return m;
}

// Zero when the eight bytes `v` fit the pattern. The XOR leaves 0-9 under a
// digit and 0 under its literal, and adding `add` to what fits leaves the
// top bit clear: a byte that does not fit has its top bit set by the sum or
// already. A sum carries into the next byte only from a byte with its top
// bit set, which is a misfit whatever the carry does further. Three
// operations a word and the mask of the top bits, two constants: what a
// 32-bit machine, doing each twice, needs most.
constexpr std::uint64_t misfit(std::uint64_t v, const Pattern& m) noexcept
{
    const std::uint64_t x = v ^ m.value;
    return ((x + m.add) | x) & 0x8080808080808080u;
}

inline constexpr Pattern kDate = pattern("dd-dd-dd");  // bytes 0-7
inline constexpr Pattern kTime = pattern(" dd:dd:d");  // bytes 8-15
inline constexpr Pattern kTail = pattern(with_record_word(":dd ").text);  // bytes 14-21, ":dd CONT"
inline constexpr Pattern kStampEnd = pattern("d:dd:dd ");  // bytes 10-17

// The word tests' three parts: the date and the time up to the seconds'
// first digit, which both forms share; the rest of a record; and the rest
// of the usual stamp with another word, whose first byte is no white space.
inline std::uint64_t head_misfit(const char* p) noexcept
{
    return misfit(load_little_endian64(p), kDate) | misfit(load_little_endian64(p + 8), kTime);
}
inline bool tail_fits(const char* p) noexcept
{
    return misfit(load_little_endian64(p + 14), kTail) == 0;
}
inline bool stamp_end_fits(const char* p) noexcept
{
    return misfit(load_little_endian64(p + 10), kStampEnd) == 0 && static_cast<unsigned char>(p[kUsualWordAt]) > ' ';
}

// For eight bytes of a matched stamp: byte i becomes 10 * (low nibble of
// byte i) + (low nibble of byte i + 1), which for two digits is their value.
// Every term stays below 10 * 15 + 15 = 165, so no byte carries into the next.
constexpr std::uint64_t pairs(std::uint64_t v) noexcept
{
    const std::uint64_t nibbles = v & 0x0F0F0F0F0F0F0F0Fu;
    return nibbles * 10 + (nibbles >> 8);
}

constexpr int byte(std::uint64_t v, int i) noexcept
{
    return static_cast<int>(v >> (8 * i) & 0xFF);
}

#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
// The same test sixteen or 32 bytes at a time: subtracting `base` leaves
// 0-9 under a digit, 0 under a literal and 0-0xDE under a 'w' (any byte
// above the blank: a word's first byte, never white space) when the byte
// fits, and a byte fits when that is at most `limit`. Any byte fits past
// the end of the text a pattern is made from.
template <std::size_t N>
struct alignas(N) VectorPattern {
    unsigned char base[N];
    unsigned char limit[N];
};
using Pattern16 = VectorPattern<16>;

template <std::size_t N, std::size_t Size>
constexpr VectorPattern<N> vector_pattern(const char (&text)[Size]) noexcept
{
    static_assert(Size - 1 <= N, "the text fits the vector");
    VectorPattern<N> m{};
    for (std::size_t i = 0; i < N; ++i) {
        const bool given = i < Size - 1;
        const bool d = given && text[i] == 'd';
        const bool w = given && text[i] == 'w';
        m.base[i] = static_cast<unsigned char>(!given ? 0 : d ? '0' : w ? '!' : text[i]);
        m.limit[i] = !given ? 0xFF : d ? 9 : w ? 0xFF - '!' : 0;
    }
    return m;
}

inline constexpr Pattern16 kHead = vector_pattern<16>("dd-dd-dd dd:dd:d");  // bytes 0-15
// bytes 6-21, "dd dd:dd:dd CONT"
inline constexpr Pattern16 kRest = vector_pattern<16>(with_record_word("dd dd:dd:dd ").text);
inline constexpr Pattern16 kStampWord = vector_pattern<16>("dd-dd dd:dd:dd w");  // bytes 3-18
#endif

#if defined(CONTLAPSE_AVX2)
inline constexpr VectorPattern<32> kStampWord32 = vector_pattern<32>("dd-dd-dd dd:dd:dd w");  // bytes 0-18
#endif

#if defined(CONTLAPSE_SSE2)
// SSE2 compares bytes as signed numbers alone. Moved down by 0x80 more, the
// bytes that fit, 0 to `limit`, become the lowest signed values, so one
// signed compare with `limit` moved down by 0x80 marks the rest: a pattern
// in the form these tests take.
constexpr Pattern16 signed_form(const Pattern16& m) noexcept
{
    Pattern16 s{};
    for (std::size_t i = 0; i < 16; ++i) {
        s.base[i] = static_cast<unsigned char>(m.base[i] + 0x80);
        s.limit[i] = static_cast<unsigned char>(m.limit[i] - 0x80);
    }
    return s;
}
inline constexpr Pattern16 kHeadSigned = signed_form(kHead);
inline constexpr Pattern16 kRestSigned = signed_form(kRest);
inline constexpr Pattern16 kStampWordSigned = signed_form(kStampWord);

// 0xFF in each byte of the 16 at `p` that does not fit `m`, a pattern in
// signed_form().
inline __m128i misfits16(const char* p, const Pattern16& m) noexcept
{
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(m.base)));
    return _mm_cmpgt_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(m.limit)));
}

// True when no byte of two such results is marked.
inline bool none_misfit(__m128i a, __m128i b) noexcept
{
    return _mm_movemask_epi8(_mm_or_si128(a, b)) == 0;
}
#elif defined(CONTLAPSE_NEON)
// Both patterns side by side: one load takes all four vectors, where four
// loads of constants, each with its address, would be made on every line.
struct alignas(64) PatternPair {
    Pattern16 head;
    Pattern16 rest;
};
static_assert(sizeof(PatternPair) == 64, "base, limit, base, limit with no gap");
inline constexpr PatternPair kHeadRest = {kHead, kRest};
inline constexpr PatternPair kHeadStampWord = {kHead, kStampWord};

// 0xFF under each byte that does not fit: NEON tests that none is set more
// cheaply than that all are.
inline uint8x16_t misfits16(const char* p, uint8x16_t base, uint8x16_t limit) noexcept
{
    return vcgtq_u8(vsubq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)), base), limit);
}
#endif

}  // namespace usual_form

inline bool is_usual_record(const char* p) noexcept
{
    using namespace usual_form;
#if defined(CONTLAPSE_SSE2)
    return none_misfit(misfits16(p, kHeadSigned), misfits16(p + 6, kRestSigned));
#elif defined(CONTLAPSE_NEON)
    const uint8x16x4_t m = vld1q_u8_x4(reinterpret_cast<const std::uint8_t*>(&kHeadRest));
    const uint8x16_t misfits = vorrq_u8(misfits16(p, m.val[0], m.val[1]), misfits16(p + 6, m.val[2], m.val[3]));
    return vmaxvq_u32(vreinterpretq_u32_u8(misfits)) == 0;
#else
    return head_misfit(p) == 0 && tail_fits(p);
#endif
}

inline bool has_usual_stamp(const char* p) noexcept
{
    using namespace usual_form;
#if defined(CONTLAPSE_SSE2)
    return none_misfit(misfits16(p, kHeadSigned), misfits16(p + 3, kStampWordSigned));
#elif defined(CONTLAPSE_NEON)
    const uint8x16x4_t m = vld1q_u8_x4(reinterpret_cast<const std::uint8_t*>(&kHeadStampWord));
    const uint8x16_t misfits = vorrq_u8(misfits16(p, m.val[0], m.val[1]), misfits16(p + 3, m.val[2], m.val[3]));
    return vmaxvq_u32(vreinterpretq_u32_u8(misfits)) == 0;
#else
    return head_misfit(p) == 0 && stamp_end_fits(p);
#endif
}

namespace usual_form {

// For a line that opens with the usual stamp: a record when its word is CONT.
inline UsualStart after_usual_stamp(const char* p) noexcept
{
    return std::memcmp(p + kUsualWordAt, kRecordWord.data(), kRecordWord.size()) == 0 ? UsualStart::record
                                                                                   : UsualStart::other_word;
}

}  // namespace usual_form

inline UsualStart usual_start(const char* p) noexcept
{
#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
    // A usual record is a line with the usual stamp whose word is CONT: one
    // vector test and one compare. A word at a time, the record's own test
    // first costs less, records being what such a test is mostly asked.
    if (!has_usual_stamp(p)) return UsualStart::neither;
    return usual_form::after_usual_stamp(p);
#else
    // A word at a time: the date and the time up to the seconds' first
    // digit once for both tests, then the record's tail, then the stamp's
    // end and the word of any other line.
    using namespace usual_form;
    if (head_misfit(p) != 0) return UsualStart::neither;
    if (tail_fits(p)) return UsualStart::record;
    return stamp_end_fits(p) ? UsualStart::other_word : UsualStart::neither;
#endif
}

#if defined(CONTLAPSE_AVX2)
[[gnu::target("avx2")]] inline UsualStart usual_start_avx2(const char* p) noexcept
{
    using namespace usual_form;
    const __m256i base = _mm256_load_si256(reinterpret_cast<const __m256i*>(kStampWord32.base));
    const __m256i limit = _mm256_load_si256(reinterpret_cast<const __m256i*>(kStampWord32.limit));
    const __m256i v = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), base);
    const __m256i misfits = _mm256_subs_epu8(v, limit);
    if (!_mm256_testz_si256(misfits, misfits)) return UsualStart::neither;
    return after_usual_stamp(p);
}
#endif

inline UsualRecord UsualRecord::at(const char* p) noexcept
{
    return {load_little_endian64(p), load_little_endian64(p + 8), load_little_endian64(p + 14)};
}

inline bool read_usual_record(const char* p, UsualRecord& record) noexcept
{
    if (!is_usual_record(p)) return false;
    record = UsualRecord::at(p);
    return true;
}

// Byte i of pairs() is ten times digit i plus digit i + 1.
inline RecordFields UsualRecord::fields() const noexcept
{
    using namespace usual_form;
    const std::uint64_t d = pairs(date);
    const std::uint64_t t = pairs(time);
    return {byte(d, 0), byte(d, 3), byte(d, 6), byte(t, 1), byte(t, 4), byte(pairs(tail), 1)};
}

inline int UsualRecord::minute_seconds() const noexcept
{
    using namespace usual_form;
    const std::uint64_t t = pairs(time);
    return byte(t, 1) * 3600 + byte(t, 4) * 60;
}

}  // namespace contlapse
