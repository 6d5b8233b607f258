// The full record grammar, a byte at a time; see record_scan.h.
#include "record_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "record_word.h"
#include "simd.h"
#include "usual_record.h"

namespace contlapse {
namespace {

// isspace() in the C locale; bytes from 0x80 up are never white space there.
constexpr bool is_space(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// How many bytes of white space skip_space() takes one at a time.
constexpr std::ptrdiff_t kFewBytes = 16;

// The first byte in [p, end) that is no white space, or end; *p is white
// space.
const char* skip_space_run(const char* p, const char* end) noexcept
{
    // First the run of the byte value at p (all blanks, all tabs, all CRs):
    // with SSE2 128 bytes a step, with NEON 64, and without vector steps
    // the C library's memcmp 1 KiB a call, then 8 bytes a step. Then a mix
    // of white space: with SSE2 128 bytes a test, then 16 bytes a step up to
    // the first byte that is none; with NEON 16 bytes a step. Whatever is
    // left, a byte at a time.
#if defined(CONTLAPSE_SSE2)
    const __m128i same = _mm_set1_epi8(*p);
    const auto is = [same](const char* at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), same);
    };
    while (end - p >= 128) {
        __m128i all = is(p);
        for (int i = 16; i < 128; i += 16) all = _mm_and_si128(all, is(p + i));
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
        p += 128;
    }
    // White space is ' ' and '\t' to '\r'. misfit() is 0 exactly where a
    // byte is white space: the smaller of the byte less '\t' less 4 more
    // (saturating: 0 for '\t' to '\r') and the byte XOR ' ' (0 for ' ').
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i blank = _mm_set1_epi8(' ');
    const auto misfit = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_min_epu8(_mm_subs_epu8(_mm_sub_epi8(v, tab), four), _mm_xor_si128(v, blank));
    };
    const auto white = [](__m128i misfits) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(misfits, _mm_setzero_si128())));
    };
    // A mix of white space 128 bytes a test, the misfits ORed; then the
    // first byte that is none 16 bytes a step.
    while (end - p >= 128) {
        __m128i any = misfit(p);
        for (int i = 16; i < 128; i += 16) any = _mm_or_si128(any, misfit(p + i));
        if (white(any) != 0xFFFF) break;
        p += 128;
    }
    while (end - p >= 16) {
        const unsigned mask = white(misfit(p));
        if (mask != 0xFFFF) return p + std::countr_one(mask);
        p += 16;
    }
#elif defined(CONTLAPSE_NEON)
    const uint8x16_t same = vdupq_n_u8(static_cast<std::uint8_t>(*p));
    const auto is = [same](const char* at) { return vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(at)), same); };
    while (end - p >= 64) {
        const uint8x16_t all = vandq_u8(vandq_u8(is(p), is(p + 16)), vandq_u8(is(p + 32), is(p + 48)));
        if (vminvq_u8(all) == 0) break;
        p += 64;
    }
    while (end - p >= 16) {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
        // White space is ' ' and '\t' to '\r': a byte less '\t' is at most 4.
        const uint8x16_t white = vorrq_u8(vcleq_u8(vsubq_u8(v, vdupq_n_u8('\t')), vdupq_n_u8(4)),
                                          vceqq_u8(v, vdupq_n_u8(' ')));
        if (vminvq_u8(white) == 0) break;
        p += 16;
    }
#else
    const std::uint64_t same = 0x0101010101010101u * static_cast<unsigned char>(*p);
    std::uint64_t v;
    if (end - p >= 8 && (std::memcpy(&v, p, 8), v == same)) {
        // The C library's memcmp has the machine's widest instructions where
        // this code has none. With the 8 bytes at p all one value, the run
        // goes on through p + 8 + n exactly when the n bytes from p agree
        // with the n bytes from p + 8; then p moves n on, its 8 bytes still
        // that value.
        constexpr std::ptrdiff_t kStep = 1024;
        while (end - p >= kStep + 8 && std::memcmp(p, p + 8, kStep) == 0) p += kStep;
    }
    for (; end - p >= 8; p += 8) {
        std::memcpy(&v, p, 8);
        if (v != same) break;
    }
#endif
    while (p != end && is_space(*p)) ++p;
    return p;
}

constexpr bool is_digit(char c) noexcept
{
    return static_cast<unsigned char>(c - '0') < 10;
}

constexpr int digit(char c) noexcept
{
    return c - '0';
}

class Scanner {
public:
    Scanner(const char* p, const char* end) noexcept : p_(p), end_(end) {}

    // A blank in the format: any run of white space, including none. Most
    // runs are a blank or two, taken a byte at a time; a run that goes on
    // past a few bytes (padding, aligned columns, a run of tabs) goes on
    // many bytes a test.
    void skip_space() noexcept
    {
        const char* p = p_;
        const char* stop = end_ - p > kFewBytes ? p + kFewBytes : end_;
        while (p != stop && is_space(*p)) ++p;
        if (p == stop && p != end_ && is_space(*p)) p = skip_space_run(p, end_);
        p_ = white_end_ = p;
    }

