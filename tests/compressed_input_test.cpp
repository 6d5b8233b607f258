// Compressed input: formats told by their first bytes, the read-ahead that
// overlaps decompressing with filtering, and each decompressor the build
// has on valid data, on data cut short, corrupt or followed by other
// bytes, read in pieces of every size and through a pipe that its writer
// keeps open. The compressed data are made here, with zlib, libzstd,
// liblzma, libbz2 and liblz4 where the build has them to make it.
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(CONTLAPSE_TEST_ZSTD)
#include <zstd.h>
#endif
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
        // lzma: no signature, but a header that text does not have.
        {"]", false, std::nullopt},
        {"]", true, InputFormat::text},
        {"] a line", false, InputFormat::text},
        {"]\0\0\x80\0"s + std::string(8, '\xff'), false, InputFormat::lzma},
        {"]\0\0\x80\0"s + std::string(7, '\xff'), false, std::nullopt},
        {"]\0\0\x80\0"s + std::string(7, '\xff'), true, InputFormat::text},
        {"]\0\0\xc0\0"s + std::string(8, '\xff'), false, InputFormat::lzma},  // 12 MiB, 2^23 + 2^22
        {"]\0\0\x81"s, false, InputFormat::text},                              // no such dictionary
        {"]\xff\xff\xff\xff"s + std::string(8, '\xff'), false, InputFormat::lzma},
        {"]\0\0\x80\0\x10\0\0\0\0\0\0\0"s, false, InputFormat::lzma},        // a known size
        {"]\0\0\x80\0\x10\0\0\0\x3f\0\0\0"s, false, InputFormat::lzma},      // just less than 256 GiB
        {"]\0\0\x80\0\x10\0\0\0\x40"s, false, InputFormat::text},
        {"]\0\0\x80\0\xff\xff\0"s, false, std::nullopt},  // a size of 65535 bytes, so far
        {"]\0\0\x80\0\xff\xff\0\0\0\0\xff"s, false, InputFormat::text},
        {"^\0\0\x80\0"s + std::string(8, '\xff'), false, InputFormat::text},
        {"\x04\x22\x4d", false, std::nullopt},
        {"\x04\x22\x4d\x18", false, InputFormat::lz4},
        {"\x04\x22\x4d\x19", false, InputFormat::text},
        {"\x02\x21\x4c\x18", false, InputFormat::lz4_legacy},
        {"\x02\x21", true, InputFormat::text},
        {"\x5a\x2a\x4d\x18", false, InputFormat::zstd},  // lz4's skippable frames are zstd's too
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
        {"]\0\0\x80\0"s + std::string(8, '\xff') + "and more", 13, InputFormat::lzma},
        {"] and more", 3, InputFormat::text},
        {"\x04\x22\x4d\x18 and more", 4, InputFormat::lz4},
        {"\x02\x21\x4c\x18 and more", 4, InputFormat::lz4_legacy},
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
        // And a ring of more chunks, for a source of bursts.
        for (const std::size_t burst : {std::size_t{0}, ReadAhead::kChunkSize * 3 + 1})
        for (const bool own_thread : {false, true}) {
            PiecesSource source(expected, c.pieces, c.error);
            std::pair<std::string, platform::Error> got;
            {
                ReadAhead ahead(source, own_thread, nullptr, burst);
                EXPECT_EQ(ahead.on_own_thread(), own_thread);
                got = read_all(ahead, c.read_size);
            }
            EXPECT_TRUE(got.first == expected) << "own thread: " << own_thread << ", burst " << burst;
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

TEST(ReadAhead, ReadsABurstFurtherAndNoMore)
{
    // A burst of two and a half chunks: three chunks more than the others.
    const std::string bytes(ReadAhead::kChunkSize * (ReadAhead::kChunks + 20), 'x');
    PiecesSource source(bytes, {ReadAhead::kChunkSize}, 0);
    {
        ReadAhead ahead(source, true, nullptr, ReadAhead::kChunkSize * 5 / 2);
        char byte;
        ASSERT_EQ(ahead.read(&byte, 1).bytes, 1u);
    }
    EXPECT_LE(source.reads(), ReadAhead::kChunks + 3 + 1);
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

[[maybe_unused]] std::string flip(std::string bytes, std::size_t at, unsigned char mask = 0x01)
{
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}

#if defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)
using test_support::gzip;
using test_support::gzip_member;
using test_support::GzipHeader;
using test_support::zlib_inflate;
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

// What a decompressor of `compressed` gives read `size` bytes at a time.
[[maybe_unused]] Decompressed decompress_in_reads(const std::string& compressed, std::size_t size)
{
    const TempFile file(compressed);
    const InputStart start = read_start(file.handle());
    const std::unique_ptr<Decompressor> decompressor =
        make_decompressor(start.format, file.handle(), start.text(), "app.log.2");
    if (!decompressor) {
        ADD_FAILURE() << "no decompressor for " << format_name(start.format);
        return {};
    }
    Decompressed got;
    std::tie(got.text, got.error) = read_all(*decompressor, size);
    if (got.error == kDataFault) got.fault = decompressor->fault();
    return got;
}

// Reads of every size from 1 byte to 70, and about a block's, give the
// text whole, and the fault expected after it (none where empty).
[[maybe_unused]] void check_every_read_size(const std::string& name, const std::string& compressed,
                                            const std::string& text, const std::string& fault = "")
{
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= 70; ++size) sizes.push_back(size);
    for (const std::size_t size : {CompressedBytes::kBlockSize - 1, CompressedBytes::kBlockSize,
                                   CompressedBytes::kBlockSize + 1, std::size_t{1} << 20}) {
        sizes.push_back(size);
    }
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(name + ", reads of " + std::to_string(size) + " bytes");
        const Decompressed got = decompress_in_reads(compressed, size);
        EXPECT_TRUE(got.text == text) << got.text.size() << " bytes, " << text.size() << " expected";
        if (fault.empty()) {
            EXPECT_EQ(got.error, 0) << got.fault;
        } else {
            EXPECT_NE(got.fault.find(fault), std::string::npos) << got.fault;
        }
    }
}

