// gzip streams inflated by zlib: for the builds without ISA-L (the static
// programs, i686, Windows). Members one after another are read to the end,
// each checked against its trailer (CRC-32 and length), as zlib does.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <string>

#include "decompressor.h"

namespace contlapse {

namespace {

class GzipZlib final : public Decompressor {
public:
    GzipZlib(platform::Handle in, std::string_view first, std::string_view name) : input_(in, first), name_(name)
    {
        // 16 + 15: a gzip wrapper, a window of 32 KiB.
        if (inflateInit2(&stream_, 16 + 15) != Z_OK) throw std::bad_alloc();
    }
    ~GzipZlib() override { inflateEnd(&stream_); }

private:
    platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) override
    {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        const uInt wanted = stream_.avail_out;
        const platform::Transfer got = inflate_into();
        produced = wanted - stream_.avail_out;
        return got;
    }

    // Inflates into the output set in stream_ until it is full, the input
    // ends, or a fault: {0, 0} but for a fault or a failed read.
    platform::Transfer inflate_into()
    {
        const uInt room = stream_.avail_out;
        while (stream_.avail_out != 0) {
            // On a pipe what was made goes out before a read that would
            // wait, and before the next member, whose bytes may be long in
            // coming.
            if (stream_.avail_out != room && input_.hand_out_first(between_members_)) return {0, 0};
            if (between_members_) {
                // Another member, or the end: two bytes tell.
                if (const std::optional<platform::Transfer> end = after_member(input_, name_)) return *end;
                inflateReset(&stream_);
                between_members_ = false;
            }
            if (input_.size() == 0 && !input_.want(1)) return platform::Transfer{0, input_.error()};
            // zlib may still hold bytes where the last call filled the
            // output: the data end short only once it gave none.
            if (input_.at_end() && !output_filled_) return fail(name_ + ": the gzip data is cut short");
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(input_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            output_filled_ = stream_.avail_out == 0;
            input_.take(input_.size() - stream_.avail_in);
            switch (result) {
            case Z_OK:
            case Z_BUF_ERROR:  // no progress: more input wanted
                break;
            case Z_STREAM_END:
                between_members_ = true;
                break;
            case Z_MEM_ERROR:
                return {0, platform::out_of_memory()};
            default: {
                const std::string what = stream_.msg != nullptr ? stream_.msg : "invalid data";
                if (what == "incorrect data check") {
                    return fail(name_ + ": a gzip member's data do not match its checksum");
                }
                if (what == "incorrect length check") {
                    return fail(name_ + ": a gzip member's data do not match its length");
                }
                return fail(name_ + ": the gzip data is corrupt (" + what + ")");
            }
            }
        }
        return {0, 0};
    }

    CompressedBytes* compressed() noexcept override { return &input_; }

    CompressedBytes input_;
    std::string name_;
    z_stream stream_{};
    bool between_members_ = false;
    bool output_filled_ = false;  // by the last inflate()
};

}  // namespace

std::unique_ptr<Decompressor> make_gzip_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name)
{
    return std::make_unique<GzipZlib>(in, first, name);
}

std::string gzip_library()
{
    return std::string("zlib ") + zlibVersion();
}

}  // namespace contlapse
