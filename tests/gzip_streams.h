// gzip streams made with zlib, for the tests and the fuzz targets: a member
// as zlib writes it, one with a header made field by field (RFC 1952), and
// zlib's own reading of a stream, the independent one the program's
// decompressors are held to. Only where the build has zlib to make them
// (CONTLAPSE_TEST_ZLIB).
#pragma once

#if defined(CONTLAPSE_TEST_ZLIB)

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace contlapse::test_support {

// `text` as one gzip member at `level`, header and all by zlib.
std::string gzip(std::string_view text, int level = 6);

// The fields of a gzip header, each left out where empty.
struct GzipHeader {
    std::optional<std::string> extra, name, comment;
    bool header_crc = false;
};

// `text` as one gzip member with the header `header`: the header made
// here, the deflate data and the trailer by zlib's raw deflate and crc32.
std::string gzip_member(std::string_view text, const GzipHeader& header, int level = 6);

// What zlib inflates of the gzip stream `compressed`, member after member
// as the program reads them, before its end or a fault, and its words for
// the fault: empty where none, "cut" where the data end first.
std::pair<std::string, std::string> zlib_inflate(const std::string& compressed);

}  // namespace contlapse::test_support

#endif
