// gzip streams made and read with zlib; see gzip_streams.h.
#include "gzip_streams.h"

#if defined(CONTLAPSE_TEST_ZLIB)

#include <zlib.h>

#include <cstdlib>
#include <vector>

namespace contlapse::test_support {

namespace {

// Deflates `text` at `level` with the wrapper `window_bits` says (zlib's
// own gzip wrapper, or none). zlib failing here is the test's own fault.
std::string deflated(std::string_view text, int level, int window_bits)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    // One deflate call must finish the stream, so the room for the worst case is made up front;
    // anything but Z_STREAM_END below aborts.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

uLong crc_of(std::string_view bytes)
{
    return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

}  // namespace

std::string gzip(std::string_view text, int level)
{
    // 15 is the largest window, 32 KiB; adding 16 asks zlib for the gzip header and trailer, where
    // a negative value asks for bare deflate data.
    return deflated(text, level, 16 + 15);
}

std::string gzip_member(std::string_view text, const GzipHeader& header, int level)
{
    std::string out = "\x1f\x8b\x08";
    // One bit for each field present: extra and name together give 0x04 | 0x08 = 0x0c. A field set
    // to an empty string still counts as present.
    out += static_cast<char>((header.header_crc ? 0x02 : 0) | (header.extra ? 0x04 : 0) | (header.name ? 0x08 : 0) |
                             (header.comment ? 0x10 : 0));
    // The length is given because the fifth byte is zero, where a plain literal would end.
    out += std::string("\x01\x02\x03\x04\x00\x03", 6);  // MTIME, XFL, OS
    if (header.extra) {
        // Two bytes, low one first: 300 bytes of extra give 0x2c 0x01. Beyond 65535 the length no
        // longer fits.
        out += static_cast<char>(header.extra->size() & 0xff);
        out += static_cast<char>(header.extra->size() >> 8);
        out += *header.extra;
    }
    if (header.name) out += *header.name + '\0';
    if (header.comment) out += *header.comment + '\0';
    if (header.header_crc) {
        // Taken over all the header bytes so far, so it must come after every other field; only
        // the low 16 bits are kept.
        const uLong crc = crc_of(out);
        out += static_cast<char>(crc & 0xff);
        out += static_cast<char>((crc >> 8) & 0xff);
    }
    out += deflated(text, level, -15);
    // The trailer is of the text before compression: its CRC, then its size, four bytes each, low
    // byte first.
    for (const uLong word : {crc_of(text), static_cast<uLong>(text.size())}) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xff);
    }
    return out;
}

std::pair<std::string, std::string> zlib_inflate(const std::string& compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + 15) != Z_OK) std::abort();
    std::string text, fault;
    std::vector<unsigned char> buffer(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    for (;;) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        // Kept before the result is looked at, so that text inflated ahead of a fault is still
        // returned.
        text.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        if (result == Z_STREAM_END) {
            // Another member, as the program reads them.
            if (stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b) {
                // Readies the stream for a new header but leaves next_in and avail_in, so reading
                // goes on at the next member.
                inflateReset(&stream);
                continue;
            }
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            fault = stream.msg != nullptr ? stream.msg : "error";
            break;
        }
        // A full buffer may mean that zlib holds more output, so only room left over with no input
        // left means the data were cut. Empty input ends here too.
        if (stream.avail_in == 0 && stream.avail_out != 0) {
            fault = "cut";
            break;
        }
    }
    inflateEnd(&stream);
    return {text, fault};
}

}  // namespace contlapse::test_support

#endif
