// Compressed input read as the text it holds: a gzip, zstd, xz, lzma,
// bzip2 or lz4 stream from a handle, decompressed as it is read. Several
// gzip members, zstd or lz4 frames, xz or bzip2 streams one after another
// (`cat a.gz b.gz`) are read to their end, as `gzip -dc` reads them. Which library does it is the build's choice
// (decompressor_*.cpp); a build without a format's library has no
// decompressor for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input_format.h"
#include "line_reader.h"
#include "platform.h"

namespace contlapse {

// The error of a read that found the compressed data at fault, rather
// than the system failing a read: Decompressor::fault() says what it
// found. No system's error number is negative.
inline constexpr platform::Error kDataFault = -1;

// The error of a read that would have waited for input once its waits
// were stopped (stop_waiting()): the reading is over, and no one reads it.
inline constexpr platform::Error kStopped = -2;

// The compressed bytes of an input: those read to tell its format first,
// then the handle's, a block at a time.
class CompressedBytes {
public:
    // `first` is copied; `in` stays owned by the caller.
    CompressedBytes(platform::Handle in, std::string_view first);
    ~CompressedBytes();
    CompressedBytes(const CompressedBytes&) = delete;
    CompressedBytes& operator=(const CompressedBytes&) = delete;

    // The bytes read and not yet taken.
    unsigned char* data() noexcept { return buffer_.get() + begin_; }
    std::size_t size() const noexcept { return end_ - begin_; }
    void take(std::size_t n) noexcept { begin_ += n; }
    bool at_end() const noexcept { return at_eof_ && begin_ == end_; }
    // How many bytes were taken since the input's first byte (`first`'s
    // among them): where data() begins in the input.
    std::uint64_t taken_in_all() const noexcept { return arrived_ - size(); }

    // At least `n` bytes (at most a block) unless the input ends first:
    // reads more, moving what is left to the front. False, with error(),
    // when a read fails.
    bool want(std::size_t n);
    platform::Error error() const noexcept { return error_; }

    // For a decompressor that has made bytes: whether to hand them out
    // before it reads on, so that they go out before a wait. On input that
    // comes as it is written (a pipe), at a member's end (`member_ended`:
    // the next member's header may be long in coming), or where the bytes
    // at hand are all taken, the input is not at its end and has nothing
    // ready. Never for a regular file, and with no call to the system for
    // one: its reads do not wait.
    bool hand_out_first(bool member_ended) const noexcept
    {
        return follows_ && (member_ended || (size() == 0 && !at_eof_ && !platform::input_ready(in_)));
    }

    // From now on each read of a followed input waits for its bytes in
    // platform::wait_for_input(), which stop_waiting() ends from another
    // thread: want() then fails with kStopped. Nothing for a regular file,
    // or where no wake can be had (the reads wait as before).
    void make_stoppable() noexcept;
    void stop_waiting() noexcept
    {
        if (wake_) platform::wake(*wake_);
    }

    // After a gzip member: what follows. Another member where the next two
    // bytes are `first` and `second`; the end where no byte or only zero
    // bytes follow (padding, which gzip ignores too: all read here);
    // other_bytes where anything else does.
    enum class Next { member, end, other_bytes, read_error };
    Next next_member(unsigned char first, unsigned char second);

    static constexpr std::size_t kBlockSize = std::size_t{1} << 17;

private:
    platform::Handle in_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t begin_ = 0;  // begin_ <= end_ <= kBlockSize
    std::size_t end_ = 0;
    bool at_eof_ = false;
    bool follows_;
    platform::Error error_ = 0;
    std::uint64_t arrived_ = 0;  // the bytes put into buffer_, `first`'s among them
    std::optional<platform::Wake> wake_;  // set before the reading thread starts
};

class Decompressor : public ByteSource {
public:
    virtual ~Decompressor() = default;

    // The next decompressed bytes. Every byte decompressed before a fault
    // or a failed read is handed out before it: the first read after them
    // returns the failure (kDataFault for a fault in the data), as do all
    // later ones.
    platform::Transfer read(char* buffer, std::size_t size) noexcept final;

    // On a followed input a read hands out what it made before it would
    // wait for more compressed bytes, and never reads past a gzip member's
    // end once it made some: fewer bytes than asked for, so that what was
    // made goes out before the wait. On a regular file every read fills
    // its buffer but at the end or a failure. Whether the next read waits
    // is not told (would_wait()): compressed bytes ready may make nothing.
    void make_stoppable() noexcept final;
    void stop_waiting() noexcept final;

    // What the data were found to hold, in words for a message after the
    // input's name, once a read returned kDataFault.
    const std::string& fault() const noexcept { return fault_; }

    // The most bytes one step of decompressing makes before any of them
    // comes out (an lz4 block, decoded whole), for a read-ahead to hold
    // beside its chunks; 0 where the bytes come out as they are decoded.
    virtual std::size_t burst() const noexcept { return 0; }

protected:
    // Decompresses into `buffer` until it is full, the data end, or a
    // failure; `produced` counts the bytes written. {0, 0} but for a
    // failure: a read's error, or fail()'s.
    virtual platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) = 0;

    // The compressed bytes the decompressor reads, or null where it reads
    // none.
    virtual CompressedBytes* compressed() noexcept { return nullptr; }

    // After a gzip member of the input `name`, what ends the reading: the
    // end, bytes that are no member, a failed read; nothing where another
    // member follows.
    std::optional<platform::Transfer> after_member(CompressedBytes& input, const std::string& name);

    // The failure of data found at fault, said by `fault`.
    platform::Transfer fail(std::string fault)
    {
        fault_ = std::move(fault);
        return {0, kDataFault};
    }

private:
    std::string fault_;
    platform::Error failure_ = 0;  // once a read failed
};

// A decompressor for `format` (gzip, zstd, xz, lzma, bzip2 or lz4) reading `in`, whose first
// bytes `first` were read already; `name` names the input in the words of
// a fault. Null where the build reads no such data.
std::unique_ptr<Decompressor> make_decompressor(InputFormat format, platform::Handle in, std::string_view first,
                                                std::string_view name);

// The library that reads `format` in this build and its version
// ("zlib 1.2.13"), or empty where none does.
std::string decompressor_library(InputFormat format);

// The largest window a zstd frame may ask for: 8 MiB, what zstd's levels up
// to 19 use. Memory stays flat; a frame that wants more (--ultra, --long)
// is refused with the command that reads it.
inline constexpr unsigned kZstdWindowLog = 23;

// The most memory an xz or lzma stream may ask for: 65 MiB, what `xz -9e`
// needs to read its streams back (a dictionary of 64 MiB). A stream that
// wants more is refused with the command that reads it.
inline constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{65} << 20;

// Each format's decompressor and library, from the unit the build picks
// for it (decompress_none.cpp where it has no library for the format).
std::unique_ptr<Decompressor> make_gzip_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name);
std::unique_ptr<Decompressor> make_zstd_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name);
std::unique_ptr<Decompressor> make_xz_decompressor(platform::Handle in, std::string_view first,
                                                   std::string_view name);
std::unique_ptr<Decompressor> make_lzma_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name);
std::unique_ptr<Decompressor> make_bzip2_decompressor(platform::Handle in, std::string_view first,
                                                      std::string_view name);
std::unique_ptr<Decompressor> make_lz4_decompressor(platform::Handle in, std::string_view first,
                                                    std::string_view name);
std::string gzip_library();
std::string zstd_library();
std::string xz_library();  // xz and lzma alike
std::string bzip2_library();
std::string lz4_library();

}  // namespace contlapse
