// Arbitrary bytes as a log, through the program's own reading, scanning and
// formatting, against the plain model built on sscanf and snprintf. Aborts
// on the first byte that differs.
//
// The first three bytes choose the reference date and the sizes of the read
// blocks and the output buffer, so that lines also straddle block edges.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "julian_date.h"
#include "reference_filter.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    // Reference dates across the two-digit years and a little beyond, with
    // months and days out of range too.
    const int year = 1980 + data[0] % 140;
    const int month = data[1] % 16 - 1;
    const int day = data[2] % 36 - 2;
    const std::size_t block = std::size_t{1} + data[1] % 97;
    const std::size_t capacity = std::size_t{1} + data[2] % 500;
    const std::string_view log(reinterpret_cast<const char*>(data + 3), size - 3);

    const double reference_jd = contlapse::TOD(year, month, day, 0, 0, 0);
    const contlapse::Search search = data[0] & 0x80 ? contlapse::Search::baseline : contlapse::Search::widest;
    const std::string ours =
        contlapse::test_support::program_filter(log, reference_jd, capacity, block, search);
    const std::string theirs = contlapse::reference::filter(log, reference_jd);
    if (ours != theirs) {
        std::fprintf(stderr, "output differs for reference %d-%d-%d:\n--- program\n%s--- model\n%s",
                     year, month, day, ours.c_str(), theirs.c_str());
        std::abort();
    }
    return 0;
}
