// Files read in parts one after another as one run: the output is each
// file's, in order, whatever the parts and workers; each file's words for
// standard error come after its output and before the next file's; a file
// that cannot be read in parts as it is opened (gone, a folder) is read
// alone, or said, in its turn.
#include "files_in_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference_filter.h"
#include "test_support.h"

namespace contlapse {
namespace {

using test_support::Folder;
using test_support::random_log;
using test_support::Written;

// Random runs of up to six files: random logs, a file gone before the run
// reaches it, a folder (no regular file: read alone in its turn, and said),
// a file of stamps with the year in full (no record: a warning), on 1 to 6
// workers in parts of 1 byte to 4 KiB, against the files one after the
// other: the same output, and the same words at the same places in it.
TEST(FilesInParts, EachFilesOutputInOrderAndItsWordsAfterIt)
{
    std::mt19937 rng(2013);
    const double ref = reference::jdn(2012, 11, 13);
    constexpr std::uint64_t kParts[] = {1, 7, 64, 1000, 4096};
    for (int round = 0; round < 60; ++round) {
        Folder folder;
        std::vector<std::string> paths;
        const int files = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".log";
            switch (rng() % 8) {
            case 0:
                paths.push_back((folder.path() / name).string());
                break;
            case 1:
                std::filesystem::create_directory(folder.path() / name);
                paths.push_back((folder.path() / name).string());
                break;
            case 2:
                paths.push_back(folder.add(name, "2012-11-13 06:00:00 CONT full year\n"));
                break;
            default:
                paths.push_back(folder.add(name, random_log(rng, rng() % 300)));
            }
        }
        const unsigned workers = 1 + static_cast<unsigned>(rng() % 6);
        const std::uint64_t part_size = kParts[rng() % std::size(kParts)];
        const std::string context = "round " + std::to_string(round) + ", " + std::to_string(workers) +
                                    " workers, parts of " + std::to_string(part_size);
        const Written expected = test_support::one_by_one(paths, ref);
        FilesOutcome outcome;
        const Written got = test_support::files_in_parts(paths, ref, workers, part_size, &outcome);
        EXPECT_EQ(outcome.ends, FilesOutcome::Ends::done) << context;
        EXPECT_EQ(got.output, expected.output) << context;
        EXPECT_EQ(got.said, expected.said) << context;
        EXPECT_EQ(outcome.some_failed, test_support::failure_said(expected)) << context;
    }
}

}  // namespace
}  // namespace contlapse
