// Compressed logs through the program's decompressors, read-ahead and
// filter: valid streams, streams cut short, with a byte changed, with bytes
// after them, and the fuzzer's own bytes behind a signature. Aborts where
// the read-ahead on a thread of its own and on the caller's differ (bytes,
// outcome or fault), where a valid stream's output is not the plain model's
// for the log, and where a stream cut short gives anything but a start of
// that output.
//
// The first three bytes choose; the rest is the log:
//   0: the format (low bit: gzip, else zstd; where the build reads only one,
//      that one), how the stream is changed (bits 1 to 3: 0 to 2 none, 3
//      cut short, 4 a byte changed, 5 bytes after it, 6 and 7 the log's own
//      bytes behind the signature, as the stream), and whether the log is
//      split in two members or frames (bit 4);
//   1: the level, and where the log is split;
//   2: where the stream is cut or changed, as a fraction of its length
//      (a cut just where the first member or frame ends leaves a whole
//      stream of the log's start).
// Bit 5 of the first byte gives a gzip member a header of its own, with
// FEXTRA, FNAME, FCOMMENT and FHCRC as the second byte's bits say, each
// field of a length about a block's (128 KiB) or a few bytes, as the third
// byte picks; bit 6 makes the log's first line longer than a block (its
// bytes over and over), so that a cut or a change falls inside a long line.
// A gzip stream is also inflated by zlib here, the independent reading:
// where zlib finds it cut short or a match reaching too far back, the
// program's decompressor hands out no byte zlib does not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#if defined(CONTLAPSE_TEST_ZSTD)
#include <zstd.h>
#endif

#include "decompressor.h"
#include "gzip_streams.h"
#include "input_format.h"
#include "input_start.h"
#include "read_ahead.h"
#include "record_filter.h"
#include "reference_filter.h"
#include "test_support.h"

namespace {

using namespace contlapse;

constexpr double kReference = 2456244.5;  // 2012-11-13

#if defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)
constexpr bool kGzip = true;
std::string compress_gzip(std::string_view text, int level)
{
    return test_support::gzip(text, level);
}
// `text` as a gzip member with a header made here: the fields that
// `flags` names (RFC 1952), the lengths of the extra field, the name and
// the comment `length` each, its CRC where FHCRC is set.
std::string gzip_with_header(std::string_view text, int level, unsigned flags, std::size_t length)
{
    test_support::GzipHeader header;
    if ((flags & 0x04) != 0) header.extra = std::string(std::min<std::size_t>(length, 65535), '\0');
    if ((flags & 0x08) != 0) header.name = std::string(length, 'n');
    if ((flags & 0x10) != 0) header.comment = std::string(length, '\x1f');
    header.header_crc = (flags & 0x02) != 0;
    return test_support::gzip_member(text, header, level);
}
using contlapse::test_support::zlib_inflate;
#else
constexpr bool kGzip = false;
std::string compress_gzip(std::string_view, int) { std::abort(); }
std::string gzip_with_header(std::string_view, int, unsigned, std::size_t) { std::abort(); }
std::pair<std::string, std::string> zlib_inflate(const std::string&) { std::abort(); }
#endif

#if defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)
constexpr bool kZstd = true;
std::string compress_zstd(std::string_view text, int level)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
    if (ZSTD_isError(size)) std::abort();
    out.resize(size);
    return out;
}
#else
constexpr bool kZstd = false;
std::string compress_zstd(std::string_view, int) { std::abort(); }
#endif

