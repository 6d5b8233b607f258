// Telling compressed input by its signature; see input_format.h.
#include "input_format.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace contlapse {

namespace {

// A signature: bytes that must match, but for the byte at `ranged`, which
// may be anything in [low, high] (the byte in `bytes` there is not read).
struct Signature {
    InputFormat format;
    std::string_view bytes;
    std::size_t ranged = std::string_view::npos;  // the index of the ranged byte
    unsigned char low = 0, high = 0;
};

using namespace std::string_view_literals;

constexpr std::array<Signature, 8> kSignatures{{
    {InputFormat::gzip, "\x1f\x8b"sv},
    {InputFormat::zstd, "\x28\xb5\x2f\xfd"sv},
    {InputFormat::zstd, "\x50\x2a\x4d\x18"sv, 0, 0x50, 0x5f},
    {InputFormat::xz, "\xfd\x37\x7a\x58\x5a\x00"sv},
    {InputFormat::bzip2, "BZh1\x31\x41\x59\x26\x53\x59"sv, 3, '1', '9'},
    {InputFormat::bzip2, "BZh1\x17\x72\x45\x38\x50\x90"sv, 3, '1', '9'},
    {InputFormat::lz4, "\x04\x22\x4d\x18"sv},
    {InputFormat::lz4_legacy, "\x02\x21\x4c\x18"sv},
}};

// How far `first` agrees with `signature`: the signature whole, a start of
// it that more bytes may complete, or no match.
enum class Match { whole, so_far, none };

Match match(const Signature& signature, std::string_view first) noexcept
{
    const std::size_t n = first.size() < signature.bytes.size() ? first.size() : signature.bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(first[i]);
        const bool fits = i == signature.ranged ? byte >= signature.low && byte <= signature.high
                                                : byte == static_cast<unsigned char>(signature.bytes[i]);
        if (!fits) return Match::none;
    }
    return n == signature.bytes.size() ? Match::whole : Match::so_far;
}

// Whether the little-endian bytes `bytes` (fewer than four where the input
// holds no more) open a dictionary size that an lzma header may give.
bool may_be_dictionary_size(std::string_view bytes) noexcept
{
    const auto agrees = [bytes](std::uint32_t size) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) != ((size >> (8 * i)) & 0xff)) return false;
        }
        return true;
    };
    if (agrees(0xffffffff)) return true;
    for (unsigned n = 0; n < 32; ++n) {
        if (agrees(std::uint32_t{1} << n)) return true;
        if (n != 0 && agrees((std::uint32_t{1} << n) + (std::uint32_t{1} << (n - 1)))) return true;
    }
    return false;
}

// How far `first` agrees with a legacy lzma header, 13 bytes long: the
// properties byte, the dictionary size and the uncompressed size.
Match match_lzma(std::string_view first) noexcept
{
    constexpr std::size_t kHeader = 13;
    if (first.empty()) return Match::so_far;
    if (static_cast<unsigned char>(first[0]) != 0x5d) return Match::none;
    if (!may_be_dictionary_size(first.substr(1, 4))) return Match::none;
    const std::string_view size = first.size() > 5 ? first.substr(5, 8) : std::string_view();
    const bool unknown = std::all_of(size.begin(), size.end(), [](char c) { return static_cast<unsigned char>(c) == 0xff; });
    // Less than 2^38: the size's bytes from the sixth on are zero, the
    // fifth less than 0x40.
    bool small = true;
    for (std::size_t i = 4; i < size.size(); ++i) {
        const auto byte = static_cast<unsigned char>(size[i]);
        small = small && (i == 4 ? byte < 0x40 : byte == 0);
    }
    if (!unknown && !small) return Match::none;
    return first.size() >= kHeader ? Match::whole : Match::so_far;
}

}  // namespace

std::optional<InputFormat> input_format(std::string_view first, bool whole) noexcept
{
    bool undecided = false;
    const auto matches = [first](std::size_t i) {
        return i < kSignatures.size() ? match(kSignatures[i], first) : match_lzma(first);
    };
    for (std::size_t i = 0; i <= kSignatures.size(); ++i) {
        switch (matches(i)) {
        case Match::whole:
            return i < kSignatures.size() ? kSignatures[i].format : InputFormat::lzma;
        case Match::so_far:
            undecided = true;
            break;
        case Match::none:
            break;
        }
    }
    if (undecided && !whole && first.size() < kFormatBytes) return std::nullopt;
    return InputFormat::text;
}

std::string_view format_name(InputFormat format) noexcept
{
    switch (format) {
    case InputFormat::text:
        return "text";
    case InputFormat::gzip:
        return "gzip";
    case InputFormat::zstd:
        return "zstd";
    case InputFormat::xz:
        return "xz";
    case InputFormat::lzma:
        return "lzma";
    case InputFormat::bzip2:
        return "bzip2";
    case InputFormat::lz4:
        return "lz4";
    case InputFormat::lz4_legacy:
        return "legacy lz4";
    }
    return "text";
}

}  // namespace contlapse
