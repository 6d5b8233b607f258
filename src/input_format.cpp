// Telling compressed input by its signature; see input_format.h.
#include "input_format.h"

#include <array>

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

constexpr std::array<Signature, 6> kSignatures{{
    {InputFormat::gzip, "\x1f\x8b"sv},
    {InputFormat::zstd, "\x28\xb5\x2f\xfd"sv},
    {InputFormat::zstd, "\x50\x2a\x4d\x18"sv, 0, 0x50, 0x5f},
    {InputFormat::xz, "\xfd\x37\x7a\x58\x5a\x00"sv},
    {InputFormat::bzip2, "BZh1\x31\x41\x59\x26\x53\x59"sv, 3, '1', '9'},
    {InputFormat::bzip2, "BZh1\x17\x72\x45\x38\x50\x90"sv, 3, '1', '9'},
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

}  // namespace

std::optional<InputFormat> input_format(std::string_view first, bool whole) noexcept
{
    bool undecided = false;
    for (const Signature& signature : kSignatures) {
        switch (match(signature, first)) {
        case Match::whole:
            return signature.format;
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
    case InputFormat::bzip2:
        return "bzip2";
    }
    return "text";
}

}  // namespace contlapse