// The program's decompressor's bytes of `stream`, read as the program
// reads them, before the end or a fault.
std::string decompressed(const std::string& stream)
{
    const test_support::TempFile in(stream);
    const std::unique_ptr<Decompressor> decompressor = test_support::decompressor_of(in);
    ReadAhead ahead(*decompressor, false);
    std::string text;
    std::string buffer(1 << 17, '\0');
    for (platform::Transfer got; (got = ahead.read(buffer.data(), buffer.size())).bytes != 0;) {
        text.append(buffer.data(), got.bytes);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || (!kGzip && !kZstd)) return 0;
    std::string_view log(reinterpret_cast<const char*>(data) + 3, size - 3);
    const bool gzip = kGzip && (!kZstd || (data[0] & 1) != 0);
    const unsigned change = (data[0] >> 1) & 7;
    const bool split = (data[0] & 0x10) != 0;
    const bool own_header = gzip && (data[0] & 0x20) != 0;
    // A first line longer than a block: its bytes again and again.
    std::string long_log;
    if ((data[0] & 0x40) != 0 && !log.empty()) {
        const std::size_t end = log.find('\n');
        const std::string_view first = log.substr(0, end);
        if (!first.empty()) {
            while (long_log.size() <= CompressedBytes::kBlockSize + 100) long_log += first;
            long_log += log.substr(first.size());
            log = long_log;
        }
    }
    // Lengths about a block's, and a few bytes.
    static constexpr std::size_t kLengths[] = {0, 1, 2, 255, 65535, CompressedBytes::kBlockSize - 1,
                                               CompressedBytes::kBlockSize, CompressedBytes::kBlockSize + 1};
    const auto compress = [&](std::string_view text) {
        if (own_header) return gzip_with_header(text, data[1] % 10, data[1], kLengths[data[2] % 8]);
        return gzip ? compress_gzip(text, data[1] % 10) : compress_zstd(text, data[1] % 19 + 1);
    };
    std::string stream;
    std::size_t first_member = 0;  // where the log is split: the first member's or frame's size
    if (change >= 6) {
        stream = gzip ? std::string("\x1f\x8b") : std::string("\x28\xb5\x2f\xfd");
        stream += log;
    } else if (split) {
        const std::size_t at = log.size() * (data[1] >> 4) / 16;
        stream = compress(log.substr(0, at));
        first_member = stream.size();
        stream += compress(log.substr(at));
    } else {
        stream = compress(log);
    }
    const std::size_t at = stream.size() * data[2] / 256;
    if (change == 3) stream.resize(at);
    if (change == 4) stream[at] = static_cast<char>(stream[at] ^ (data[1] | 1));
    if (change == 5) stream += log.empty() ? std::string("x") : std::string(log);
    // A change in the signature can make the stream text, which is the
    // other targets'.
    const std::optional<InputFormat> format = input_format(stream, true);
    if (format != InputFormat::gzip && format != InputFormat::zstd) return 0;

    const test_support::CompressedRun inline_run = test_support::filter_stream(stream, false, kReference);
    const test_support::CompressedRun ahead_run = test_support::filter_stream(stream, true, kReference);
    if (inline_run.output != ahead_run.output || inline_run.outcome.status != ahead_run.outcome.status ||
        inline_run.outcome.error_number != ahead_run.outcome.error_number || inline_run.fault != ahead_run.fault) {
        std::fprintf(stderr,
                     "the read-ahead on its own thread and on the caller's differ: %zu and %zu bytes out, "
                     "status %d and %d, error %d and %d, fault '%s' and '%s'\n",
                     ahead_run.output.size(), inline_run.output.size(), static_cast<int>(ahead_run.outcome.status),
                     static_cast<int>(inline_run.outcome.status), ahead_run.outcome.error_number,
                     inline_run.outcome.error_number, ahead_run.fault.c_str(), inline_run.fault.c_str());
        std::abort();
    }
    if (gzip) {
        // Where zlib finds the stream cut short or a match reaching before
        // the stream, every byte the decompressor hands out is one of the
        // bytes zlib does before it.
        const auto [text, fault] = zlib_inflate(stream);
        const std::string ours = decompressed(stream);
        if ((fault == "cut" || fault == "invalid distance too far back") &&
            (ours.size() > text.size() || text.compare(0, ours.size(), ours) != 0)) {
            std::fprintf(stderr, "%zu bytes handed out where zlib inflates %zu before '%s'\n", ours.size(),
                         text.size(), fault.c_str());
            std::abort();
        }
        if (fault.empty() && ours != text) {
            std::fprintf(stderr, "a stream zlib reads whole: %zu bytes, %zu from zlib\n", ours.size(), text.size());
            std::abort();
        }
    }
    if (change <= 2 || change == 3) {
        const std::string whole = reference::filter(log, kReference);
        if (change <= 2 && (inline_run.outcome.status != FilterOutcome::Status::done || inline_run.output != whole)) {
            std::fprintf(stderr, "a valid stream: %s\n", inline_run.fault.c_str());
            std::abort();
        }
        // A stream cut just where its first member or frame ends is whole:
        // the log's start, whose last line may be cut, which the output is
        // then of. Cut anywhere else, the output is a start of the log's.
        if (change == 3 && split && stream.size() == first_member) {
            const std::size_t split_at = log.size() * (data[1] >> 4) / 16;
            if (inline_run.outcome.status != FilterOutcome::Status::done ||
                inline_run.output != reference::filter(log.substr(0, split_at), kReference)) {
                std::fprintf(stderr, "a stream cut where its first member ends: not the output of its text\n");
                std::abort();
            }
        } else if (change == 3 && whole.compare(0, inline_run.output.size(), inline_run.output) != 0) {
            std::fprintf(stderr, "a stream cut short gives more than a start of the output\n");
            std::abort();
        }
    }
    return 0;
}
