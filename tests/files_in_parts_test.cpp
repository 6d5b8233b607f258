// Files read in parts one after another as one run: the output is each
// file's, in order, whatever the parts and workers; each file's words for
// standard error come after its output and before the next file's; a file
// that cannot be read in parts as it is opened (gone, a folder) is read
// alone, or said, in its turn.
#include "files_in_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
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
using test_support::TempFile;

// What was said, with the size of the output when it was.
const TempFile* sink_of_said = nullptr;
std::vector<std::pair<std::size_t, std::string>> said;

void note_said(const std::string& words)
{
    said.emplace_back(sink_of_said->contents().size(), words);
}

TEST(FilesInParts, EachFilesOutputInOrderAndItsWordsAfterIt)
{
    std::mt19937 rng(2013);
    const double ref = reference::jdn(2012, 11, 13);
    constexpr std::uint64_t kParts[] = {1, 7, 64, 1000, 4096};
    for (int round = 0; round < 60; ++round) {
        Folder folder;
        std::vector<std::string> paths;
        // What comes out, file by file, and what is said after each.
        std::vector<std::string> outputs;
        std::vector<std::string> words;
        const int files = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".log";
            switch (rng() % 8) {
            case 0:  // gone before the run reaches it
                paths.push_back((folder.path() / name).string());
                outputs.emplace_back();
                words.push_back("contlapse: " + paths.back() + ": ");
                break;
            case 1: {  // no regular file: read alone in its turn, and said
                const std::filesystem::path dir = folder.path() / name;
                std::filesystem::create_directory(dir);
                paths.push_back(dir.string());
                outputs.emplace_back();
                words.push_back("contlapse: " + paths.back() + ": ");
                break;
            }
            case 2: {  // stamps with the year in full: no record, a warning
                const std::string text = "2012-11-13 06:00:00 CONT full year\n";
                paths.push_back(folder.add(name, text));
                outputs.emplace_back();
                words.push_back("contlapse: warning: " + paths.back() + " opens with a stamp of four-digit year");
                break;
            }
            default: {
                const std::string log = random_log(rng, rng() % 300);
                paths.push_back(folder.add(name, log));
                outputs.push_back(reference::filter(log, ref));
                words.emplace_back();
            }
            }
        }
        const TempFile sink;
        sink_of_said = &sink;
        said.clear();
        FilesPlan plan;
        plan.workers = 1 + static_cast<unsigned>(rng() % 6);
        plan.part_size = kParts[rng() % std::size(kParts)];
        plan.reference_jd = ref;
        plan.out = sink.handle();
        plan.say = note_said;
        std::vector<const char*> names;
        for (const std::string& path : paths) names.push_back(path.c_str());
        const FilesOutcome outcome = filter_files_in_parts(names.data(), names.size(), plan);
        const std::string context = "round " + std::to_string(round) + ", " + std::to_string(plan.workers) +
                                    " workers, parts of " + std::to_string(plan.part_size);
        EXPECT_EQ(outcome.ends, FilesOutcome::Ends::done) << context;
        std::string expected;
        std::vector<std::pair<std::size_t, std::string>> expected_said;
        bool some_failed = false;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            expected += outputs[i];
            if (!words[i].empty()) {
                expected_said.emplace_back(expected.size(), words[i]);
                some_failed = some_failed || words[i].find("warning") == std::string::npos;
            }
        }
        EXPECT_EQ(sink.contents(), expected) << context;
        EXPECT_EQ(outcome.some_failed, some_failed) << context;
        ASSERT_EQ(said.size(), expected_said.size()) << context;
        for (std::size_t i = 0; i < said.size(); ++i) {
            EXPECT_EQ(said[i].first, expected_said[i].first) << context << ": words " << i << " out of place";
            EXPECT_EQ(said[i].second.rfind(expected_said[i].second, 0), 0U) << context << ": " << said[i].second;
        }
    }
}

}  // namespace
}  // namespace contlapse
