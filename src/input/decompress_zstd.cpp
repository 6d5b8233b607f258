// zstd streams decompressed by libzstd. Frames one after another, and the
// skippable frames among them, are read to the end; each frame's checksum,
// where it has one, is checked.
#include <zstd.h>
#include <zstd_errors.h>

#include <new>
#include <string>

#include "decompressor.h"

namespace contlapse {

namespace {

class Zstd final : public Decompressor {
public:
    Zstd(platform::Handle in, std::string_view first, std::string_view name)
        : input_(in, first), name_(name), stream_(ZSTD_createDStream())
    {
        if (stream_ == nullptr) throw std::bad_alloc();
        ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, static_cast<int>(kZstdWindowLog));
    }
    ~Zstd() override { ZSTD_freeDStream(stream_); }
    Zstd(const Zstd&) = delete;
    Zstd& operator=(const Zstd&) = delete;

private:
    platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) override
    {
        ZSTD_outBuffer out{buffer, size, 0};
        const platform::Transfer got = decompress_into(out);
        produced = out.pos;
        return got;
    }

    platform::Transfer decompress_into(ZSTD_outBuffer& out)
    {
        const std::size_t start = out.pos;
        while (out.pos != out.size) {
            if (input_.size() == 0) {
                // On a pipe what was made goes out before a read that
                // would wait (the stream holds no more: it had room).
                if (out.pos != start && input_.hand_out_first(false)) return {0, 0};
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
                if (input_.at_end()) {
                    if (frame_done_) return {0, 0};
                    // What a frame holds may still be coming out of the
                    // stream's buffer, with no more input needed.
                    const std::size_t before = out.pos;
                    ZSTD_inBuffer none{nullptr, 0, 0};
                    const std::size_t hint = ZSTD_decompressStream(stream_, &out, &none);
                    if (ZSTD_isError(hint)) return fault(hint);
                    frame_done_ = hint == 0;
                    if (frame_done_ || out.pos != before) continue;
                    return fail(name_ + ": the zstd data is cut short");
                }
            }
            ZSTD_inBuffer in{input_.data(), input_.size(), 0};
            const std::size_t hint = ZSTD_decompressStream(stream_, &out, &in);
            input_.take(in.pos);
            if (ZSTD_isError(hint)) return fault(hint);
            frame_done_ = hint == 0;
        }
        return {0, 0};
    }

    platform::Transfer fault(std::size_t code)
    {
        switch (ZSTD_getErrorCode(code)) {
        case ZSTD_error_frameParameter_windowTooLarge:
            return fail(name_ + ": a zstd frame wants a window larger than " +
                        std::to_string((std::size_t{1} << kZstdWindowLog) >> 20) +
                        " MiB, more memory than contlapse takes; read it through zstd -dc --memory=2048MB " + name_ +
                        " | contlapse - ...");
        case ZSTD_error_checksum_wrong:
            return fail(name_ + ": a zstd frame's data do not match its checksum");
        case ZSTD_error_prefix_unknown:
            if (frame_done_) return fail(name_ + ": bytes after the last zstd frame are not zstd data; they were not read");
            [[fallthrough]];
        default:
            return fail(name_ + ": the zstd data is corrupt (" + ZSTD_getErrorName(code) + ")");
        }
    }

    CompressedBytes* compressed() noexcept override { return &input_; }

    CompressedBytes input_;
    std::string name_;
    ZSTD_DStream* stream_;
    bool frame_done_ = false;  // the last frame begun is decoded and out
};

}  // namespace

std::unique_ptr<Decompressor> make_zstd_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name)
{
    return std::make_unique<Zstd>(in, first, name);
}

std::string zstd_library()
{
    return std::string("libzstd ") + ZSTD_versionString();
}

}  // namespace contlapse
