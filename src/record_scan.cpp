#include "record_scan.h"

#include <cstring>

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

private:
    const char* p_;
    const char* end_;
};

bool scan_general(std::string_view line, RecordFields& f) noexcept
{
    Scanner s(line.data(), line.data() + line.size());
    return s.number(f.year2) && s.literal('-') && s.number(f.month) && s.literal('-') &&
           s.number(f.day) && s.number(f.hour) && s.literal(':') &&
           s.number(f.minute) && s.literal(':') && s.number(f.second) && s.cont_word();
}

constexpr int two_digits(const char* p) noexcept
{
    return digit(p[0]) * 10 + digit(p[1]);
}

}  // namespace

bool scan_record(std::string_view line, RecordFields& fields) noexcept
{
    // Nearly every timestamp is written in full: "dd-dd-dd dd:dd:dd". Then
    // each number is two digits with nothing to skip, and only the word is
    // left to find.
    constexpr std::size_t kStampLength = 17;
    if (line.size() >= kStampLength) {
        const char* p = line.data();
        if (is_digit(p[0]) && is_digit(p[1]) && p[2] == '-' && is_digit(p[3]) &&
            is_digit(p[4]) && p[5] == '-' && is_digit(p[6]) && is_digit(p[7]) &&
            p[8] == ' ' && is_digit(p[9]) && is_digit(p[10]) && p[11] == ':' &&
            is_digit(p[12]) && is_digit(p[13]) && p[14] == ':' && is_digit(p[15]) &&
            is_digit(p[16])) {
            Scanner rest(p + kStampLength, p + line.size());
            if (!rest.cont_word()) return false;
            fields = {two_digits(p), two_digits(p + 3), two_digits(p + 6),
                      two_digits(p + 9), two_digits(p + 12), two_digits(p + 15)};
            return true;
        }
    }
    return scan_general(line, fields);
}

}  // namespace contlapse
