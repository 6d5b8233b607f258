// Arbitrary bytes as a log, through the program's own reading, scanning and
// formatting, against the plain model built on sscanf and snprintf. Aborts
// on the first byte that differs.
//
// The first three bytes choose the reference date and the sizes of the read
// blocks and the output buffer, so that lines also straddle block edges; a
// reference year far from the records' takes four bytes more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reference_filter.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t header = 3;
    if (size < header) return 0;
    // Mostly reference years near the records' (1980-2099), where offsets
    // are written from whole seconds; else any year an int holds, where
    // they come from the double after mid-6771 and before -16196. Months
    // and days out of range too.
    int year = 1980 + (data[0] & 0x7F);
    if ((data[0] & 0x7F) >= 120) {
        header += sizeof year;
        if (size < header) return 0;
        std::memcpy(&year, data + 3, sizeof year);
    }
    const int month = data[1] % 16 - 1;
    const int day = data[2] % 36 - 2;
    const std::size_t block = std::size_t{1} + data[1] % 97;
    const std::size_t capacity = std::size_t{1} + data[2] % 500;
    const std::string_view log(reinterpret_cast<const char*>(data + header), size - header);

    // The model's Julian date, not the program's (JulianDate tests: they agree).
    const double reference_jd = contlapse::reference::jdn(year, month, day);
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