// A followed input: a pipe sent `first` (a stream or frame whole, then
// maybe the start of the next), its writer still there. The decompressor
// hands out `first_text` (the text of the whole streams in `first`) before
// it waits for more; then `rest` comes and the pipe ends, and all of
// `text` has come out. Were the bytes held back, the reads would wait:
// past a bound that only a fault reaches, the pipe is ended without
// `rest`, and the test fails rather than hangs.
[[maybe_unused]] void check_followed(const std::string& name, const std::string& first, const std::string& rest,
                                     const std::string& first_text, const std::string& text)
{
    SCOPED_TRACE(name + ", through a pipe");
    test_support::Pipe pipe;
    ASSERT_LT(first.size(), std::size_t{60000});  // what a pipe holds without a reader
    ASSERT_EQ(platform::write(pipe.writing(), first.data(), first.size()).bytes, first.size());
    std::mutex mutex;
    std::condition_variable told;
    bool handed_out = false, ended_without_rest = false;
    std::thread bound([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!told.wait_for(lock, std::chrono::seconds(120), [&] { return handed_out; })) {
            ended_without_rest = true;
            pipe.close_writing();
        }
    });
    const InputStart start = read_start(pipe.reading());
    std::unique_ptr<Decompressor> decompressor =
        make_decompressor(start.format, pipe.reading(), start.text(), "app.log.2");
    ASSERT_TRUE(decompressor) << format_name(start.format);
    std::string got;
    std::vector<char> buffer(std::size_t{1} << 16);
    while (got.size() < first_text.size()) {
        const platform::Transfer t = decompressor->read(buffer.data(), buffer.size());
        if (t.error != 0 || t.bytes == 0) break;
        got.append(buffer.data(), t.bytes);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        handed_out = true;
    }
    told.notify_one();
    bound.join();
    EXPECT_FALSE(ended_without_rest) << "the text of the whole streams was held back for more input";
    EXPECT_TRUE(got.substr(0, first_text.size()) == first_text) << got.size() << " bytes";
    if (ended_without_rest) return;
    ASSERT_EQ(platform::write(pipe.writing(), rest.data(), rest.size()).bytes, rest.size());
    pipe.close_writing();
    const auto [after, error] = read_all(*decompressor, 1000);
    EXPECT_EQ(error, 0) << decompressor->fault();
    EXPECT_TRUE(got + after == text) << (got + after).size() << " bytes, " << text.size() << " expected";
}

#if defined(CONTLAPSE_TEST_XZ) && !defined(CONTLAPSE_NO_XZ)
// `text` as one xz stream at `preset` with `check`.
std::string xz(std::string_view text, std::uint32_t preset = 6, lzma_check check = LZMA_CHECK_CRC64)
{
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t size = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(preset, check, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
              LZMA_OK);
    out.resize(size);
    return out;
}

