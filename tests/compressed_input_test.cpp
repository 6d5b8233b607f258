// Compressed input: formats told by their first bytes, the read-ahead that
// overlaps decompressing with filtering, and each decompressor the build
// has on valid data, on data cut short, corrupt or followed by other
// bytes. The compressed data are made here, with zlib and libzstd where the
// build has them to make it.
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(CONTLAPSE_TEST_ZSTD)
#include <zstd.h>
#endif

#include "decompressor.h"
#include "gzip_streams.h"
#include "input_format.h"
#include "input_start.h"
#include "read_ahead.h"
#include "test_support.h"

namespace contlapse {
namespace {

using namespace std::string_literals;
using test_support::TempFile;

TEST(InputFormat, EachSignatureAndTextAsSoonAsAByteShowsIt)
{
    struct Case {
        std::string first;
        bool whole;
        std::optional<InputFormat> format;
    };
    const Case cases[] = {
        {"12-11-13 06:00:00 CONT", false, InputFormat::text},
        {"1", false, InputFormat::text},  // no signature opens with '1'
        {"", true, InputFormat::text},
        {"", false, std::nullopt},
        {"\x1f", false, std::nullopt},
        {"\x1f", true, InputFormat::text},
        {"\x1f\x8b", false, InputFormat::gzip},
        {"\x1f\x8c", false, InputFormat::text},
        {"\x28\xb5\x2f", false, std::nullopt},
        {"\x28\xb5\x2f\xfd", false, InputFormat::zstd},
        {"\x5e\x2a\x4d\x18", false, InputFormat::zstd},  // a skippable frame
        {"\x60\x2a\x4d\x18", false, InputFormat::text},
        {"P*M", false, std::nullopt},
        {"P*M\x18", false, InputFormat::zstd},
        {"P*Mx", false, InputFormat::text},
        {"\xfd" "7zXZ"s + '\0', false, InputFormat::xz},
        {"\xfd" "7zXZ", false, std::nullopt},
        {"BZh91AY&SY", false, InputFormat::bzip2},
        {"BZh1\x17\x72\x45\x38\x50\x90", false, InputFormat::bzip2},  // an empty stream
        {"BZh91AY&S", false, std::nullopt},
        {"BZh91AY&S", true, InputFormat::text},
        {"BZh9 is a line", false, InputFormat::text},
        {"BZh0" "1AY&SY", false, InputFormat::text},
        {"B", false, std::nullopt},
        {"Bad line", false, InputFormat::text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        EXPECT_EQ(input_format(c.first, c.whole), c.format);
    }
}

TEST(InputStart, ReadsNoMoreThanTellsTheFormat)
{
    struct Case {
        std::string input;
        std::size_t read;
        InputFormat format;
    };
    const Case cases[] = {
        {"12-11-13 06:00:00 CONT\n", 1, InputFormat::text},
        {"\x1f\x8b\x08 and more", 2, InputFormat::gzip},
        {"BZh91AY&SY and more", 10, InputFormat::bzip2},
        {"BZh91AY&SX and more", 10, InputFormat::text},
        {"BZh", 3, InputFormat::text},
        {"", 0, InputFormat::text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const TempFile file(c.input);
        const InputStart start = read_start(file.handle());
        EXPECT_EQ(start.error, 0);
        EXPECT_EQ(start.text(), std::string_view(c.input).substr(0, c.read));
        EXPECT_EQ(start.format, c.format);
        // Read from its start, the text input is all of the file.
        TextInput text(file.handle(), start);
        std::string all;
        char buffer[3];
        for (platform::Transfer got; (got = text.read(buffer, sizeof buffer)).bytes != 0;) all.append(buffer, got.bytes);
        EXPECT_EQ(all, c.input);
    }
}

TEST(FullYearStamp, TheStampOfFourDigitYearsAndNothingElse)
{
    struct Case {
        std::string_view start;
        bool full_year;
    };
    const Case cases[] = {
        {"2012-11-13 06:00:00 CONT", true},
        {"2012-11-13T06:00:00Z CONT", true},
        {"\xEF\xBB\xBF" "2012-11-13 06:00:00", true},
        {"2012-11-13 06:00:0", false},
        {"12-11-13 06:00:00 CONT", false},
        {"2012/11/13 06:00:00", false},
        {" 2012-11-13 06:00:00", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(opens_with_full_year_stamp(c.start), c.full_year);
    }
}

// Bytes in pieces of the sizes given, in turn, then the end or an error.
class PiecesSource final : public ByteSource {
public:
    PiecesSource(std::string bytes, std::vector<std::size_t> pieces, platform::Error error)
        : bytes_(std::move(bytes)), pieces_(std::move(pieces)), error_(error)
    {
    }
    platform::Transfer read(char* buffer, std::size_t size) noexcept override
    {
        ++reads_;
        if (at_ == bytes_.size()) return {0, error_};
        const std::size_t n = std::min({size, pieces_[next_++ % pieces_.size()], bytes_.size() - at_});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return {n, 0};
    }
    std::size_t reads() const noexcept { return reads_; }

private:
    std::string bytes_;
    std::vector<std::size_t> pieces_;
    platform::Error error_;
    std::size_t at_ = 0, next_ = 0, reads_ = 0;
};

// All that `source` gives in reads of up to `size` bytes, and the error
// that ends it (0 at the end); the error again at one more read.
std::pair<std::string, platform::Error> read_all(ByteSource& source, std::size_t size)
{
    std::string all;
    std::vector<char> buffer(size);
    for (;;) {
        const platform::Transfer got = source.read(buffer.data(), size);
        if (got.error != 0 || got.bytes == 0) {
            const platform::Transfer again = source.read(buffer.data(), size);
            EXPECT_EQ(again.bytes, 0u);
            EXPECT_EQ(again.error, got.error);
            return {all, got.error};
        }
        all.append(buffer.data(), got.bytes);
    }
}

TEST(ReadAhead, TheSameBytesThenTheSameErrorOnEitherThread)
{
    std::mt19937 random(7);
    std::string bytes(3 * ReadAhead::kChunkSize * ReadAhead::kChunks + 12345, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    struct Case {
        std::size_t size;  // of the source's bytes
        std::vector<std::size_t> pieces;
        platform::Error error;
        std::size_t read_size;
    };
    const Case cases[] = {
        {bytes.size(), {ReadAhead::kChunkSize}, 0, 1 << 17},
        {bytes.size(), {1, 4095, 70000, 3}, 5, 1 << 17},
        {ReadAhead::kChunkSize, {ReadAhead::kChunkSize}, 0, 1000},  // ends with a chunk
        {ReadAhead::kChunkSize * 2 + 1, {999}, 9, 7},
        {0, {1}, 0, 100},
        {0, {1}, 3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, error " << c.error << ", reads of " << c.read_size);
        const std::string expected = bytes.substr(0, c.size);
        for (const bool own_thread : {false, true}) {
            PiecesSource source(expected, c.pieces, c.error);
            std::pair<std::string, platform::Error> got;
            {
                ReadAhead ahead(source, own_thread);
                EXPECT_EQ(ahead.on_own_thread(), own_thread);
                got = read_all(ahead, c.read_size);
            }
            EXPECT_TRUE(got.first == expected) << "own thread: " << own_thread;
            EXPECT_EQ(got.second, c.error);
        }
    }
}

// A read ahead on the caller's thread goes on on a spare thread once one is
// left, from the next chunk: the same bytes and error, the thread counted
// out of the spare ones while it reads and given back at the end; with
// none spare, it stays on the caller's thread.
TEST(ReadAhead, GoesOnOnASpareThreadOnceOneIsLeft)
{
    std::mt19937 random(11);
    std::string bytes(ReadAhead::kChunkSize * (ReadAhead::kChunks + 3) + 777, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    struct Case {
        int spare_at_start;
        std::size_t spare_after;  // bytes read before one is left (none: never)
        bool on_thread;
    };
    const Case cases[] = {
        {0, std::string::npos, false},
        {1, std::string::npos, true},
        {0, ReadAhead::kChunkSize + 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spare_at_start << " spare, one more after " << c.spare_after);
        for (const platform::Error error : {0, 5}) {
            PiecesSource source(bytes, {1000, 65536, 3}, error);
            std::atomic<int> spare{c.spare_at_start};
            std::string got;
            platform::Error ended = 0;
            {
                ReadAhead ahead(source, false, &spare);
                EXPECT_FALSE(ahead.on_own_thread());
                std::vector<char> buffer(4096);
                for (;;) {
                    if (got.size() >= c.spare_after && spare.load() == 0 && !ahead.on_own_thread()) spare = 1;
                    const platform::Transfer t = ahead.read(buffer.data(), buffer.size());
                    if (t.error != 0 || t.bytes == 0) {
                        ended = t.error;
                        break;
                    }
                    got.append(buffer.data(), t.bytes);
                }
                EXPECT_EQ(ahead.on_own_thread(), c.on_thread);
                EXPECT_EQ(spare.load(), c.on_thread ? 0 : (c.spare_after == std::string::npos ? c.spare_at_start : 1));
            }
            EXPECT_TRUE(got == bytes);
            EXPECT_EQ(ended, error);
            EXPECT_EQ(spare.load(), c.spare_at_start + (c.spare_after == std::string::npos ? 0 : 1));
        }
    }
}

TEST(ReadAhead, ReadsNoFurtherThanItsChunksWhenNotTakenAndStopsWhenDropped)
{
    const std::string bytes(ReadAhead::kChunkSize * (ReadAhead::kChunks + 10), 'x');
    PiecesSource source(bytes, {ReadAhead::kChunkSize}, 0);
    {
        ReadAhead ahead(source, true);
        char byte;
        ASSERT_EQ(ahead.read(&byte, 1).bytes, 1u);
        // Dropped with most of its source unread: the thread stops, after
        // filling at most every chunk.
    }
    EXPECT_LE(source.reads(), ReadAhead::kChunks + 1);
}

// What decompressing `compressed` gives, read as the program reads it: the
// format told from its first bytes, then the rest through the read-ahead.
struct Decompressed {
    std::string text;
    platform::Error error = 0;
    std::string fault;
};

// Without the read-ahead where `own_thread` is empty: the decompressor's
// own reads, which cost less where a test makes thousands.
Decompressed decompress(const std::string& compressed, std::optional<bool> own_thread)
{
    const TempFile file(compressed);
    const InputStart start = read_start(file.handle());
    EXPECT_EQ(start.error, 0);
    const std::unique_ptr<Decompressor> decompressor =
        make_decompressor(start.format, file.handle(), start.text(), "app.log.2");
    if (!decompressor) {
        ADD_FAILURE() << "no decompressor for " << format_name(start.format);
        return {};
    }
    Decompressed got;
    if (own_thread) {
        ReadAhead ahead(*decompressor, *own_thread);
        std::tie(got.text, got.error) = read_all(ahead, LineReader::kDefaultBlockSize);
    } else {
        std::tie(got.text, got.error) = read_all(*decompressor, std::size_t{1} << 16);
    }
    if (got.error == kDataFault) got.fault = decompressor->fault();
    return got;
}

// A log of `lines` lines, some records, some not, long and short.
[[maybe_unused]] std::string make_log(std::size_t lines, unsigned seed)
{
    std::mt19937 random(seed);
    std::string log;
    for (std::size_t i = 0; i < lines; ++i) {
        log += "12-11-1" + std::to_string(random() % 10) + " 0" + std::to_string(random() % 10) + ":00:00 ";
        log += random() % 3 == 0 ? "CONT " : "INFO ";
        log += std::string(random() % 200, static_cast<char>('a' + random() % 26)) + "\n";
    }
    return log;
}

// The bytes and the text of one compressed case, and the fault expected
// (empty: none), which the text comes out whole before.
struct Case {
    std::string name;
    std::string compressed;
    std::string text;
    std::string fault;
    // Only a start of the text comes out before the fault: the library
    // checks a frame's checksum before its last block comes out.
    bool start_only = false;
};

// Each case decompressed on either thread: the same bytes, the same fault.
[[maybe_unused]] void check(const Case& c)
{
    SCOPED_TRACE(c.name);
    for (const bool own_thread : {false, true}) {
        const Decompressed got = decompress(c.compressed, own_thread);
        const std::string expected = c.start_only ? c.text.substr(0, got.text.size()) : c.text;
        EXPECT_TRUE(got.text == expected) << "own thread: " << own_thread << "; " << got.text.size() << " bytes, "
                                        << c.text.size() << " expected";
        if (c.fault.empty()) {
            EXPECT_EQ(got.error, 0) << got.fault;
        } else {
            EXPECT_EQ(got.error, kDataFault);
            EXPECT_NE(got.fault.find(c.fault), std::string::npos) << got.fault;
            EXPECT_EQ(got.fault.rfind("app.log.2: ", 0), 0u) << got.fault;
        }
    }
}

// What a data fault cut short leaves: a start of the whole text, and the
// fault.
[[maybe_unused]] void check_cut(const std::string& name, const std::string& compressed, const std::string& text)
{
    const std::size_t cuts[] = {compressed.size() - 1, compressed.size() - 4, compressed.size() / 2, 20, 11};
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(name + " cut to " + std::to_string(cut) + " bytes");
        const Decompressed got = decompress(compressed.substr(0, cut), cut % 2 == 0);
        EXPECT_EQ(text.compare(0, got.text.size(), got.text), 0) << "not a start of the text";
        EXPECT_LE(got.text.size(), text.size());
        EXPECT_EQ(got.error, kDataFault);
        EXPECT_NE(got.fault.find("cut short"), std::string::npos) << got.fault;
    }
}

#if defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)
using test_support::gzip;
using test_support::gzip_member;
using test_support::GzipHeader;
using test_support::zlib_inflate;

std::string flip(std::string bytes, std::size_t at, unsigned char mask = 0x01)
{
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}
#endif

#if defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)
TEST(GzipInput, MembersToTheEndAndEachFaultAfterTheTextBeforeIt)
{
    const std::string log = make_log(3000, 1), other = make_log(100, 2);
    const std::string member = gzip(log), second = gzip(other, 1);
    // A stored block (level 0) whose length and its complement disagree:
    // corrupt wherever it is read.
    std::string stored = gzip(other, 0);
    const Case cases[] = {
        {"one member", member, log, ""},
        {"two members", member + second, log + other, ""},
        {"an empty member between", member + gzip("") + second, log + other, ""},
        {"zero bytes after the last member", member + std::string(5000, '\0'), log, ""},
        {"a text after the last member", member + other, log, "not gzip data"},
        {"zero bytes, then others", member + std::string(7, '\0') + "x", log, "not gzip data"},
        {"a wrong checksum", flip(member, member.size() - 8), log, "checksum"},
        {"a wrong length", flip(member, member.size() - 4), log, "length"},
        {"the second member's length wrong", member + flip(second, second.size() - 2), log + other, "length"},
        {"a corrupt stored block", member + flip(stored, 12), log, "corrupt"},
        {"no deflate method", flip(member, 2), "", "corrupt"},
    };
    for (const Case& c : cases) check(c);
    check_cut("one member", member, log);
    check_cut("two members", member + second, log + other);
}

TEST(GzipInput, HeaderFieldsOfAnyLengthAndTheHeaderCrcAsGzipReadsThem)
{
    const std::string log = make_log(500, 6), other = make_log(50, 7);
    const std::size_t block = CompressedBytes::kBlockSize;
    const auto name = [](std::size_t size) { return std::string(size, 'n'); };
    GzipHeader all{std::string(65535, '\x1f'), name(block + 1), std::string(3 * block, 'c'), true};
    const std::string with_crc = gzip_member(log, {{}, name(10), {}, true});
    const std::string long_name = gzip_member(log, {{}, name(block), {}, true});
    Case cases[] = {
        {"a header CRC", with_crc, log, ""},
        {"an empty extra field, name and comment", gzip_member(log, {""s, ""s, ""s, true}), log, ""},
        {"every field, each longer than a block", gzip_member(log, all), log, ""},
        {"the header CRC after a name of a block", long_name, log, ""},
        {"a second member with a header CRC", gzip(other) + with_crc, other + log, ""},
        {"a header CRC that does not match", flip(with_crc, 10 + 11), "", "corrupt"},
        {"a reserved flag", flip(with_crc, 3, 0x20), "", "corrupt"},
        {"cut in the name", long_name.substr(0, block + 5), "", "cut short"},
        {"cut before the header CRC", with_crc.substr(0, 21), "", "cut short"},
    };
    for (const Case& c : cases) check(c);
    // Names and comments of the lengths about a block's, each read alone.
    for (const std::size_t size : {block - 11, block - 10, block - 1, block, block + 1, 2 * block + 7}) {
        check({"a name of " + std::to_string(size) + " bytes", gzip_member(log, {{}, name(size), {}, false}), log, ""});
        check({"a comment of " + std::to_string(size) + " bytes, a header CRC",
               gzip_member(log, {{}, {}, name(size), true}), log, ""});
    }
}

TEST(GzipInput, AMemberEndingOneByteBeforeABlocksEnd)
{
    // The first member's name makes it a block long but one byte: the
    // second member's first byte is the last of the first block read (the
    // stream's first two bytes, read to tell its format, are in it too),
    // and its second byte comes with the next read.
    const std::string log = make_log(400, 8);
    std::string other = make_log(3000, 9);
    const std::size_t block = CompressedBytes::kBlockSize;
    const std::string bare = gzip_member(log, {{}, ""s, {}, false});
    ASSERT_LT(bare.size(), block);
    const std::string first = gzip_member(log, {{}, std::string(block - 1 - bare.size(), 'n'), {}, false});
    ASSERT_EQ(first.size(), block - 1);
    // Stored, so that the next read fills a whole block.
    const std::string second = gzip(other, 0);
    ASSERT_GT(second.size(), 2 * block);
    check({"a member a block long but one byte, then another", first + second, log + other, ""});
}

TEST(GzipInput, CutAnywhereEveryByteZlibInflatesBeforeTheCutThenTheFault)
{
    // A member of some 6 KB cut at each of its bytes, alone and after a
    // whole member: the text is zlib's inflate of the bytes before the cut,
    // every byte whose bits are there, then "cut short".
    const std::string log = make_log(1000, 10), other = make_log(1200, 11);
    const std::string member = gzip(log), second = gzip(other);
    ASSERT_GT(member.size(), 5000u);
    struct Stream {
        std::string name;
        std::string before;  // a whole member, or nothing
        std::string cut;     // the member cut
    };
    const Stream streams[] = {{"one member", "", member}, {"the second of two members", gzip(make_log(50, 12)), second}};
    for (const Stream& stream : streams) {
        const std::string text_before = zlib_inflate(stream.before).first;
        std::size_t wrong = 0;
        // From 2 bytes on: one byte of a member is no member, and alone
        // no gzip stream either.
        for (std::size_t cut = 2; cut < stream.cut.size(); ++cut) {
            const std::string bytes = stream.cut.substr(0, cut);
            const auto [text, fault] = zlib_inflate(bytes);
            ASSERT_EQ(fault, "cut") << stream.name << " cut to " << cut << " bytes";
            // Every 64th through the read-ahead, as the program reads it.
            const Decompressed got =
                decompress(stream.before + bytes, cut % 64 == 0 ? std::optional(cut % 128 == 0) : std::nullopt);
            if (got.text == text_before + text && got.error == kDataFault &&
                got.fault == "app.log.2: the gzip data is cut short") {
                continue;
            }
            if (++wrong <= 3) {
                ADD_FAILURE() << stream.name << " cut to " << cut << " bytes: " << got.text.size() << " bytes, "
                              << text_before.size() + text.size() << " from zlib; " << got.fault;
            }
        }
        EXPECT_EQ(wrong, 0u) << stream.name;
    }
}

TEST(GzipInput, NoByteOfAMatchReachingBeforeTheStreamComesOut)
{
    // Each change to the start of a member that makes a match reach
    // before its first byte: the bytes before that match come out, as
    // zlib inflates them, then the fault, never the match's bytes.
    const std::string member = gzip(make_log(3000, 1));
    std::size_t faults = 0;
    for (std::size_t at = 10; at < 600; ++at) {
        for (const int mask : {0x01, 0x11, 0x80, 0x10, 0x04}) {
            const std::string changed = flip(member, at, static_cast<unsigned char>(mask));
            const auto [text, fault] = zlib_inflate(changed);
            if (fault != "invalid distance too far back") continue;
            ++faults;
            SCOPED_TRACE("byte " + std::to_string(at) + " XOR " + std::to_string(mask));
            const Decompressed got = decompress(changed, false);
            EXPECT_EQ(got.error, kDataFault);
            EXPECT_TRUE(got.text == text) << got.text.size() << " bytes, " << text.size() << " expected";
        }
    }
    EXPECT_GE(faults, 50u);
}
#endif

// A decompressor whose every read runs out of memory.
class OutOfMemory final : public Decompressor {
    platform::Transfer decompress(char*, std::size_t, std::size_t&) override { throw std::bad_alloc(); }
};

TEST(Decompressor, RunningOutOfMemoryIsSaidAsTheSystemSaysIt)
{
    OutOfMemory decompressor;
    char buffer[16];
    for (int read = 0; read < 2; ++read) {
        const platform::Transfer got = decompressor.read(buffer, sizeof buffer);
        EXPECT_EQ(got.bytes, 0u);
        EXPECT_EQ(got.error, platform::out_of_memory());
        EXPECT_EQ(platform::error_text(got.error), platform::error_text(platform::out_of_memory()));
    }
}

#if defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)
// `text` as one zstd frame, with a checksum, at `level`, with a window of
// 2^window_log bytes (0: the level's).
std::string zstd(std::string_view text, int level = 3, int window_log = 0)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    if (window_log != 0) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    // Streamed, the end asked for only once the text is in, so that the
    // frame does not know its size, which would shrink the window to it.
    std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(context, &to, &in, ZSTD_e_continue)));
    EXPECT_EQ(ZSTD_compressStream2(context, &to, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(context);
    out.resize(to.pos);
    return out;
}

TEST(ZstdInput, FramesToTheEndAndEachFaultAfterTheTextBeforeIt)
{
    const std::string log = make_log(3000, 3), other = make_log(100, 4);
    const std::string frame = zstd(log), second = zstd(other, 19);
    const std::string skippable = "\x50\x2a\x4d\x18\x03\x00\x00\x00xyz"s;
    // A frame that says its window is 2^24 bytes, past the bound: its
    // header's window byte says 2^(10 + exponent).
    const std::string large_window = zstd(make_log(1, 5), 3, 24);
    const Case cases[] = {
        {"one frame", frame, log, ""},
        {"two frames, a skippable frame between", frame + skippable + second, log + other, ""},
        {"a skippable frame first", skippable + frame, log, ""},
        {"a text after the last frame", frame + other, log, "not zstd data"},
        {"a wrong checksum", flip(frame, frame.size() - 2), log, "checksum", true},
        {"a window past the bound", frame + large_window, log, "zstd -dc --memory=2048MB app.log.2 | contlapse"},
    };
    for (const Case& c : cases) check(c);
    check_cut("one frame", frame, log);
    check_cut("two frames", frame + second, log + other);
}
#endif

}  // namespace
}  // namespace contlapse
