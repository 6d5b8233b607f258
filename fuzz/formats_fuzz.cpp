// xz, lzma, bzip2 and lz4 logs through the program's decompressors,
// read-ahead and filter: valid streams, streams cut short, with a byte
// changed, with bytes after them, and the fuzzer's own bytes behind a
// signature. Aborts where the read-ahead on a thread of its own and on the
// caller's differ (bytes, outcome or fault), where a valid stream's output
// is not the plain model's for the log, where a stream cut short gives
// anything but a start of that output, and where the program's
// decompressor and the library's decoding of the whole stream in one
// buffer disagree: on the text where the library reads the stream whole,
// on a fault where it does not.
//
// The first three bytes choose; the rest is the log:
//   0: the format (bits 0 and 1: xz, lzma, bzip2, lz4; among those the
//      build reads), how the stream is changed (bits 2 to 4: 0 to 2 none,
//      3 cut short, 4 a byte changed, 5 bytes after it, 6 and 7 the log's
//      own bytes behind the signature, as the stream), and whether the log
//      is split in two streams or frames (bit 5; lzma has one stream);
//   1: the level (xz and lzma: presets 0 to 3, the check; lz4: the block
//      size and mode, the checksums, the content size), and where the log
//      is split;
//   2: where the stream is cut or changed, as a fraction of its length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(CONTLAPSE_TEST_XZ)
#include <lzma.h>
#endif
#if defined(CONTLAPSE_TEST_BZIP2)
#include <bzlib.h>
#endif
#if defined(CONTLAPSE_TEST_LZ4)
#include <lz4frame.h>
#endif

#include "decompressor.h"
#include "input_format.h"
#include "input_start.h"
#include "read_ahead.h"
#include "record_filter.h"
#include "reference_filter.h"
#include "test_support.h"

namespace {

using namespace contlapse;

constexpr double kReference = 2456244.5;  // 2012-11-13

// The most text the library's decoding here makes: a stream that would
// make more (a few changed bytes can) is not compared.
constexpr std::size_t kMostText = std::size_t{64} << 20;

// The library's decoding of a whole stream in one buffer: the text, and
// whether it read the stream whole (else its fault, or more text than
// kMostText).
struct Decoded {
    std::string text;
    bool whole = false;
    bool too_long = false;
};

#if defined(CONTLAPSE_TEST_XZ) && !defined(CONTLAPSE_NO_XZ)
constexpr bool kXz = true;
std::string compress_xz(std::string_view text, unsigned level, bool legacy)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options;
    // Presets up to 3, whose encoders take some 32 MiB; the check of each
    // kind.
    static constexpr lzma_check kChecks[] = {LZMA_CHECK_CRC64, LZMA_CHECK_CRC32, LZMA_CHECK_SHA256, LZMA_CHECK_NONE};
    if (lzma_lzma_preset(&options, level % 4)) std::abort();
    const lzma_ret ret = legacy ? lzma_alone_encoder(&stream, &options)
                                : lzma_easy_encoder(&stream, level % 4, kChecks[(level >> 2) % 4]);
    if (ret != LZMA_OK) std::abort();
    std::string out(text.size() + text.size() / 2 + 65536, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(text.data());
    stream.avail_in = text.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}
// xz's streams one after another with their padding, or one lzma stream
// and nothing after it, as xz reads them.
Decoded decode_xz(const std::string& data, bool legacy)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if ((legacy ? lzma_alone_decoder(&stream, kXzMemoryLimit)
                : lzma_stream_decoder(&stream, kXzMemoryLimit, LZMA_CONCATENATED)) != LZMA_OK) {
        std::abort();
    }
    Decoded decoded;
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = data.size();
    for (;;) {
        stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        stream.avail_out = out.size();
        const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
        decoded.text.append(out.data(), out.size() - stream.avail_out);
        if (decoded.text.size() > kMostText) {
            decoded.too_long = true;
            break;
        }
        if (ret == LZMA_STREAM_END) {
            decoded.whole = stream.avail_in == 0;
            break;
        }
        if (ret != LZMA_OK) break;
    }
    lzma_end(&stream);
    return decoded;
}
#else
constexpr bool kXz = false;
std::string compress_xz(std::string_view, unsigned, bool) { std::abort(); }
Decoded decode_xz(const std::string&, bool) { std::abort(); }
#endif