// `text` in the legacy lzma format at `preset`: the uncompressed size
// unknown, an end marker.
std::string lzma_alone(std::string_view text, std::uint32_t preset = 6)
{
    lzma_options_lzma options;
    EXPECT_FALSE(lzma_lzma_preset(&options, preset));
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    std::string out(text.size() + text.size() / 2 + 4096, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(text.data());
    stream.avail_in = text.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

// The offset just past the block's check in a stream of one block: before
// its index, whose size the stream's footer gives.
std::size_t xz_check_end(const std::string& stream)
{
    const auto byte = [&](std::size_t at) { return std::size_t{static_cast<unsigned char>(stream[at])}; };
    const std::size_t footer = stream.size() - 12;
    const std::size_t backward =
        byte(footer + 4) | byte(footer + 5) << 8 | byte(footer + 6) << 16 | byte(footer + 7) << 24;
    return footer - (backward + 1) * 4;
}

TEST(XzInput, StreamsToTheEndAndEachFaultAfterTheTextBeforeIt)
{
    const std::string log = make_log(3000, 21), other = make_log(100, 22);
    const std::string stream = xz(log), second = xz(other, 0, LZMA_CHECK_SHA256), empty = xz("", 1, LZMA_CHECK_NONE);
    const std::string zeros(8, '\0');
    const Case cases[] = {
        {"one stream", stream, log, ""},
        {"three streams and padding between", stream + zeros + empty + second + "\0\0\0\0"s, log + other, ""},
        {"a text after the last stream", stream + other, log, "bytes after the last xz stream are not xz data"},
        {"a stream after a text", stream + "x" + second, log, "bytes after the last xz stream are not xz data"},
        {"padding of 3 bytes after the last stream", stream + "\0\0\0"s, log, "not a multiple of four bytes"},
        {"padding of 5 bytes between streams", stream + std::string(5, '\0') + second, log,
         "not a multiple of four bytes"},
        {"a wrong check", flip(stream, xz_check_end(stream) - 3), log, "do not match its checksum"},
        {"the second stream's check wrong", stream + flip(second, xz_check_end(second) - 1), log + other,
         "do not match its checksum"},
        {"an unknown stream flag", flip(stream, 7, 0x10), "", "corrupt"},
    };
    for (const Case& c : cases) check(c);
    check_cut("one stream", stream, log);
    check_cut("two streams", stream + second, log + other);
    check_every_read_size("two streams", xz(make_log(40, 23)) + zeros + xz(make_log(30, 24)),
                          make_log(40, 23) + make_log(30, 24));
    const std::string small = make_log(300, 28), small_stream = xz(small);
    check_followed("two streams", small_stream + second.substr(0, second.size() / 2),
                   second.substr(second.size() / 2), small, small + other);
    // Padding cut in two by the wait: the next stream's opening is waited
    // for after the stream's text is out.
    check_followed("a stream, then padding", small_stream + "\0\0"s, "\0\0"s + second, small, small + other);
}

TEST(LzmaInput, OneStreamAndEachFault)
{
    const std::string log = make_log(3000, 25), other = make_log(100, 26);
    const std::string stream = lzma_alone(log);
    // A dictionary of 128 MiB, past the bound: the header's bytes 1 to 4.
    std::string large = lzma_alone(other, 0);
    large.replace(1, 4, "\0\0\0\x08"s);
    const Case cases[] = {
        {"one stream", stream, log, ""},
        {"a text after it", stream + other, log, "bytes after the lzma stream are not lzma data"},
        {"another stream after it", stream + lzma_alone(other), log, "bytes after the lzma stream"},
        {"a dictionary past the bound", large, "",
         "app.log.2: an lzma stream wants more than 65 MiB of memory, more than contlapse takes; "
         "read it through xz -dc app.log.2 | contlapse - ..."},
    };
    for (const Case& c : cases) check(c);
    // Its header is 13 bytes long, and is what tells the format.
    for (const std::size_t cut : {stream.size() - 1, stream.size() - 5, stream.size() / 2, std::size_t{14}}) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        const Decompressed got = decompress(stream.substr(0, cut), cut % 2 == 0);
        EXPECT_EQ(log.compare(0, got.text.size(), got.text), 0) << "not a start of the text";
        EXPECT_EQ(got.fault, "app.log.2: the lzma data is cut short");
    }
    check_every_read_size("one stream", lzma_alone(make_log(60, 27)), make_log(60, 27));
    // The bytes of a preset of every level: each header's dictionary size
    // is one input_format() knows.
    for (std::uint32_t preset = 0; preset <= 9; ++preset) {
        const std::string small = lzma_alone("12-11-13 06:00:00 CONT\n", preset);
        EXPECT_EQ(input_format(small.substr(0, kFormatBytes), false), InputFormat::lzma) << preset;
    }
}
#endif

#if defined(CONTLAPSE_TEST_BZIP2) && !defined(CONTLAPSE_NO_BZIP2)
// `text` as one bzip2 stream of blocks of `level` * 100 kB.
std::string bzip2(std::string_view text, int level = 9)
{
    std::string out(text.size() + text.size() / 100 + 700, '\0');
    auto size = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size()), level, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

TEST(Bzip2Input, StreamsToTheEndAndEachFaultAfterTheTextBeforeIt)
{
    const std::string log = make_log(3000, 31), other = make_log(100, 32);
    const std::string stream = bzip2(log), second = bzip2(other, 1);
    const Case cases[] = {
        {"one stream", stream, log, ""},
        {"three streams, an empty one between", stream + bzip2("") + second, log + other, ""},
        {"a text after the last stream", stream + other, log, "bytes after the last bzip2 stream are not bzip2 data"},
        {"zero bytes after the last stream", stream + std::string(4, '\0'), log, "bytes after the last bzip2 stream"},
        {"a wrong block checksum", flip(stream, 11), log, "do not match its checksum"},
        {"a wrong stream checksum", flip(stream, stream.size() - 2), log, "do not match its checksum"},
        {"the second stream's block checksum wrong", stream + flip(second, 12), log + other, "checksum"},
        {"a block size digit that is none", stream + "BZh0" + second, log, "bytes after the last bzip2 stream"},
    };
    for (const Case& c : cases) check(c);
    check_cut("one stream", stream, log);
    check_cut("two streams", stream + second, log + other);
    check_every_read_size("two streams", bzip2(make_log(40, 34)) + bzip2(make_log(30, 35), 1),
                          make_log(40, 34) + make_log(30, 35));
    const std::string small = make_log(300, 36);
    check_followed("two streams", bzip2(small) + second.substr(0, 20), second.substr(20), small, small + other);
}
#endif

#if defined(CONTLAPSE_TEST_LZ4) && !defined(CONTLAPSE_NO_LZ4)
// `text` as one lz4 frame of blocks of 64 KiB, with the frame's checksum;
// `block_checksums` and `content_size` add theirs, `linked` links the
// blocks.
std::string lz4(std::string_view text, bool block_checksums = false, bool content_size = false, bool linked = false,
                int level = 0)
{
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.blockSizeID = LZ4F_max64KB;
    preferences.frameInfo.blockMode = linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    preferences.frameInfo.blockChecksumFlag = block_checksums ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
    preferences.frameInfo.contentSize = content_size ? text.size() : 0;
    preferences.compressionLevel = level;
    std::string out(LZ4F_compressFrameBound(text.size(), &preferences), '\0');
    const std::size_t size = LZ4F_compressFrame(out.data(), out.size(), text.data(), text.size(), &preferences);
    EXPECT_FALSE(LZ4F_isError(size));
    out.resize(size);
    return out;
}

TEST(Lz4Input, FramesToTheEndAndEachFaultAfterTheTextBeforeIt)
{
    const std::string log = make_log(3000, 41), other = make_log(100, 42);
    const std::string frame = lz4(log), second = lz4(other, true, true, true, 9);
    const std::string skippable = "\x5a\x2a\x4d\x18\x03\x00\x00\x00xyz"s;
    // The second block's header (after the frame's 7 bytes and the first
    // block's) made to say a block past 64 KiB: the first block's text
    // comes out whole, then the fault, though liblz4 counts no byte of a
    // call that fails.
    ASSERT_GT(log.size(), std::size_t{3} << 16);
    std::string bad_header = frame;
    const auto byte = [&frame](std::size_t at) { return std::size_t{static_cast<unsigned char>(frame[at])}; };
    const std::size_t first_block = 7 + 4 + (byte(7) | byte(8) << 8 | byte(9) << 16 | (byte(10) & 0x7f) << 24);
    bad_header[first_block + 2] = '\x7f';
    const Case cases[] = {
        {"one frame", frame, log, ""},
        {"three frames, a skippable one and an empty one between", frame + skippable + lz4("") + second,
         log + other, ""},
        {"a text after the last frame", frame + other, log, "bytes after the last lz4 frame are not lz4 data"},
        {"three bytes after the last frame", frame + "abc", log, "bytes after the last lz4 frame"},
        {"a legacy frame after the last frame", frame + "\x02\x21\x4c\x18"s + "1234", log,
         "bytes after the last lz4 frame"},
        {"a wrong frame checksum", flip(frame, frame.size() - 2), log, "an lz4 frame's data do not match its checksum"},
        {"a wrong block checksum in the second frame", frame + flip(second, second.size() - 12), log,
         "an lz4 block's data do not match its checksum"},
        {"a block size past the frame's", bad_header, log.substr(0, std::size_t{1} << 16), "corrupt"},
        {"a header that does not match its checksum", lz4(log, false, true).replace(6, 1, "\x01"), "", "corrupt"},
    };
    for (const Case& c : cases) check(c);
    check_cut("one frame", frame, log);
    check_cut("two frames", frame + second, log + other);
    check_every_read_size("two frames, linked blocks", lz4(make_log(600, 43), true, false, true) + lz4(make_log(30, 44)),
                          make_log(600, 43) + make_log(30, 44));
    const std::string small = make_log(300, 45);
    check_followed("two frames", lz4(small) + second.substr(0, 30), second.substr(30), small, small + other);
}
#endif

}  // namespace
}  // namespace contlapse
