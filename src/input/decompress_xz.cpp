// xz streams, and the legacy lzma format, decompressed by liblzma. Streams
// one after another, with the zero bytes of padding that may come between
// and after them (in fours), are read to the end, as `xz -dc` reads them;
// each block's checksum is checked. A legacy lzma file holds one stream.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "decompressor.h"

namespace contlapse {

namespace {

// How an xz stream opens.
constexpr unsigned char kXzMagic[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};

class Xz final : public Decompressor {
public:
    Xz(platform::Handle in, std::string_view first, std::string_view name, bool legacy)
        : input_(in, first), name_(name), legacy_(legacy), what_(legacy ? "lzma" : "xz")
    {
        start_stream();
    }
    ~Xz() override { lzma_end(&stream_); }
    Xz(const Xz&) = delete;
    Xz& operator=(const Xz&) = delete;

private:
    void start_stream()
    {
        lzma_end(&stream_);
        stream_ = LZMA_STREAM_INIT;
        const lzma_ret ret = legacy_ ? lzma_alone_decoder(&stream_, kXzMemoryLimit)
                                     : lzma_stream_decoder(&stream_, kXzMemoryLimit, 0);
        if (ret != LZMA_OK) throw std::bad_alloc();
        stream_done_ = false;
    }

    platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) override
    {
        std::size_t at = 0;
        const platform::Transfer got = decompress_into(reinterpret_cast<unsigned char*>(buffer), size, at);
        produced = at;
        return got;
    }

    platform::Transfer decompress_into(unsigned char* out, std::size_t size, std::size_t& at)
    {
        while (at != size) {
            if (stream_done_) {
                // On a pipe what was made goes out before the wait for
                // what follows the stream.
                if (at != 0 && input_.hand_out_first(true)) return {0, 0};
                if (const std::optional<platform::Transfer> ends = after_stream()) return *ends;
                start_stream();
            }
            if (input_.size() == 0) {
                if (at != 0 && input_.hand_out_first(false)) return {0, 0};
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
            }
            // At the input's end the decoder is told so: what it holds may
            // still come out, and then the stream is whole or cut short.
            const lzma_action action = input_.at_end() ? LZMA_FINISH : LZMA_RUN;
            stream_.next_in = input_.data();
            stream_.avail_in = input_.size();
            stream_.next_out = out + at;
            stream_.avail_out = size - at;
            const lzma_ret ret = lzma_code(&stream_, action);
            input_.take(input_.size() - stream_.avail_in);
            at = size - stream_.avail_out;
            if (ret == LZMA_STREAM_END) {
                stream_done_ = true;
            } else if (ret != LZMA_OK) {
                return fault(ret);
            }
        }
        return {0, 0};
    }

    // After a stream: the end, another stream, or what ends the reading
    // (nothing where another stream follows). Zero bytes between streams
    // and after the last are padding, a multiple of four bytes long.
    std::optional<platform::Transfer> after_stream()
    {
        std::uint64_t padding = 0;
        for (;;) {
            if (!input_.want(sizeof kXzMagic)) return platform::Transfer{0, input_.error()};
            if (input_.at_end()) {
                if (padding % 4 == 0) return platform::Transfer{0, 0};
                return fail(name_ + ": the xz data is corrupt (padding after a stream not a multiple of four bytes)");
            }
            if (legacy_) break;
            const unsigned char* const data = input_.data();
            const auto zeros = static_cast<std::size_t>(
                std::find_if(data, data + input_.size(), [](unsigned char byte) { return byte != 0; }) - data);
            if (zeros == 0) break;
            padding += zeros;
            input_.take(zeros);
        }
        if (!legacy_ && input_.size() >= sizeof kXzMagic &&
            std::memcmp(input_.data(), kXzMagic, sizeof kXzMagic) == 0) {
            if (padding % 4 == 0) return std::nullopt;
            return fail(name_ + ": the xz data is corrupt (padding between streams not a multiple of four bytes)");
        }
        // Maybe a log written after the compressed one, whose records would
        // be lost without a word.
        return fail(name_ + (legacy_ ? ": bytes after the lzma stream are not lzma data; they were not read"
                                     : ": bytes after the last xz stream are not xz data; they were not read"));
    }

    platform::Transfer fault(lzma_ret ret)
    {
        switch (ret) {
        case LZMA_MEMLIMIT_ERROR:
            return fail(name_ + ": " + (legacy_ ? "an lzma" : "an xz") + " stream wants more than " +
                        std::to_string(kXzMemoryLimit >> 20) +
                        " MiB of memory, more than contlapse takes; read it through xz -dc " + name_ +
                        " | contlapse - ...");
        case LZMA_BUF_ERROR:
            // No progress with the input at its end.
            return fail(name_ + ": the " + what_ + " data is cut short");
        case LZMA_DATA_ERROR:
            // liblzma says the same of a block whose data do not match
            // its checksum as of data it cannot decode.
            return fail(name_ + ": the " + what_ + " data is corrupt (or a block's data do not match its checksum)");
        case LZMA_FORMAT_ERROR:
            return fail(name_ + ": the " + what_ + " data is corrupt (not a stream's header)");
        case LZMA_OPTIONS_ERROR:
            return fail(name_ + ": the " + what_ + " data is corrupt (options liblzma does not know)");
        case LZMA_MEM_ERROR:
            throw std::bad_alloc();
        default:
            return fail(name_ + ": the " + what_ + " data is corrupt (liblzma's error " +
                        std::to_string(static_cast<int>(ret)) + ")");
        }
    }

    CompressedBytes* compressed() noexcept override { return &input_; }

    CompressedBytes input_;
    std::string name_;
    bool legacy_;
    std::string what_;  // "xz" or "lzma", for the messages
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool stream_done_ = false;  // the stream begun is decoded and out
};

}  // namespace

std::unique_ptr<Decompressor> make_xz_decompressor(platform::Handle in, std::string_view first,
                                                   std::string_view name)
{
    return std::make_unique<Xz>(in, first, name, false);
}

std::unique_ptr<Decompressor> make_lzma_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name)
{
    return std::make_unique<Xz>(in, first, name, true);
}

std::string xz_library()
{
    return std::string("liblzma ") + lzma_version_string();
}

}  // namespace contlapse
