// The merge of several outputs in time order: offsets compared as numbers
// of any length, equal ones in the order of the inputs, lines longer than
// the merge's buffer, a last line without its line feed, and each input's
// end told once all of it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output_writer.h"
#include "test_support.h"
#include "time_merge.h"

namespace contlapse {
namespace {

using test_support::TempFile;

TEST(TimeMerge, OffsetsCompareAsTheNumbersTheyWrite)
{
    struct Case {
        const char* a;
        const char* b;
        int compared;
    };
    const std::vector<Case> cases = {
        {"1.000000 x", "2.000000 x", -1},
        {"10.000000", "9.999999", 1},
        {"-1.500000", "-1.400000", -1},
        {"-0.000001", "0.000000", -1},
        {"-0.000000", "0.000000", 0},
        {"0.5", "0.500000", 0},
        {"007.25", "7.250", 0},
        {"123456789012345.000001", "123456789012345.000002", -1},
        {"-123456789012345.5", "-123456789012345.25", -1},
        {"1234567890123456789012.5", "999999999999999999999.5", 1},
        {"12.000000", "-13.000000", 1},
        {"x", "-1.000000", -1},
        {"x", "y", 0},
        {"", "0", -1},
        {"  3.5", "3.6", -1},
        {".5", "0.4", 1},
        {"-", "0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        EXPECT_EQ(compare_offsets(c.a, c.b), c.compared);
        EXPECT_EQ(compare_offsets(c.b, c.a), -c.compared);
    }
}

// The merge of `inputs`, each a file of its own: the output, and for each
// input's end, in order, the number of the input and the length the
// output had.
struct Merged {
    std::string output;
    std::vector<std::pair<std::size_t, std::size_t>> ends;
};

Merged merged(const std::vector<std::string>& inputs)
{
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<platform::Handle> handles;
    for (const std::string& input : inputs) {
        files.push_back(std::make_unique<TempFile>(input));
        handles.push_back(files.back()->handle());
    }
    const TempFile out_file;
    Merged result;
    {
        OutputWriter out(out_file.handle(), 4096);
        const MergeOutcome outcome =
            merge_in_time_order(handles.data(), handles.size(), out, [&](std::size_t input, platform::Error error) {
                EXPECT_EQ(error, 0);
                result.ends.emplace_back(input, static_cast<std::size_t>(out.written()));
            });
        EXPECT_EQ(outcome.ends, MergeOutcome::Ends::done);
    }
    result.output = out_file.contents();
    return result;
}

TEST(TimeMerge, EqualOffsetsKeepTheInputsOrderAndAnInputsOwnOrderStands)
{
    const Merged m = merged({"1.000000 a1\n3.000000 a3\n2.000000 a2 after a3\n",
                             "1.000000 b1\n2.000000 b2\n-5.000000 b-5\n",
                             "", "0.500000 d\n1.000000 d1\n"});
    EXPECT_EQ(m.output,
              "0.500000 d\n1.000000 a1\n1.000000 b1\n1.000000 d1\n2.000000 b2\n-5.000000 b-5\n"
              "3.000000 a3\n2.000000 a2 after a3\n");
    // Each end once the input's last line is out; the empty one at once.
    const std::size_t at_d1 = m.output.find("2.000000 b2");
    const std::size_t at_a3 = m.output.find("3.000000 a3");
    EXPECT_EQ(m.ends, (std::vector<std::pair<std::size_t, std::size_t>>{
                          {2, 0}, {3, at_d1}, {1, at_a3}, {0, m.output.size()}}));
}

TEST(TimeMerge, LinesLongerThanTheBufferAndALastLineWithoutItsLineFeed)
{
    const std::string long_a(3 * kMergeBufferSize + 17, 'a');
    const std::string long_b(kMergeBufferSize - 3, 'b');
    const std::string a = "1.000000 " + long_a + "\n4.000000 after\n" + "5.000000 no line feed";
    // An offset just at the end of a buffer's worth, then cut by it.
    const std::string b = "2.000000 " + long_b + "\n3.000000 " + long_b + "\n6.000000 last";
    const Merged m = merged({a, b});
    EXPECT_EQ(m.output, "1.000000 " + long_a + "\n2.000000 " + long_b + "\n3.000000 " + long_b +
                            "\n4.000000 after\n5.000000 no line feed\n6.000000 last\n");
}

TEST(TimeMerge, ManyInputsOfManyLinesAgainstAStableSortOfEachHead)
{
    // Each input in time order, many offsets shared: merged, every line of
    // each input in its order, ties in the inputs' order.
    std::vector<std::string> inputs(5);
    std::vector<std::pair<long, std::string>> all;  // (millionths, line) in the order expected
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        long at = -3000000;
        for (int line = 0; line < 4000; ++line) {
            at += static_cast<long>((static_cast<std::size_t>(line) * 7 + i * 3) % 5) * 250000;
            char offset[32];
            std::snprintf(offset, sizeof offset, "%s%ld.%06ld", at < 0 ? "-" : "", (at < 0 ? -at : at) / 1000000,
                          (at < 0 ? -at : at) % 1000000);
            const std::string text = std::string(offset) + " input " + std::to_string(i) + " line " +
                                     std::to_string(line) + std::string(static_cast<std::size_t>(line % 300), '.');
            inputs[i] += text + "\n";
            all.emplace_back(at, text);
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string expected;
    for (const auto& [at, text] : all) expected += text + "\n";
    EXPECT_EQ(merged(inputs).output, expected);
}

}  // namespace
}  // namespace contlapse
