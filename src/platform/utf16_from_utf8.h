// Turning UTF-8 into UTF-16 as it is written, for a Windows console, which
// takes characters where files and pipes take bytes (platform_win32.cpp).
// It needs nothing of any system, so every build tests it.
#pragma once

#include <cstddef>
#include <string_view>

namespace contlapse {

// UTF-8 turned into UTF-16 as it is written, for a Windows console, which
// takes characters where a file or pipe takes bytes. A write may end inside
// a character: what came of it is kept until the rest comes with the next
// write, so that the character comes out whole. Bytes that are not UTF-8
// come out as U+FFFD, one for each longest run that could have begun a
// character (Unicode's advice, which decoders widely follow): C0 AF is two,
// E2 82 followed by a letter one.
class Utf16FromUtf8 {
public:
    struct Step {
        std::size_t bytes;  // taken from the input, kept ones included
        std::size_t units;  // written to the output
    };

    // The least room convert() needs: no byte makes more than two units.
    static constexpr std::size_t kMinRoom = 2;

    // Converts `bytes` into `out`, which has room for `room` units (at least
    // kMinRoom), until the bytes run out or the room left is less than
    // kMinRoom. Unit is char16_t, or wchar_t on Windows.
    template <typename Unit>
    Step convert(std::string_view bytes, Unit* out, std::size_t room) noexcept
    {
        static_assert(sizeof(Unit) >= 2);
        std::size_t used = 0;
        std::size_t units = 0;
        while (used < bytes.size() && room - units >= kMinRoom) {
            const auto byte = static_cast<unsigned char>(bytes[used]);
            if (needed_ == 0) {
                ++used;
                if (byte < 0x80) {
                    out[units++] = static_cast<Unit>(byte);
                } else if (byte >= 0xC2 && byte <= 0xDF) {
                    start(byte & 0x1Fu, 1);
                } else if (byte >= 0xE0 && byte <= 0xEF) {
                    start(byte & 0x0Fu, 2);
                    // Neither a shorter form (E0 80..9F) nor a surrogate (ED A0..BF).
                    if (byte == 0xE0) lower_ = 0xA0;
                    if (byte == 0xED) upper_ = 0x9F;
                } else if (byte >= 0xF0 && byte <= 0xF4) {
                    start(byte & 0x07u, 3);
                    // Neither a shorter form (F0 80..8F) nor past U+10FFFF (F4 90..BF).
                    if (byte == 0xF0) lower_ = 0x90;
                    if (byte == 0xF4) upper_ = 0x8F;
                } else {
                    out[units++] = static_cast<Unit>(kReplacement);
                }
                continue;
            }
            if (byte < lower_ || byte > upper_) {
                // The character is cut short: the byte is looked at again
                // as the start of the next one.
                needed_ = 0;
                out[units++] = static_cast<Unit>(kReplacement);
                continue;
            }
            ++used;
            code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
            lower_ = 0x80;
            upper_ = 0xBF;
            if (--needed_ != 0) continue;
            if (code_point_ < 0x10000) {
                out[units++] = static_cast<Unit>(code_point_);
            } else {
                out[units++] = static_cast<Unit>(0xD800 + ((code_point_ - 0x10000) >> 10));
                out[units++] = static_cast<Unit>(0xDC00 + (code_point_ & 0x3FF));
            }
        }
        return {used, units};
    }

    // Whether the bytes so far end inside a character.
    bool pending() const noexcept { return needed_ != 0; }

    // Ends the text: a character cut short at its end becomes U+FFFD in
    // `out`, which has room for one unit. Returns the units written.
    template <typename Unit>
    std::size_t finish(Unit* out) noexcept
    {
        if (needed_ == 0) return 0;
        needed_ = 0;
        *out = static_cast<Unit>(kReplacement);
        return 1;
    }

private:
    static constexpr char32_t kReplacement = 0xFFFD;

    void start(char32_t bits, unsigned char continuation_bytes) noexcept
    {
        code_point_ = bits;
        needed_ = continuation_bytes;
        lower_ = 0x80;
        upper_ = 0xBF;
    }

    char32_t code_point_ = 0;
    unsigned char needed_ = 0;  // continuation bytes still to come
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;  // the range of the next one
};

}  // namespace contlapse
