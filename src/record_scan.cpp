// The full record grammar, a byte at a time; see record_scan.h.
#include "record_scan.h"

#include <cstdint>
#include <cstring>

#include "usual_record.h"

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

    // A blank in the format: any run of white space, including none. Runs
    // of blanks (padding, aligned columns) go eight bytes a test.
    void skip_space() noexcept
    {
        constexpr std::uint64_t kBlanks = 0x2020202020202020u;
        for (std::uint64_t v; end_ - p_ >= 8; p_ += 8) {
            std::memcpy(&v, p_, 8);
            if (v != kBlanks) break;
        }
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
