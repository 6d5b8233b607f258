// lz4 frames decompressed by liblz4's frame API. Frames one after another,
// and the skippable frames among them, are read to the end, as `lz4 -dc`
// reads them; each block's checksum and each frame's, where it has them,
// are checked, as is the size a frame gives for its content. Bytes after
// the last frame that are no frame are a fault, as they are to lz4.
#define LZ4F_STATIC_LINKING_ONLY  // LZ4F_getErrorCode
#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <new>
#include <string>

#include "decompressor.h"

namespace contlapse {

namespace {

// How a frame opens (little-endian): an lz4 frame, or a skippable one of
// any of its sixteen numbers.
constexpr std::uint32_t kFrameMagic = 0x184d2204;
constexpr std::uint32_t kSkippableMagic = 0x184d2a50;
// The shortest header of a frame, and a block's header.
constexpr std::size_t kFrameHeader = 7;
constexpr std::size_t kBlockHeader = 4;

class Lz4 final : public Decompressor {
public:
    Lz4(platform::Handle in, std::string_view first, std::string_view name) : input_(in, first), name_(name)
    {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) throw std::bad_alloc();
    }
    ~Lz4() override { LZ4F_freeDecompressionContext(context_); }
    Lz4(const Lz4&) = delete;
    Lz4& operator=(const Lz4&) = delete;

private:
    platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) override
    {
        std::size_t at = 0;
        const platform::Transfer got = decompress_into(buffer, size, at);
        produced = at;
        return got;
    }

    platform::Transfer decompress_into(char* out, std::size_t size, std::size_t& at)
    {
        while (at != size) {
            if (frame_done_) {
                // On a pipe what was made goes out before the wait for
                // what follows the frame.
                if (at != 0 && input_.hand_out_first(true)) return {0, 0};
                if (const std::optional<platform::Transfer> ends = after_frame()) return *ends;
                frame_done_ = false;
            }
            if (input_.size() == 0) {
                if (at != 0 && input_.hand_out_first(false)) return {0, 0};
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
            }
            // A call that fails counts none of the bytes it made: each call
            // is given one block, or one header, or a frame's checksum, as
            // the library's hint says (less the next block's header that
            // the hint takes in), so that a fault found in a block's header,
            // a frame's size or checksum comes in a call that made nothing,
            // after the good blocks before it are counted out.
            std::size_t in_size = std::min(input_.size(), wanted_ > kBlockHeader ? wanted_ - kBlockHeader : wanted_);
            std::size_t out_size = size - at;
            const std::size_t hint = LZ4F_decompress(context_, out + at, &out_size, input_.data(), &in_size, nullptr);
            input_.take(in_size);
            at += out_size;
            if (LZ4F_isError(hint)) return fault(hint);
            // The library resets itself for the next frame once one ends.
            frame_done_ = hint == 0;
            wanted_ = frame_done_ ? kFrameHeader : hint;
            if (!frame_done_ && input_.at_end() && out_size == 0) {
                // The input is at its end, and what the library holds is
                // out: the frame has not ended.
                return fail(name_ + ": the lz4 data is cut short");
            }
        }
        return {0, 0};
    }

    // After a frame: the end, another frame, or what ends the reading
    // (nothing where another frame follows).
    std::optional<platform::Transfer> after_frame()
    {
        if (!input_.want(4)) return platform::Transfer{0, input_.error()};
        if (input_.at_end()) return platform::Transfer{0, 0};
        if (input_.size() >= 4) {
            const unsigned char* const p = input_.data();
            const std::uint32_t magic = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                        std::uint32_t{p[3]} << 24;
            if (magic == kFrameMagic || (magic & 0xfffffff0) == kSkippableMagic) return std::nullopt;
        }
        // Maybe a log written after the compressed one, whose records would
        // be lost without a word.
        return fail(name_ + ": bytes after the last lz4 frame are not lz4 data; they were not read");
    }

    platform::Transfer fault(std::size_t code)
    {
        switch (LZ4F_getErrorCode(code)) {
        case LZ4F_ERROR_blockChecksum_invalid:
            return fail(name_ + ": an lz4 block's data do not match its checksum");
        case LZ4F_ERROR_contentChecksum_invalid:
            return fail(name_ + ": an lz4 frame's data do not match its checksum");
        case LZ4F_ERROR_frameSize_wrong:
            return fail(name_ + ": an lz4 frame's data do not match its content size");
        case LZ4F_ERROR_allocation_failed:
            throw std::bad_alloc();
        default:
            return fail(name_ + ": the lz4 data is corrupt (" + LZ4F_getErrorName(code) + ")");
        }
    }

    CompressedBytes* compressed() noexcept override { return &input_; }

    // A block of the largest size a frame may give: 4 MiB, lz4's default.
    std::size_t burst() const noexcept override { return std::size_t{4} << 20; }

    CompressedBytes input_;
    std::string name_;
    LZ4F_dctx* context_ = nullptr;
    std::size_t wanted_ = kFrameHeader;  // the bytes the library wants next
    bool frame_done_ = false;  // the frame begun is decoded and out
};

}  // namespace

std::unique_ptr<Decompressor> make_lz4_decompressor(platform::Handle in, std::string_view first,
                                                    std::string_view name)
{
    return std::make_unique<Lz4>(in, first, name);
}

std::string lz4_library()
{
    return std::string("liblz4 ") + LZ4_versionString();
}

}  // namespace contlapse
