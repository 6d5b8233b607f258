// Several inputs filtered at once, a whole input a worker: the output and
// the messages, each message where it falls in the output, are those of
// one input after the other, whatever the number of workers and the order
// the inputs end in; outputs wait in temporary files where their turn has
// not come; a temporary file that cannot be made or written stops the run,
// once, with its error.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "input_set.h"
#include "one_input.h"
#include "reference_filter.h"
#include "test_support.h"

namespace contlapse {
namespace {

using test_support::Folder;
using test_support::inputs_at_once;
using test_support::one_by_one;
using test_support::random_log;
using test_support::Written;

// The temporary files made, and what making one gives.
std::atomic<int> rooms_made{0};
platform::OpenResult counted_room() noexcept
{
    ++rooms_made;
    return platform::open_temporary();
}

Written at_once(const std::vector<std::string>& paths, double reference_jd, unsigned workers, SetOutcome* outcome)
{
    return inputs_at_once(paths, reference_jd, workers, outcome, counted_room);
}

TEST(InputSet, WritesWhatOneInputAfterTheOtherWrites)
{
    Folder folder;
    std::mt19937 rng(35);
    // Inputs of every size, among them some that fail (a folder, a missing
    // file) or warn (four-digit-year stamps): their messages in their place.
    std::vector<std::string> pool;
    for (int i = 0; i < 12; ++i) {
        pool.push_back(folder.add("log" + std::to_string(i), random_log(rng, rng() % 3 == 0 ? 20000 : rng() % 300)));
    }
    pool.push_back(folder.add("full_year", "2012-11-13 06:00:00 CONT\n"));
    pool.push_back(folder.add("empty", ""));
    pool.push_back((folder.path() / "missing").string());
    const double ref = reference::jdn(2012, 11, 13);
    rooms_made = 0;
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> paths;
        const std::size_t count = 2 + rng() % 12;
        for (std::size_t i = 0; i < count; ++i) paths.push_back(pool[rng() % pool.size()]);
        const Written expected = one_by_one(paths, ref);
        const unsigned workers = 1 + static_cast<unsigned>(rng() % 4);
        SetOutcome outcome;
        const Written got = at_once(paths, ref, workers, &outcome);
        ASSERT_EQ(got.output, expected.output) << "round " << round << ", " << workers << " workers";
        ASSERT_EQ(got.said, expected.said) << "round " << round << ", " << workers << " workers";
        EXPECT_EQ(outcome.ends, SetOutcome::Ends::done);
        bool fails = false;
        for (const std::string& path : paths) fails |= path.ends_with("missing");
        EXPECT_EQ(outcome.some_failed, fails) << "round " << round;
    }
}

// A run of `paths` on `workers` whose output takes nothing until
// `let_go` holds: the first input, whose output goes straight out, waits
// in its write while the others are read.
struct HeldRun {
    std::string output;
    SetOutcome outcome;
    bool let_go_in_time = false;
};
HeldRun held_run(const std::vector<std::string>& paths, double reference_jd, unsigned workers,
                 platform::OpenResult (*room)() noexcept, void (*stopped)(const SetOutcome&),
                 std::function<bool()> let_go)
{
    test_support::HeldOutput out(std::move(let_go));
    SetPlan plan;
    plan.workers = workers;
    plan.reference_jd = reference_jd;
    plan.out = out.handle();
    plan.open_waiting_room = room;
    plan.stopped = stopped;
    HeldRun run;
    run.outcome = test_support::paths_in_turn(paths, plan);
    run.output = out.finish();
    run.let_go_in_time = out.let_go_in_time();
    return run;
}

// A long first input and short ones after it, its output held until one
// of theirs waits: their outputs wait in temporary files, and come out in
// their place.
TEST(InputSet, OutputsDoneBeforeTheirTurnWaitInTemporaryFiles)
{
    Folder folder;
    std::string dense;
    for (int i = 0; i < 200000; ++i) dense += "12-11-13 06:00:" + std::to_string(10 + i % 50) + " CONT\n";
    std::vector<std::string> paths = {folder.add("long", dense)};
    for (std::size_t i = 0; i < 8; ++i) paths.push_back(folder.add("short" + std::to_string(i), dense.substr(0, 2000 * i)));
    const double ref = reference::jdn(2012, 11, 13);
    const Written expected = one_by_one(paths, ref);
    ASSERT_TRUE(expected.said.empty());
    rooms_made = 0;
    const HeldRun run = held_run(paths, ref, 2, counted_room, nullptr, [] { return rooms_made.load() > 0; });
    EXPECT_TRUE(run.let_go_in_time) << "no output waited in a temporary file";
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.outcome.ends, SetOutcome::Ends::done);
}

