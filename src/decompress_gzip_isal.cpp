// gzip streams inflated by ISA-L, four to five times as fast as zlib: for
// the builds that can link it (it comes as a shared library only). Members
// one after another are read to the end, each checked against its trailer
// (CRC-32 and length).
#include <isa-l/igzip_lib.h>
#include <isa-l.h>

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <string>

#include "decompressor.h"

namespace contlapse {

namespace {

class GzipIsal final : public Decompressor {
public:
    GzipIsal(platform::Handle in, std::string_view first, std::string_view name)
        : input_(in, first), name_(name), state_(std::make_unique<inflate_state>())
    {
        start_member();
    }

private:
    platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) override
    {
        state_->next_out = reinterpret_cast<std::uint8_t*>(buffer);
        state_->avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
        const std::uint32_t wanted = state_->avail_out;
        const platform::Transfer got = inflate_into();
        produced = wanted - state_->avail_out;
        return got;
    }

    // A fresh state for the next member, writing where the last one
    // stopped (the state's init clears its output too).
    void start_member() noexcept
    {
        std::uint8_t* const next_out = state_->next_out;
        const std::uint32_t avail_out = state_->avail_out;
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP;  // the header read, the trailer checked
        state_->next_out = next_out;
        state_->avail_out = avail_out;
    }

    // Inflates into the output set in state_ until it is full, the input
    // ends, or a fault: {0, 0} but for a fault or a failed read.
    platform::Transfer inflate_into()
    {
        while (state_->avail_out != 0) {
            if (state_->block_state == ISAL_BLOCK_FINISH) {
                // Another member, or the end: two bytes tell.
                if (const std::optional<platform::Transfer> end = after_member(input_, name_)) return *end;
                start_member();
            }
            if (input_.size() == 0 && !input_.want(1)) return platform::Transfer{0, input_.error()};
            const std::uint32_t out_before = state_->avail_out;
            state_->next_in = input_.data();
            state_->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(input_.size(), UINT32_MAX));
            const std::uint32_t in_before = state_->avail_in;
            const int result = isal_inflate(state_.get());
            input_.take(in_before - state_->avail_in);
            if (result == ISAL_INCORRECT_CHECKSUM) {
                return fail(name_ + ": a gzip member's data do not match its checksum or length");
            }
            if (result != ISAL_DECOMP_OK) return fail(name_ + ": the gzip data is corrupt (" + words(result) + ")");
            // The input all taken, nothing more to give, and no more to come.
            if (state_->block_state != ISAL_BLOCK_FINISH && state_->avail_out == out_before &&
                input_.size() == 0) {
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
                if (input_.at_end()) return fail(name_ + ": the gzip data is cut short");
            }
        }
        return {0, 0};
    }

    static std::string words(int result)
    {
        switch (result) {
        case ISAL_INVALID_BLOCK:
            return "invalid block";
        case ISAL_INVALID_SYMBOL:
            return "invalid symbol";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance";
        case ISAL_INVALID_WRAPPER:
            return "invalid header";
        case ISAL_UNSUPPORTED_METHOD:
            return "unknown compression method";
        default:
            return "error " + std::to_string(result);
        }
    }

    CompressedBytes input_;
    std::string name_;
    // Some 45 KB, zeroed: the library sets up only part of it.
    std::unique_ptr<inflate_state> state_;
};

}  // namespace

std::unique_ptr<Decompressor> make_gzip_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name)
{
    return std::make_unique<GzipIsal>(in, first, name);
}

std::string gzip_library()
{
    return "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) + "." +
           std::to_string(ISAL_PATCH_VERSION);
}

}  // namespace contlapse