#if defined(CONTLAPSE_TEST_BZIP2) && !defined(CONTLAPSE_NO_BZIP2)
constexpr bool kBzip2 = true;
std::string compress_bzip2(std::string_view text, unsigned level)
{
    std::string out(text.size() + text.size() / 100 + 700, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()),
                                 static_cast<int>(level % 9 + 1), 0, 0) != BZ_OK) {
        std::abort();
    }
    out.resize(size);
    return out;
}
// Streams one after another, each in one call given all the bytes left.
Decoded decode_bzip2(const std::string& data)
{
    Decoded decoded;
    std::string out(1 << 20, '\0');
    std::size_t at = 0;
    while (at < data.size()) {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) std::abort();
        stream.next_in = const_cast<char*>(data.data() + at);
        stream.avail_in = static_cast<unsigned>(data.size() - at);
        int ret;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<unsigned>(out.size());
            ret = BZ2_bzDecompress(&stream);
            decoded.text.append(out.data(), out.size() - stream.avail_out);
        } while (ret == BZ_OK && decoded.text.size() <= kMostText &&
                 (stream.avail_in != 0 || stream.avail_out == 0));
        at = data.size() - stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (decoded.text.size() > kMostText) {
            decoded.too_long = true;
            return decoded;
        }
        if (ret != BZ_STREAM_END) return decoded;
    }
    decoded.whole = true;
    return decoded;
}
#else
constexpr bool kBzip2 = false;
std::string compress_bzip2(std::string_view, unsigned) { std::abort(); }
Decoded decode_bzip2(const std::string&) { std::abort(); }
#endif

#if defined(CONTLAPSE_TEST_LZ4) && !defined(CONTLAPSE_NO_LZ4)
constexpr bool kLz4 = true;
std::string compress_lz4(std::string_view text, unsigned level)
{
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.blockSizeID = (level & 1) != 0 ? LZ4F_max64KB : LZ4F_max4MB;
    preferences.frameInfo.blockMode = (level & 2) != 0 ? LZ4F_blockLinked : LZ4F_blockIndependent;
    preferences.frameInfo.contentChecksumFlag = (level & 4) != 0 ? LZ4F_noContentChecksum : LZ4F_contentChecksumEnabled;
    preferences.frameInfo.blockChecksumFlag = (level & 8) != 0 ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
    preferences.frameInfo.contentSize = (level & 16) != 0 ? text.size() : 0;
    preferences.compressionLevel = static_cast<int>(level >> 5) * 2;
    std::string out(LZ4F_compressFrameBound(text.size(), &preferences), '\0');
    const std::size_t size = LZ4F_compressFrame(out.data(), out.size(), text.data(), text.size(), &preferences);
    if (LZ4F_isError(size)) std::abort();
    out.resize(size);
    return out;
}
// Frames one after another, all the bytes left given to each call.
Decoded decode_lz4(const std::string& data)
{
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) std::abort();
    Decoded decoded;
    std::string out(1 << 20, '\0');
    std::size_t at = 0, hint = 1;
    while (at < data.size() || hint != 0) {
        std::size_t in = data.size() - at, made = out.size();
        hint = LZ4F_decompress(context, out.data(), &made, data.data() + at, &in, nullptr);
        if (LZ4F_isError(hint)) break;
        at += in;
        decoded.text.append(out.data(), made);
        if (decoded.text.size() > kMostText) {
            decoded.too_long = true;
            break;
        }
        if (in == 0 && made == 0) break;  // cut short
        if (hint == 0 && at == data.size()) decoded.whole = true;
    }
    LZ4F_freeDecompressionContext(context);
    return decoded;
}
#else
constexpr bool kLz4 = false;
std::string compress_lz4(std::string_view, unsigned) { std::abort(); }
Decoded decode_lz4(const std::string&) { std::abort(); }
#endif

