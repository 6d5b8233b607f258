// The runs the inputs of the command line are cut into: a regular text
// file of more than a part alone, the inputs between such files together,
// a pipe named again (by any name) in the next run, every input alone on
// one thread; and the workers a run of several inputs gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "parallel_filter.h"
#include "run_plan.h"
#include "test_support.h"

namespace contlapse {
namespace {

using test_support::Folder;

// The runs of `paths` on `threads` threads, as (first, count) pairs, and
// whether each is of files in parts.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<std::string>& paths, unsigned threads,
                                                         std::vector<bool>* in_parts = nullptr)
{
    std::vector<const char*> names;
    for (const std::string& path : paths) names.push_back(path.c_str());
    RunPlanner planner(names.data(), names.size(), threads);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    while (const std::optional<PlannedRun> run = planner.next()) {
        runs.emplace_back(run->first, run->count);
        if (in_parts != nullptr) in_parts->push_back(run->in_parts);
        if (runs.size() > paths.size()) break;  // a planner that never ends
    }
    return runs;
}

TEST(RunPlan, InputsAreCutWhereAFileIsReadInPartsOrAPipeComesAgain)
{
    Folder folder;
    const std::string a = folder.add("a.log", "12-11-13 06:00:00 CONT a\n");
    const std::string b = folder.add("b.log", "12-11-13 06:00:00 CONT b\n");
    std::string big_text;
    while (big_text.size() <= PartsPlan{}.part_size) big_text += "12-11-13 06:00:00 CONT a record of a large log\n";
    const std::string big = folder.add("big.log", big_text);
    // As large, but gzip data (its signature): read whole by one worker.
    const std::string big_gzip = folder.add("big.gz", "\x1f\x8b\x08" + big_text);
    const std::string missing = (folder.path() / "missing.log").string();
    using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        unsigned threads;
        Runs runs;
    };
    std::vector<Case> cases = {
        {"one input", {a}, 4, {{0, 1}}},
        {"small files together, a missing one among them", {a, b, missing, a}, 4, {{0, 4}}},
        {"a file in parts alone", {a, big, b, b}, 4, {{0, 1}, {1, 1}, {2, 2}}},
        {"files in parts one after another, in one run", {big, big, a, big}, 4, {{0, 2}, {2, 1}, {3, 1}}},
        {"gzip data is no file in parts", {a, big_gzip, b}, 4, {{0, 3}}},
        {"standard input again in the next run", {"-", a, "-", b}, 4, {{0, 2}, {2, 2}}},
        {"one thread: each alone", {a, b, big}, 1, {{0, 1}, {1, 1}, {2, 1}}},
    };
#if !defined(_WIN32)
    // A named pipe by two names: never opened here, told by what it is.
    const std::filesystem::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path link = folder.path() / "link";
    std::filesystem::create_symlink(fifo, link);
    cases.push_back({"a named pipe by two names", {fifo.string(), a, link.string(), b}, 4, {{0, 2}, {2, 2}}});
    cases.push_back({"a named pipe named twice", {fifo.string(), fifo.string()}, 2, {{0, 1}, {1, 1}}});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(runs_of(c.paths, c.threads), c.runs) << c.name;
    }
    // Which runs are of files in parts, and how many files one takes.
    std::vector<bool> in_parts;
    runs_of({a, big, big, b, big}, 4, &in_parts);
    EXPECT_EQ(in_parts, (std::vector<bool>{false, true, false, true}));
    const std::vector<std::string> many(kMostFilesInParts + 1, big);
    EXPECT_EQ(runs_of(many, 2), (Runs{{0, kMostFilesInParts}, {kMostFilesInParts, 1}}));
}

TEST(RunPlan, ASetHasNoMoreWorkersThanInputsThreadsOrOpenFilesAllow)
{
    struct Case {
        std::size_t inputs;
        unsigned threads;
        std::optional<std::uint64_t> most_open_files;
        unsigned workers, threads_each;
    };
    const Case cases[] = {
        {10, 15, std::nullopt, 10, 1},  // fewer processors than twice the workers
        {3, 8, std::nullopt, 3, 2},     // a thread to spare for each input
        {3, 6, std::nullopt, 3, 2},
        {3, 5, std::nullopt, 3, 1},
        {100, 64, 40, 2, 2},            // (40 - 32) / 4 open files each
        {100, 64, 1024, 64, 1},
        {5, 4, 20, 1, 2},               // no more than the kept: still one
        {2, 1024, 1u << 20, 2, 2},
    };
    for (const Case& c : cases) {
        const PlannedRun run = set_of(c.inputs, c.threads, c.most_open_files);
        EXPECT_EQ(run.count, c.inputs);
        EXPECT_EQ(run.workers, c.workers) << c.inputs << " inputs, " << c.threads << " threads";
        EXPECT_EQ(run.threads_each, c.threads_each) << c.inputs << " inputs, " << c.threads << " threads";
    }
}

}  // namespace
}  // namespace contlapse
