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
//   2: where the stream is cut or changed, as a fraction of its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#if defined(CONTLAPSE_TEST_ZLIB)
#include <zlib.h>
#endif
#if defined(CONTLAPSE_TEST_ZSTD)
#include <zstd.h>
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

#if defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)
constexpr bool kGzip = true;
std::string compress_gzip(std::string_view text, int level)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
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
#else
constexpr bool kGzip = false;
std::string compress_gzip(std::string_view, int) { std::abort(); }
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

struct Run {
    std::string output;
    FilterOutcome outcome{FilterOutcome::Status::done, 0};
    std::string fault;
};

// The program's reading of `stream` as a file, filtered.
Run filter_stream(const std::string& stream, bool own_thread)
{
    const test_support::TempFile in(stream);
    const test_support::TempFile out_file;
    Run run;
    const InputStart start = read_start(in.handle());
    if (start.error != 0) std::abort();
    const std::unique_ptr<Decompressor> decompressor =
        make_decompressor(start.format, in.handle(), start.text(), "fuzz");
    if (!decompressor) std::abort();
    ReadAhead ahead(*decompressor, own_thread);
    LineReader reader(in.handle());
    reader.read_from(ahead);
    OutputWriter out(out_file.handle());
    run.outcome = filter_records(reader, out, kReference);
    if (run.outcome.status == FilterOutcome::Status::write_error) std::abort();
    if (run.outcome.error_number == kDataFault) run.fault = decompressor->fault();
    run.output = out_file.contents();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || (!kGzip && !kZstd)) return 0;
    const std::string_view log(reinterpret_cast<const char*>(data) + 3, size - 3);
    const bool gzip = kGzip && (!kZstd || (data[0] & 1) != 0);
    const unsigned change = (data[0] >> 1) & 7;
    const bool split = (data[0] & 0x10) != 0;
    const auto compress = [&](std::string_view text) {
        return gzip ? compress_gzip(text, data[1] % 10) : compress_zstd(text, data[1] % 19 + 1);
    };
    std::string stream;
    if (change >= 6) {
        stream = gzip ? std::string("\x1f\x8b") : std::string("\x28\xb5\x2f\xfd");
        stream += log;
    } else if (split) {
        const std::size_t at = log.size() * (data[1] >> 4) / 16;
        stream = compress(log.substr(0, at)) + compress(log.substr(at));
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

    const Run inline_run = filter_stream(stream, false);
    const Run ahead_run = filter_stream(stream, true);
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
    if (change <= 2 || change == 3) {
        const std::string whole = reference::filter(log, kReference);
        if (change <= 2 && (inline_run.outcome.status != FilterOutcome::Status::done || inline_run.output != whole)) {
            std::fprintf(stderr, "a valid stream: %s\n", inline_run.fault.c_str());
            std::abort();
        }
        if (change == 3 && whole.compare(0, inline_run.output.size(), inline_run.output) != 0) {
            std::fprintf(stderr, "a stream cut short gives more than a start of the output\n");
            std::abort();
        }
    }
    return 0;
}
