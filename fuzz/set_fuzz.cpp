// Several inputs at once, a whole input a worker, against the same inputs
// one after the other: aborts where the outputs differ, or the messages or
// the places in the output where they were said.
//
// Also where the run does not end done, or fails without a failure said.
//
// The first byte chooses the workers (1 to 4, low two bits) and whether a
// missing file comes last (bit 2); the rest holds the inputs, up to 8 of
// them, split at each byte 0xFE. An input that opens with a signature is
// taken as compressed data, which the fuzzer's bytes most often fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input_set.h"
#include "julian_date.h"
#include "test_support.h"

namespace {

using contlapse::test_support::Written;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const unsigned workers = 1 + (data[0] & 3u);
    const bool missing_last = (data[0] & 4u) != 0;
    const std::vector<std::string> paths = contlapse::test_support::fuzz_inputs(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), "input", missing_last);
    const double ref = contlapse::TOD(2012, 11, 13, 0, 0, 0);
    const Written expected = contlapse::test_support::one_by_one(paths, ref);
    contlapse::SetOutcome outcome;
    const Written got = contlapse::test_support::inputs_at_once(paths, ref, workers, &outcome);
    if (got.output != expected.output || got.said != expected.said) {
        std::fprintf(stderr, "%u workers, %zu inputs: %zu bytes of output against %zu, %zu messages against %zu\n",
                     workers, paths.size(), got.output.size(), expected.output.size(), got.said.size(),
                     expected.said.size());
        std::abort();
    }
    // The run ends done; it failed where an input did, as its message says
    // (a missing file, data at fault), and a warning is no failure.
    const bool failure_said = contlapse::test_support::failure_said(got);
    if (outcome.ends != contlapse::SetOutcome::Ends::done || outcome.some_failed != failure_said) {
        std::fprintf(stderr, "the run ended %d, failed %d\n", static_cast<int>(outcome.ends), outcome.some_failed);
        std::abort();
    }
    return 0;
}
