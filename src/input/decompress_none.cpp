// The decompressor of a format whose library the build does not have:
// none. The program then says what to pipe the input through.
#include "decompressor.h"

namespace contlapse {

#if defined(CONTLAPSE_NO_GZIP)
std::unique_ptr<Decompressor> make_gzip_decompressor(platform::Handle, std::string_view, std::string_view)
{
    return nullptr;
}

std::string gzip_library()
{
    return {};
}
#endif

#if defined(CONTLAPSE_NO_ZSTD)
std::unique_ptr<Decompressor> make_zstd_decompressor(platform::Handle, std::string_view, std::string_view)
{
    return nullptr;
}

std::string zstd_library()
{
    return {};
}
#endif

#if defined(CONTLAPSE_NO_XZ)
std::unique_ptr<Decompressor> make_xz_decompressor(platform::Handle, std::string_view, std::string_view)
{
    return nullptr;
}

std::unique_ptr<Decompressor> make_lzma_decompressor(platform::Handle, std::string_view, std::string_view)
{
    return nullptr;
}

std::string xz_library()
{
    return {};
}
#endif

#if defined(CONTLAPSE_NO_BZIP2)
std::unique_ptr<Decompressor> make_bzip2_decompressor(platform::Handle, std::string_view, std::string_view)
{
    return nullptr;
}

std::string bzip2_library()
{
    return {};
}
#endif

#if defined(CONTLAPSE_NO_LZ4)
std::unique_ptr<Decompressor> make_lz4_decompressor(platform::Handle, std::string_view, std::string_view)
{
    return nullptr;
}

std::string lz4_library()
{
    return {};
}
#endif

}  // namespace contlapse
