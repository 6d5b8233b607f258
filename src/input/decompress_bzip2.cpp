// bzip2 streams decompressed by libbz2. Streams one after another
// (`cat a.bz2 b.bz2`, or what pbzip2 writes) are read to the end, as
// `bzip2 -dc` reads them; each block's checksum and each stream's are
// checked. Bytes after the last stream that are no stream are a fault,
// where bzip2 leaves them with a warning.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "decompressor.h"

namespace contlapse {

namespace {

// The calls of libbz2 this unit makes.
struct Bzlib {
    int (*init)(bz_stream*, int, int) = nullptr;  // BZ2_bzDecompressInit
    int (*decompress)(bz_stream*) = nullptr;
    int (*end)(bz_stream*) = nullptr;
    const char* (*version)() = nullptr;
};

#if defined(CONTLAPSE_LOAD_BZIP2)
// From the system's shared libbz2, loaded the first time bzip2 data (or
// --version) want it, by any thread: once. Linked, it would be loaded at
// every start, some 52,000 instructions a run. Null where it cannot be
// had: the data are then not read, as by a build without it.
const Bzlib* bzlib() noexcept
{
    static const Bzlib loaded = [] {
        void* const library = platform::load_library("libbz2.so.1.0");
        if (library == nullptr) return Bzlib{};
        Bzlib calls;
        calls.init = reinterpret_cast<int (*)(bz_stream*, int, int)>(
            platform::library_symbol(library, "BZ2_bzDecompressInit"));
        calls.decompress = reinterpret_cast<int (*)(bz_stream*)>(platform::library_symbol(library, "BZ2_bzDecompress"));
        calls.end = reinterpret_cast<int (*)(bz_stream*)>(platform::library_symbol(library, "BZ2_bzDecompressEnd"));
        calls.version = reinterpret_cast<const char* (*)()>(platform::library_symbol(library, "BZ2_bzlibVersion"));
        const bool all = calls.init != nullptr && calls.decompress != nullptr && calls.end != nullptr &&
                         calls.version != nullptr;
        return all ? calls : Bzlib{};
    }();
    return loaded.init != nullptr ? &loaded : nullptr;
}
#else
// Linked into the program (a static one).
const Bzlib* bzlib() noexcept
{
    static const Bzlib linked{&BZ2_bzDecompressInit, &BZ2_bzDecompress, &BZ2_bzDecompressEnd, &BZ2_bzlibVersion};
    return &linked;
}
#endif

class Bzip2 final : public Decompressor {
public:
    Bzip2(platform::Handle in, std::string_view first, std::string_view name, const Bzlib& bzlib)
        : input_(in, first), name_(name), bzlib_(bzlib)
    {
        start_stream();
    }
    ~Bzip2() override
    {
        if (started_) bzlib_.end(&stream_);
    }
    Bzip2(const Bzip2&) = delete;
    Bzip2& operator=(const Bzip2&) = delete;

private:
    void start_stream()
    {
        if (started_) bzlib_.end(&stream_);
        stream_ = bz_stream{};
        started_ = false;
        if (bzlib_.init(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
        started_ = true;
        stream_done_ = false;
        stream_made_ = false;
    }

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
            if (stream_done_) {
                // On a pipe what was made goes out before the wait for
                // what follows the stream.
                if (at != 0 && input_.hand_out_first(true)) return {0, 0};
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
                if (input_.at_end()) return {0, 0};
                start_stream();
                ++streams_;
            }
            if (input_.size() == 0) {
                if (at != 0 && input_.hand_out_first(false)) return {0, 0};
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
            }
            // The library counts in unsigned int: a block at a time.
            const unsigned in_size = static_cast<unsigned>(std::min<std::size_t>(input_.size(), UINT_MAX));
            const unsigned out_size = static_cast<unsigned>(std::min<std::size_t>(size - at, UINT_MAX));
            stream_.next_in = reinterpret_cast<char*>(input_.data());
            stream_.avail_in = in_size;
            stream_.next_out = out + at;
            stream_.avail_out = out_size;
            const int ret = bzlib_.decompress(&stream_);
            input_.take(in_size - stream_.avail_in);
            const std::size_t made = out_size - stream_.avail_out;
            at += made;
            stream_made_ = stream_made_ || made != 0;
            if (ret == BZ_STREAM_END) {
                stream_done_ = true;
            } else if (ret != BZ_OK) {
                return fault(ret);
            } else if (input_.at_end() && made == 0) {
                // The input is at its end, and what the library holds is
                // out: the stream has not ended.
                return fail(name_ + ": the bzip2 data is cut short");
            }
        }
        return {0, 0};
    }

    platform::Transfer fault(int ret)
    {
        switch (ret) {
        case BZ_DATA_ERROR_MAGIC:
            // Maybe a log written after the compressed one, whose records
            // would be lost without a word.
            if (streams_ != 0 && !stream_made_) {
                return fail(name_ + ": bytes after the last bzip2 stream are not bzip2 data; they were not read");
            }
            return fail(name_ + ": the bzip2 data is corrupt (not a stream's header)");
        case BZ_DATA_ERROR:
            // libbz2 says the same of a block whose data do not match its
            // checksum as of data it cannot decode.
            return fail(name_ + ": the bzip2 data is corrupt (or a block's data do not match its checksum)");
        case BZ_MEM_ERROR:
            throw std::bad_alloc();
        default:
            return fail(name_ + ": the bzip2 data is corrupt (libbz2's error " + std::to_string(ret) + ")");
        }
    }

    CompressedBytes* compressed() noexcept override { return &input_; }

    CompressedBytes input_;
    std::string name_;
    const Bzlib& bzlib_;
    bz_stream stream_{};
    bool started_ = false;      // stream_ is initialised
    bool stream_done_ = false;  // the stream begun is decoded and out
    bool stream_made_ = false;  // the stream begun made bytes
    unsigned long streams_ = 0;  // the streams begun after the first
};

}  // namespace

std::unique_ptr<Decompressor> make_bzip2_decompressor(platform::Handle in, std::string_view first,
                                                      std::string_view name)
{
    const Bzlib* const calls = bzlib();
    if (calls == nullptr) return nullptr;
    return std::make_unique<Bzip2>(in, first, name, *calls);
}

std::string bzip2_library()
{
    const Bzlib* const calls = bzlib();
    if (calls == nullptr) return {};
    // "1.0.8, 13-Jul-2019": the version alone.
    std::string version = calls->version();
    version = version.substr(0, version.find(','));
    return "libbz2 " + version;
}

}  // namespace contlapse