    // Where the white space that the last step began with ended (where a
    // literal began).
    const char* white_end() const noexcept { return white_end_; }

    // "%2d"
    bool number(int& value) noexcept
    {
        skip_space();
        int width = 2;  // a sign counts toward the width
        bool negative = false;
        if (p_ != end_ && (*p_ == '-' || *p_ == '+')) {
            negative = *p_ == '-';
            ++p_;
            --width;
        }
        if (p_ == end_ || !is_digit(*p_)) return false;
        int v = digit(*p_++);
        if (width == 2 && p_ != end_ && is_digit(*p_)) v = v * 10 + digit(*p_++);
        value = negative ? -v : v;
        return true;
    }

    // A literal character of the format: no white space is skipped.
    bool literal(char c) noexcept
    {
        white_end_ = p_;
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // " %s" followed by the test of its first four characters.
    bool cont_word() noexcept
    {
        skip_space();
        return static_cast<std::size_t>(end_ - p_) >= kRecordWord.size() &&
               std::memcmp(p_, kRecordWord.data(), kRecordWord.size()) == 0;
    }

    // Whether every byte has been taken: a step that failed here failed for
    // want of bytes, not on a byte that did not fit.
    bool at_end() const noexcept { return p_ == end_; }

    // What cont_word() would find in bytes beginning with these: a word
    // that is "CONT" or begins with it, one that never can, or not yet known.
    Verdict cont_word_prefix() noexcept
    {
        skip_space();
        const auto n = static_cast<std::size_t>(end_ - p_);
        if (n >= kRecordWord.size()) {
            return std::memcmp(p_, kRecordWord.data(), kRecordWord.size()) == 0 ? Verdict::record : Verdict::not_record;
        }
        return std::memcmp(p_, kRecordWord.data(), n) == 0 ? Verdict::undecided : Verdict::not_record;
    }

private:
    const char* p_;
    const char* end_;
    const char* white_end_ = p_;
};

// The steps of the grammar, in order: the six numbers of the stamp and
// their separators, then the word.
constexpr int kWordStep = 10;

bool step(Scanner& s, int n, RecordFields& f) noexcept
{
    switch (n) {
    case 0: return s.number(f.year2);
    case 1: return s.literal('-');
    case 2: return s.number(f.month);
    case 3: return s.literal('-');
    case 4: return s.number(f.day);
    case 5: return s.number(f.hour);
    case 6: return s.literal(':');
    case 7: return s.number(f.minute);
    case 8: return s.literal(':');
    case 9: return s.number(f.second);
    default: return s.cont_word();
    }
}


// The whole line at once: the steps of PrefixJudge in one loop, with no
// state kept for more bytes to come (which costs the portable code, judging
// every line that opens with a stamp's byte, 1.6% on realistic logs).
bool scan_general(std::string_view line, RecordFields& f) noexcept
{
    Scanner s(line.data(), line.data() + line.size());
    for (int n = 0; n <= kWordStep; ++n) {
        if (!step(s, n, f)) return false;
    }
    return true;
}

}  // namespace

bool scan_record(std::string_view line, RecordFields& fields) noexcept
{
    const char* p = line.data();
    UsualRecord usual;
    if (line.size() >= kUsualRecordLength && read_usual_record(p, usual)) {
        fields = usual.fields();
        return true;
    }
    return scan_general(line, fields);
}

Verdict PrefixJudge::judge(std::string_view prefix, RecordFields& fields) noexcept
{
    return go_on(prefix, false, fields);
}

bool PrefixJudge::finish(std::string_view line, RecordFields& fields) noexcept
{
    return go_on(line, true, fields) == Verdict::record;
}

Verdict PrefixJudge::go_on(std::string_view bytes, bool whole, RecordFields& fields) noexcept
{
    const char* const base = bytes.data();
    // The step under way goes on past the white space it has already passed.
    Scanner s(base + white_end_, base + bytes.size());
    for (; step_ != kWordStep; ++step_) {
        // Each step takes bytes up to the first that does not fit it. One
        // that reached the last byte (a number that might take another
        // digit, white space that might go on) is settled only by the bytes
        // that follow, or by the line's end.
        const bool fits = step(s, step_, fields_);
        if (s.at_end() && !whole) {
            white_end_ = static_cast<std::size_t>(s.white_end() - base);
            return Verdict::undecided;
        }
        if (!fits) return Verdict::not_record;
    }
    const Verdict verdict = s.cont_word_prefix();
    if (verdict == Verdict::undecided) {
        white_end_ = static_cast<std::size_t>(s.white_end() - base);
        return whole ? Verdict::not_record : verdict;
    }
    if (verdict == Verdict::record) fields = fields_;
    return verdict;
}

}  // namespace contlapse