// The program's decompressor's bytes of `stream` (up to a little past
// kMostText) and the error that ends them, read in reads of `size` bytes.
std::pair<std::string, platform::Error> decompressed(const std::string& stream, std::size_t size)
{
    const test_support::TempFile in(stream);
    const std::unique_ptr<Decompressor> decompressor = test_support::decompressor_of(in);
    std::string text;
    std::vector<char> buffer(size);
    for (;;) {
        const platform::Transfer got = decompressor->read(buffer.data(), buffer.size());
        if (got.error != 0 || got.bytes == 0) return {text, got.error};
        text.append(buffer.data(), got.bytes);
        if (text.size() > kMostText) return {text, 0};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<InputFormat> formats;
    if (kXz) {
        formats.push_back(InputFormat::xz);
        formats.push_back(InputFormat::lzma);
    }
    if (kBzip2) formats.push_back(InputFormat::bzip2);
    if (kLz4) formats.push_back(InputFormat::lz4);
    if (size < 3 || formats.empty()) return 0;
    const std::string_view log(reinterpret_cast<const char*>(data) + 3, size - 3);
    const InputFormat format = formats[(data[0] & 3) % formats.size()];
    const unsigned change = (data[0] >> 2) & 7;
    const bool split = (data[0] & 0x20) != 0 && format != InputFormat::lzma;
    const auto compress = [&](std::string_view text) {
        switch (format) {
        case InputFormat::xz:
        case InputFormat::lzma:
            return compress_xz(text, data[1], format == InputFormat::lzma);
        case InputFormat::bzip2:
            return compress_bzip2(text, data[1]);
        default:
            return compress_lz4(text, data[1]);
        }
    };
    std::string stream;
    std::size_t first_stream = 0;  // where the log is split: the first stream's size
    if (change >= 6) {
        switch (format) {
        case InputFormat::xz:
            stream = std::string("\xfd\x37\x7a\x58\x5a\x00", 6);
            break;
        case InputFormat::lzma:
            stream = std::string("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13);
            break;
        case InputFormat::bzip2:
            stream = "BZh91AY&SY";
            break;
        default:
            stream = "\x04\x22\x4d\x18";
            break;
        }
        stream += log;
    } else if (split) {
        const std::size_t at = log.size() * (data[1] >> 4) / 16;
        stream = compress(log.substr(0, at));
        first_stream = stream.size();
        stream += compress(log.substr(at));
    } else {
        stream = compress(log);
    }
    const std::size_t at = stream.size() * data[2] / 256;
    if (change == 3) stream.resize(at);
    if (change == 4) stream[at] = static_cast<char>(stream[at] ^ (data[1] | 1));
    if (change == 5) stream += log.empty() ? std::string("x") : std::string(log);
    // A change in the header can make the stream text, or another format,
    // which are the other targets'.
    if (input_format(stream, true) != format) return 0;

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

    // Against the library's decoding of the whole stream in one buffer,
    // in reads of a size the third byte picks.
    const Decoded decoded = format == InputFormat::bzip2 ? decode_bzip2(stream)
                            : format == InputFormat::lz4 ? decode_lz4(stream)
                                                         : decode_xz(stream, format == InputFormat::lzma);
    if (!decoded.too_long) {
        static constexpr std::size_t kReads[] = {1, 7, 4096, 65536, CompressedBytes::kBlockSize + 1, 1 << 20};
        const auto [ours, error] = decompressed(stream, kReads[data[2] % 6]);
        if (decoded.whole && (error != 0 || ours != decoded.text)) {
            std::fprintf(stderr, "a stream the library reads whole: %zu bytes, %zu from the library, error %d\n",
                         ours.size(), decoded.text.size(), error);
            std::abort();
        }
        if (!decoded.whole && error != kDataFault) {
            std::fprintf(stderr, "a stream the library finds at fault read with error %d (%zu bytes)\n", error,
                         ours.size());
            std::abort();
        }
    }

    if (change <= 3) {
        const std::string whole = reference::filter(log, kReference);
        if (change <= 2 && (inline_run.outcome.status != FilterOutcome::Status::done || inline_run.output != whole)) {
            std::fprintf(stderr, "a valid stream: %s\n", inline_run.fault.c_str());
            std::abort();
        }
        // A stream cut just where its first stream ends is whole: the
        // log's start, whose last line may be cut, which the output is
        // then of. Cut anywhere else, the output is a start of the log's.
        if (change == 3 && split && stream.size() == first_stream) {
            const std::size_t split_at = log.size() * (data[1] >> 4) / 16;
            if (inline_run.outcome.status != FilterOutcome::Status::done ||
                inline_run.output != reference::filter(log.substr(0, split_at), kReference)) {
                std::fprintf(stderr, "a stream cut where its first stream ends: not the output of its text\n");
                std::abort();
            }
        } else if (change == 3 && whole.compare(0, inline_run.output.size(), inline_run.output) != 0) {
            std::fprintf(stderr, "a stream cut short gives more than a start of the output\n");
            std::abort();
        }
    }
    return 0;
}
