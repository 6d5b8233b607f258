// Arbitrary bytes as a log, through the program's own reading, scanning and
// formatting, against the plain model built on sscanf and snprintf. Aborts
// on the first byte that differs.
//
// The first four bytes choose the reference date, the search and the sizes
// of the read blocks and the output buffer; a reference year far from the
// records' takes four bytes more:
//   0: the search (top bit: the baseline's, else the widest) and the year;
//   1: the month, and a read block of 1 to 97 bytes where byte 3 asks for one;
//   2: the day, and an output buffer of 1 to 500 bytes where byte 3 asks for one;
//   3: the read block (kBlockSizes[byte % 32]) and the output buffer
//      (kCapacities[byte / 32]).
// The input's last byte, which is no part of the log, chooses the path:
//   low three bits 0: one thread reading the log as it comes, as for a pipe;
//   else the file in parts on 2 to 8 workers, the parts kPartSizes[byte / 8]
//   bytes long (but no more than some 256 parts: each is a turn of the
//   workers, which costs more than a part of a few bytes).
// The realistic seeds end in a line feed, which as the path byte sends the
// log before it through the file in parts; each has a copy, *-one-thread,
// that ends in a path byte of 0, so that its runs of lines reach one reader
// whole, the bound of the lines taken one at a time among them.
// Small blocks make lines straddle block edges and long lines come in
// pieces; the program's own block makes most inputs one run of lines, which
// the vector loop searches 64 bytes a step, and the sizes between put the
// ends of runs near the windows' edges and near the bound of the lines taken
// one at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reference_filter.h"
#include "test_support.h"

namespace {

using contlapse::LineReader;
using contlapse::OutputWriter;

constexpr std::size_t kSmall = 0;  // 1 to 97 bytes, or 1 to 500, from bytes 1 and 2

// A quarter of the draws small; a third large, the program's own block or
// half of it, under either of which most inputs are one run of lines; the
// rest around two windows, around kBytesOneByOne (4096) and twice it, and
// 16 KiB.
constexpr std::size_t kBlockSizes[32] = {
    kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall,
    127, 128, 129, 192, 1024, 4095, 4096, 4097, 8191, 8192, 8193, 16384,
    65536, 65536, 65536, 65536, 65536, 65536,
    LineReader::kDefaultBlockSize, LineReader::kDefaultBlockSize, LineReader::kDefaultBlockSize,
    LineReader::kDefaultBlockSize, LineReader::kDefaultBlockSize, LineReader::kDefaultBlockSize};

// In a buffer of less than some 400 bytes every record goes out in pieces;
// in a larger one the records that fit are copied in 16-byte moves, and the
// buffer is written out when full.
constexpr std::size_t kCapacities[8] = {
    kSmall, kSmall, kSmall, 512, 1024, 4096, 16384, OutputWriter::kDefaultCapacity};

// Parts of a few bytes put part ends on every byte of a line, the byte
// order mark and CR LF among them; larger ones, many lines a part.
constexpr std::uint64_t kPartSizes[32] = {1, 1, 2, 2, 3, 3, 4, 5, 7, 11, 16, 17, 31, 64, 100, 127,
                                          128, 129, 255, 512, 1000, 4095, 4096, 4097, 8192, 16384, 65536,
                                          65536, 1 << 17, 1 << 17, 1 << 20, 1 << 20};

// A size from the tables above, or for kSmall 1 to `range` bytes by `byte`.
std::size_t size_drawn(std::size_t size, std::uint8_t byte, std::size_t range)
{
    return size != kSmall ? size : 1 + byte % range;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t header = 4;
    if (size < header) return 0;
    // Mostly reference years near the records' (1980-2099), where offsets
    // are written from whole seconds; else any year an int holds, where
    // they come from the double after mid-6771 and before -16196. Months
    // and days out of range too.
    int year = 1980 + (data[0] & 0x7F);
    if ((data[0] & 0x7F) >= 120) {
        header += sizeof year;
        if (size < header) return 0;
        std::memcpy(&year, data + 4, sizeof year);
    }
    const int month = data[1] % 16 - 1;
    const int day = data[2] % 36 - 2;
    if (size < header + 1) return 0;
    const std::size_t block = size_drawn(kBlockSizes[data[3] % 32], data[1], 97);
    const std::size_t capacity = size_drawn(kCapacities[data[3] / 32], data[2], 500);
    const std::uint8_t path = data[size - 1];
    const std::string_view log(reinterpret_cast<const char*>(data + header), size - header - 1);

    // The model's Julian date, not the program's (JulianDate tests: they agree).
    const double reference_jd = contlapse::reference::jdn(year, month, day);
    const contlapse::Search search = data[0] & 0x80 ? contlapse::Search::baseline : contlapse::Search::widest;
    contlapse::PartsPlan plan;
    plan.workers = 1 + (path & 7U);
    plan.part_size = std::max<std::uint64_t>(kPartSizes[path / 8], log.size() / 256);
    plan.block_size = block;
    plan.output_capacity = capacity;
    plan.search = search;
    const std::string ours = plan.workers == 1
                                 ? contlapse::test_support::program_filter(log, reference_jd, capacity, block, search)
                                 : contlapse::test_support::parts_filter(log, reference_jd, plan);
    const std::string theirs = contlapse::reference::filter(log, reference_jd);
    if (ours != theirs) {
        std::fprintf(stderr, "output differs for reference %d-%d-%d, blocks of %zu, output buffer of %zu, "
                     "%u workers, parts of %llu:\n--- program\n%s--- model\n%s",
                     year, month, day, block, capacity, plan.workers,
                     static_cast<unsigned long long>(plan.part_size), ours.c_str(), theirs.c_str());
        std::abort();
    }
    return 0;
}