// The files this process has open, where the system lists them (Linux),
// else 0.
int open_files()
{
#if defined(__linux__)
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
#else
    return 0;
#endif
}

std::atomic<int> stops{0};
void count_stop(const SetOutcome&)
{
    ++stops;
}

platform::OpenResult no_room() noexcept
{
    ++rooms_made;
    return {{0}, ENOSPC};
}

#if !defined(_WIN32)
// A temporary file on a full disk: made, but every write fails.
platform::OpenResult full_room() noexcept
{
    ++rooms_made;
    const int opened = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    if (opened < 0) return {{-1}, errno};
    return {{opened}, 0};
}
#endif

TEST(InputSet, ATemporaryFileThatFailsStopsTheRunOnce)
{
    Folder folder;
    std::string dense;
    for (int i = 0; i < 200000; ++i) dense += "12-11-13 06:00:00 CONT\n";
    std::vector<std::string> paths = {folder.add("long", dense)};
    for (std::size_t i = 1; i < 8; ++i) paths.push_back(folder.add("short" + std::to_string(i), dense.substr(0, 23 * i)));
    std::vector<platform::OpenResult (*)() noexcept> rooms = {no_room};
#if !defined(_WIN32)
    rooms.push_back(full_room);
#endif
    const double ref = reference::jdn(2012, 11, 13);
    const std::string all = one_by_one(paths, ref).output;
    for (const auto room : rooms) {
        stops = 0;
        rooms_made = 0;
        const int files_before = open_files();
        // The first input's output held until a temporary file is asked
        // for: the short ones' outputs must wait, and the first of them
        // fails to. The run stops while the first output's writer is held
        // in its write, and ends once that write is out.
        const HeldRun run = held_run(paths, ref, 2, room, count_stop, [] { return rooms_made.load() > 0; });
        EXPECT_TRUE(run.let_go_in_time) << "no temporary file was asked for while the first output was held";
        EXPECT_EQ(run.outcome.ends, SetOutcome::Ends::wait_failed);
        EXPECT_EQ(run.outcome.error, ENOSPC);
        EXPECT_EQ(stops.load(), 1);
        // What was written is a start of the whole, never another input's
        // output out of its place, and ends at a line end.
        EXPECT_EQ(run.output, all.substr(0, run.output.size()));
        EXPECT_TRUE(run.output.empty() || run.output.back() == '\n');
        // Every temporary file and input closed, also those left waiting.
        EXPECT_EQ(open_files(), files_before);
    }
}

// A run stopped by the worker whose turn it is (its write fails) with the
// other worker waiting to take an input, its window full: the stop wakes
// it, and the run ends.
TEST(InputSet, AStopWakesAWorkerThatWaitsToTakeAnInput)
{
    Folder folder;
    // The first input's record comes after lines that take a while to pass
    // over, so that the other worker has taken all the window allows.
    std::string slow;
    while (slow.size() < (std::size_t{16} << 20)) slow += "12-11-13 06:00:00 INFO CONTROL 12-11-13 06:00:00 CONT\n";
    slow += "12-11-13 06:00:00 CONT\n";
    std::vector<std::string> paths = {folder.add("slow", slow)};
    for (int i = 1; i < 9; ++i) paths.push_back(folder.add("short" + std::to_string(i), "12-11-13 06:00:00 CONT\n"));
    std::vector<const char*> names;
    for (const std::string& path : paths) names.push_back(path.c_str());
    const int files_before = open_files();
    // Output to a file open for reading only: every write fails.
    const platform::OpenResult read_only = platform::open_for_reading(paths[1].c_str());
    ASSERT_EQ(read_only.error, 0);
    SetPlan plan;
    plan.workers = 2;
    plan.reference_jd = reference::jdn(2012, 11, 13);
    plan.out = read_only.handle;
    auto run = std::async(std::launch::async, [&] { return filter_inputs_in_turn(names.data(), names.size(), plan); });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end: a worker still waits to take an input";
        std::_Exit(1);
    }
    EXPECT_EQ(run.get().ends, SetOutcome::Ends::write_failed);
    platform::close(read_only.handle);
    // The outputs left waiting had their temporary files closed.
    EXPECT_EQ(open_files(), files_before);
}

}  // namespace
}  // namespace contlapse
