// gzip streams inflated by zlib: for the builds without ISA-L (the static
// programs, i686, Windows). Members one after another are read to the end,
// each checked against its trailer (CRC-32 and length), as zlib does.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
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

    platform::Transfer read(char* buffer, std::size_t size) noexcept override
    {
        if (failed_) return {0, error_};
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        const uInt wanted = stream_.avail_out;
        platform::Transfer got;
        try {
            got = inflate_into();
        } catch (const std::bad_alloc&) {
            got = failure({0, platform::out_of_memory()});
        }
        const std::size_t produced = wanted - stream_.avail_out;
        if (got.error == 0 || produced == 0) return got.error == 0 ? platform::Transfer{produced, 0} : got;
        // The bytes before the fault first, the fault at the next read.
        return {produced, 0};
    }

private:
    // Inflates into the output set in stream_ until it is full, the input
    // ends, or a fault: {0, 0} but for a fault or a failed read.
    platform::Transfer inflate_into()
    {
        while (stream_.avail_out != 0) {
            if (between_members_) {
                // Another member, or the end: two bytes tell.
                switch (input_.next_member(0x1f, 0x8b)) {
                case CompressedBytes::Next::member:
                    break;
                case CompressedBytes::Next::end:
                    return {0, 0};
                case CompressedBytes::Next::other_bytes:
                    return failure(fail(name_ + std::string(kNotAMember)));
                case CompressedBytes::Next::read_error:
                    return failure({0, input_.error()});
                }
                inflateReset(&stream_);
                between_members_ = false;
            }
            if (input_.size() == 0 && !input_.want(1)) return failure({0, input_.error()});
            if (input_.at_end()) return failure(fail(name_ + ": the gzip data is cut short"));
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(input_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            input_.take(input_.size() - stream_.avail_in);
            switch (result) {
            case Z_OK:
            case Z_BUF_ERROR:  // no progress: more input wanted
                break;
            case Z_STREAM_END:
                between_members_ = true;
                break;
            case Z_MEM_ERROR:
                return failure({0, platform::out_of_memory()});
            default: {
                const std::string what = stream_.msg != nullptr ? stream_.msg : "invalid data";
                if (what == "incorrect data check") {
                    return failure(fail(name_ + ": a gzip member's data do not match its checksum"));
                }
                if (what == "incorrect length check") {
                    return failure(fail(name_ + ": a gzip member's data do not match its length"));
                }
                return failure(fail(name_ + ": the gzip data is corrupt (" + what + ")"));
            }
            }
        }
        return {0, 0};
    }

    platform::Transfer failure(platform::Transfer fault) noexcept
    {
        failed_ = true;
        error_ = fault.error;
        return fault;
    }

    CompressedBytes input_;
    std::string name_;
    z_stream stream_{};
    bool between_members_ = false;
    bool failed_ = false;
    platform::Error error_ = 0;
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
