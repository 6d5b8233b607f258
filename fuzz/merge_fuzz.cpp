// The merge in time order through small buffers, against the merge done
// the plain way, a whole line at a time: aborts where the outputs differ,
// or the ends of the inputs are told out of place.
//
// The first byte chooses the buffer (16 to 271 bytes), the rest holds the
// inputs, up to 8 of them, split at each byte 0xFE. Lines of any bytes:
// offsets written as offsets are and not, of any length (where an offset
// is shorter than half the buffer: a longer one is compared by its start),
// lines longer than the buffer, inputs that end without a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_writer.h"
#include "test_support.h"
#include "time_merge.h"

namespace {

// An input's lines, each with its line feed.
std::vector<std::string> lines_of(std::string_view input)
{
    std::vector<std::string> lines;
    while (!input.empty()) {
        const std::size_t lf = input.find('\n');
        const std::size_t size = lf == std::string_view::npos ? input.size() : lf + 1;
        lines.emplace_back(input.substr(0, size));
        if (lf == std::string_view::npos) lines.back() += '\n';
        input.remove_prefix(size);
    }
    return lines;
}

// The offset of a line: up to its first blank or line feed.
std::string_view offset_of(const std::string& line)
{
    return std::string_view(line).substr(0, line.find_first_of(" \t\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t buffer_size = 16 + data[0];
    std::vector<std::string> inputs(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFE && inputs.size() < 8) {
            inputs.emplace_back();
        } else {
            inputs.back() += static_cast<char>(data[i]);
        }
    }
    // The plain merge: of the inputs' first lines, the least offset, the
    // first input among equal ones; an input's end told once its last line
    // is out.
    std::vector<std::vector<std::string>> lines;
    for (const std::string& input : inputs) {
        lines.push_back(lines_of(input));
        for (const std::string& line : lines.back()) {
            if (offset_of(line).size() >= buffer_size / 2) return 0;
        }
    }
    std::string expected;
    std::vector<std::pair<std::size_t, std::size_t>> expected_ends;
    std::vector<std::size_t> next(inputs.size(), 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (lines[i].empty()) expected_ends.emplace_back(i, 0);
    }
    for (;;) {
        std::size_t first = inputs.size();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (next[i] == lines[i].size()) continue;
            if (first == inputs.size() ||
                contlapse::compare_offsets(offset_of(lines[i][next[i]]), offset_of(lines[first][next[first]])) < 0) {
                first = i;
            }
        }
        if (first == inputs.size()) break;
        expected += lines[first][next[first]++];
        if (next[first] == lines[first].size()) expected_ends.emplace_back(first, expected.size());
    }

    std::vector<std::unique_ptr<contlapse::test_support::TempFile>> files;
    std::vector<contlapse::platform::Handle> handles;
    for (const std::string& input : inputs) {
        files.push_back(std::make_unique<contlapse::test_support::TempFile>(input));
        handles.push_back(files.back()->handle());
    }
    const contlapse::test_support::TempFile out_file;
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    {
        contlapse::OutputWriter out(out_file.handle(), 64);
        const contlapse::MergeOutcome outcome = contlapse::merge_in_time_order(
            handles.data(), handles.size(), out,
            [&](std::size_t input, contlapse::platform::Error error) {
                if (error != 0) std::abort();
                ends.emplace_back(input, static_cast<std::size_t>(out.written()));
            },
            buffer_size);
        if (outcome.ends != contlapse::MergeOutcome::Ends::done) std::abort();
    }
    const std::string got = out_file.contents();
    if (got != expected || ends != expected_ends) {
        std::fprintf(stderr, "buffer %zu, %zu inputs: %zu bytes of output against %zu, %zu ends against %zu\n",
                     buffer_size, inputs.size(), got.size(), expected.size(), ends.size(), expected_ends.size());
        std::abort();
    }
    return 0;
}
