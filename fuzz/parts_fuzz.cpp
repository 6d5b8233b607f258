// Files read in parts one after another, as one run, against the same
// files one after the other, each alone: aborts where the outputs differ,
// or the messages or the places in the output where they were said; or
// where the run does not end done, or fails without a failure said.
//
// The first byte chooses the workers (1 to 4, low two bits), the size of
// the parts (bits 2 to 4: 1, 2, 7, 64, 256, 4096, 65536 or 1 MiB bytes)
// and whether a missing file comes last (bit 5); the rest holds the files,
// up to 8 of them, split at each byte 0xFE. A file that opens with a
// signature is no text and is read alone in its turn, as its data (most
// often at fault) say.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files_in_parts.h"
#include "julian_date.h"
#include "test_support.h"

namespace {

using contlapse::test_support::Written;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static constexpr std::uint64_t kParts[] = {1, 2, 7, 64, 256, 4096, 65536, std::uint64_t{1} << 20};
    const unsigned workers = 1 + (data[0] & 3u);
    const std::uint64_t part_size = kParts[(data[0] >> 2) & 7u];
    const bool missing_last = (data[0] & 32u) != 0;
    const std::vector<std::string> paths = contlapse::test_support::fuzz_inputs(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), "file", missing_last);
    const double ref = contlapse::TOD(2012, 11, 13, 0, 0, 0);
    const Written expected = contlapse::test_support::one_by_one(paths, ref);
    contlapse::FilesOutcome outcome;
    const Written got = contlapse::test_support::files_in_parts(paths, ref, workers, part_size, &outcome);
    if (got.output != expected.output || got.said != expected.said) {
        std::fprintf(stderr, "%u workers, parts of %llu, %zu files: %zu bytes of output against %zu, %zu messages "
                     "against %zu\n", workers, static_cast<unsigned long long>(part_size), paths.size(),
                     got.output.size(), expected.output.size(), got.said.size(), expected.said.size());
        std::abort();
    }
    const bool failure_said = contlapse::test_support::failure_said(got);
    if (outcome.ends != contlapse::FilesOutcome::Ends::done || outcome.some_failed != failure_said) {
        std::fprintf(stderr, "the run ended %d, failed %d\n", static_cast<int>(outcome.ends), outcome.some_failed);
        std::abort();
    }
    return 0;
}
