// What an input holds, told by its first bytes: text, or data compressed
// by gzip, zstd, xz (or its legacy lzma format), bzip2 or lz4. The name of a file says nothing here: a
// rotated log is known by its content, through a pipe as in a file.
#pragma once

#include <optional>
#include <string_view>

namespace contlapse {

// lz4_legacy: the format lz4 wrote before its frames, which liblz4's
// frame API does not read.
enum class InputFormat { text, gzip, zstd, xz, lzma, bzip2, lz4, lz4_legacy };

// The most first bytes that input_format() may want to see.
inline constexpr std::size_t kFormatBytes = 13;

// The format of an input that opens with `first`, the whole input when
// `whole`. Empty while `first` is the start of a compressed format's
// signature and more bytes could settle it: the caller reads more (at most
// kFormatBytes in all) and asks again. Anything that is no signature is
// text, as soon as a byte shows it: a log followed through a pipe is not
// held back waiting for bytes.
//
// gzip: 1f 8b. zstd: a frame (28 b5 2f fd) or a skippable frame
// (5X 2a 4d 18; lz4's skippable frames have the same bytes and are taken
// for zstd). xz: fd 37 7a 58 5a 00. lzma, which has no signature: the
// properties byte that every encoder writes by default (5d), a dictionary
// size of 2^n or 2^n + 2^(n-1) bytes, as xz writes it, or unknown
// (ff ff ff ff), and an uncompressed size that is unknown (eight ff) or
// less than 256 GiB. bzip2: "BZh", a block size digit and the six bytes
// that open a block or end the stream, so that a text that happens to
// open with "BZh9" stays text. lz4: a frame (04 22 4d 18); the legacy
// format: 02 21 4c 18.
std::optional<InputFormat> input_format(std::string_view first, bool whole) noexcept;

// "gzip", "zstd", "xz", "lzma", "bzip2", "lz4", "legacy lz4" or "text".
std::string_view format_name(InputFormat format) noexcept;

}  // namespace contlapse
