#include "record_scan.h"

#include <cstdint>
#include <cstring>

#include "little_endian.h"

namespace contlapse {
namespace {

// isspace() in the C locale; bytes from 0x80 up are never white space there.
constexpr bool is_space(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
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

    // A blank in the format: any run of white space, including none.
    void skip_space() noexcept
    {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }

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
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // " %s" followed by the test of its first four characters.
    bool cont_word() noexcept
    {
        skip_space();
        return end_ - p_ >= 4 && std::memcmp(p_, "CONT", 4) == 0;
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
        if (n >= 4) return std::memcmp(p_, "CONT", 4) == 0 ? Verdict::record : Verdict::not_record;
        return std::memcmp(p_, "CONT", n) == 0 ? Verdict::undecided : Verdict::not_record;
    }

private:
    const char* p_;
    const char* end_;
};

// The six numbers of the stamp and their separators.
bool scan_stamp(Scanner& s, RecordFields& f) noexcept
{
    return s.number(f.year2) && s.literal('-') && s.number(f.month) && s.literal('-') &&
           s.number(f.day) && s.number(f.hour) && s.literal(':') && s.number(f.minute) &&
           s.literal(':') && s.number(f.second);
}

bool scan_general(std::string_view line, RecordFields& f) noexcept
{
    Scanner s(line.data(), line.data() + line.size());
    return scan_stamp(s, f) && s.cont_word();
}

// Per-byte masks for the eight bytes `text` (little-endian load order): a
// 'd' stands for a digit, any other character for itself.
struct StampMasks {
    std::uint64_t mask;   // 0xF0 under a digit, 0xFF under a literal
    std::uint64_t value;  // 0x30 under a digit, the literal under a literal
    std::uint64_t carry;  // 0x06 under a digit: pushes ':' to '?' past 0x3F
};

constexpr StampMasks stamp_masks(const char (&text)[9]) noexcept
{
    StampMasks m{0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const bool d = text[i] == 'd';
        const auto shift = 8 * i;
        m.mask |= std::uint64_t{d ? 0xF0u : 0xFFu} << shift;
        m.value |= std::uint64_t{d ? 0x30u : static_cast<unsigned char>(text[i])} << shift;
        m.carry |= std::uint64_t{d ? 0x06u : 0u} << shift;
    }
    return m;
}

// True when the eight bytes `v` fit the pattern: a byte 0x30-0x3F under each
// digit, and no byte carried out of 0x3F by adding 6, which leaves 0-9.
constexpr bool fits(std::uint64_t v, const StampMasks& m) noexcept
{
    return (v & m.mask) == m.value && ((v + m.carry) & m.mask) == m.value;
}

constexpr StampMasks kDate = stamp_masks("dd-dd-dd");  // bytes 0-7
constexpr StampMasks kTime = stamp_masks(" dd:dd:d");  // bytes 8-15; byte 16 a digit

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

}  // namespace

bool scan_record(std::string_view line, RecordFields& fields) noexcept
{
    // Nearly every timestamp is written in full: "dd-dd-dd dd:dd:dd". Then
    // each number is two digits with nothing to skip, and only the word is
    // left to find.
    constexpr std::size_t kStampLength = 17;
    const char* p = line.data();
    std::uint64_t date = 0;
    std::uint64_t time = 0;
    if (line.size() >= kStampLength && fits(date = load_little_endian64(p), kDate) &&
        fits(time = load_little_endian64(p + 8), kTime) && is_digit(p[16])) {
        const char* end = p + line.size();
        const char* word = p + kStampLength;
        // The usual single blank before a word: settle it without a loop.
        if (end - word >= 5 && *word == ' ' && !is_space(word[1])) {
            if (std::memcmp(word + 1, "CONT", 4) != 0) return false;
        } else {
            Scanner rest(word, end);
            if (!rest.cont_word()) return false;
        }
        // Byte i of pairs() is ten times digit i plus digit i + 1.
        const std::uint64_t d = pairs(date);
        const std::uint64_t t = pairs(time);
        fields = {byte(d, 0), byte(d, 3), byte(d, 6), byte(t, 1), byte(t, 4),
                  static_cast<int>((time >> 56 & 0x0F) * 10 + (p[16] & 0x0F))};
        return true;
    }
    return scan_general(line, fields);
}

Verdict judge_prefix(std::string_view prefix, RecordFields& fields) noexcept
{
    Scanner s(prefix.data(), prefix.data() + prefix.size());
    // Each step takes bytes up to the first that does not fit it; a number
    // at the very end might still take another digit, and white space at
    // the end might go on. So a step that ran out of bytes decides nothing.
    if (!scan_stamp(s, fields)) return s.at_end() ? Verdict::undecided : Verdict::not_record;
    return s.cont_word_prefix();
}

}  // namespace contlapse
