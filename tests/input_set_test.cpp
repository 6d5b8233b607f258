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
#include <system_error>
#include <utility>
#include <vector>
#include <thread>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// Workers whose buffer or thread cannot be had: those had take every
// input, with the same output and messages; where not even the first can
// be had, nothing is read or written, and memory that ran out is said of
// the first input.
std::atomic<unsigned> workers_asked{0};
unsigned refused_from = 0;
bool refuse_memory = true;
void refuse_workers(unsigned worker)
{
    ++workers_asked;
    if (worker < refused_from) return;
    if (refuse_memory) throw std::bad_alloc();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(InputSet, WorkersThatCannotBeHadLeaveTheirInputsToTheOthers)
{
    Folder folder;
    std::mt19937 rng(44);
    std::vector<std::string> paths;
    for (int i = 0; i < 9; ++i) paths.push_back(folder.add("log" + std::to_string(i), random_log(rng, rng() % 400)));
    paths.push_back((folder.path() / "missing").string());
    const double ref = reference::jdn(2012, 11, 13);
    const Written expected = one_by_one(paths, ref);
    for (const bool memory : {true, false}) {
        refuse_memory = memory;
        for (const unsigned from : {1U, 3U}) {
            SCOPED_TRACE(testing::Message() << (memory ? "memory" : "a thread") << " refused from worker " << from);
            refused_from = from;
            workers_asked = 0;
            SetOutcome outcome;
            const Written got = inputs_at_once(paths, ref, 8, &outcome, platform::open_temporary, refuse_workers);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(outcome.ends, SetOutcome::Ends::done);
            EXPECT_TRUE(outcome.some_failed);
            EXPECT_EQ(workers_asked.load(), from + 1) << "no worker is tried after the first refused";
        }
    }
    refuse_memory = true;
    refused_from = 0;
    SetOutcome outcome;
    const Written got = inputs_at_once(paths, ref, 8, &outcome, platform::open_temporary, refuse_workers);
    EXPECT_EQ(got, Written{});
    EXPECT_EQ(outcome.ends, SetOutcome::Ends::out_of_memory);
    ASSERT_NE(outcome.path, nullptr);
    EXPECT_EQ(std::string(outcome.path), paths[0]);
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

#if !defined(_WIN32)
// Waits up to 120 s for `event`: whether it came.
bool comes(const std::function<bool()>& event)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!event()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The name by which the set opens the reading end of `pipe`.
std::string path_of(const test_support::Pipe& pipe)
{
    return "/dev/fd/" + std::to_string(pipe.reading().value);
}

void send(const test_support::Pipe& pipe, std::string_view text)
{
    while (!text.empty()) {
        const platform::Transfer put = platform::write(pipe.writing(), text.data(), text.size());
        ASSERT_EQ(put.error, 0);
        text.remove_prefix(put.bytes);
    }
}

// A temporary file that takes writes but cannot be read back.
platform::OpenResult unreadable_room() noexcept
{
    ++rooms_made;
    const int opened = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (opened < 0) return {{-1}, errno};
    return {{opened}, 0};
}

// The run `run` once it has ended, or the test's end where it does not
// (a worker still waits).
SetOutcome ended(std::future<SetOutcome>& run)
{
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end";
        std::_Exit(1);
    }
    return run.get();
}

// An output that waited in a temporary file is copied out when its turn
// comes, by the worker of the input before it (that input a pipe that ends
// once the output waits) or by its own worker (a pipe that sends its last
// line once its turn has come: the next input, taken after the turn
// passed, has asked for a temporary file). A copy that fails stops the
// run with its error: a write to the output (a full disk) as a failed
// write, a read of the temporary file as the temporary file's.
TEST(InputSet, ACopyOutThatFailsStopsTheRunWithItsError)
{
    Folder folder;
    const std::string record = "12-11-13 06:00:00 CONT\n";
    const std::string short_log = folder.add("short", record + record + record);
    struct Case {
        bool own_worker;
        bool unreadable;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.own_worker ? "its own worker" : "the worker before") + ", " +
                     (c.unreadable ? "temporary file unreadable" : "output full"));
        test_support::Pipe first, second;
        const std::vector<std::string> paths = {path_of(first), c.own_worker ? path_of(second) : short_log, short_log};
        const int out = ::open(c.unreadable ? "/dev/null" : "/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        SetPlan plan;
        plan.workers = 2;
        plan.reference_jd = reference::jdn(2012, 11, 13);
        plan.out = {out};
        plan.open_waiting_room = c.unreadable ? unreadable_room : counted_room;
        plan.stopped = count_stop;
        rooms_made = 0;
        stops = 0;
        if (c.own_worker) send(second, record);
        auto run = std::async(std::launch::async, [&] { return test_support::paths_in_turn(paths, plan); });
        EXPECT_TRUE(comes([&] { return rooms_made.load() >= (c.own_worker ? 1 : 2); }));
        first.close_writing();
        if (c.own_worker) {
            EXPECT_TRUE(comes([] { return rooms_made.load() >= 2; }));
            send(second, record);
            second.close_writing();
        }
        const SetOutcome outcome = ended(run);
        EXPECT_EQ(outcome.ends, c.unreadable ? SetOutcome::Ends::wait_failed : SetOutcome::Ends::write_failed);
        EXPECT_EQ(outcome.error, c.unreadable ? EBADF : ENOSPC);
        EXPECT_EQ(stops.load(), 1);
        ::close(out);
    }
}

// Where the temporary files of the test below go: one named file, whose
// size tells what was written to it. Asked for, it waits for the run to
// stop first.
std::string named_room_path;
platform::OpenResult room_once_stopped() noexcept
{
    ++rooms_made;
    for (int i = 0; stops.load() == 0 && i < 120000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int opened = ::open(named_room_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (opened < 0) return {{-1}, errno};
    return {{opened}, 0};
}

// A worker whose output waits in a temporary file writes no more to it
// once the run has stopped: at most the block it was about to write, of an
// output of megabytes. The first input, a pipe, sends its record once that
// worker has asked for its temporary file, and its write fails.
TEST(InputSet, AWorkerWritesNoMoreToItsTemporaryFileOnceTheRunHasStopped)
{
    Folder folder;
    std::string dense;
    for (int i = 0; i < 400000; ++i) dense += "12-11-13 06:00:00 CONT\n";
    test_support::Pipe first;
    const std::vector<std::string> paths = {path_of(first), folder.add("dense", dense)};
    named_room_path = (folder.path() / "room").string();
    const platform::OpenResult read_only = platform::open_for_reading(paths[1].c_str());
    ASSERT_EQ(read_only.error, 0);
    SetPlan plan;
    plan.workers = 2;
    plan.reference_jd = reference::jdn(2012, 11, 13);
    plan.out = read_only.handle;  // every write fails
    plan.open_waiting_room = room_once_stopped;
    plan.stopped = count_stop;
    stops = 0;
    rooms_made = 0;
    auto run = std::async(std::launch::async, [&] { return test_support::paths_in_turn(paths, plan); });
    EXPECT_TRUE(comes([] { return rooms_made.load() >= 1; }));
    send(first, "12-11-13 06:00:00 CONT\n");
    first.close_writing();
    const SetOutcome outcome = ended(run);
    platform::close(read_only.handle);
    EXPECT_EQ(outcome.ends, SetOutcome::Ends::write_failed);
    EXPECT_EQ(stops.load(), 1);
    ASSERT_TRUE(std::filesystem::exists(named_room_path));
    EXPECT_LE(std::filesystem::file_size(named_room_path), OutputWriter::kDefaultCapacity);
}

// The first temporary file asked for is made, the second cannot be.
platform::OpenResult second_room_fails() noexcept
{
    return ++rooms_made == 1 ? platform::open_temporary() : platform::OpenResult{{-1}, ENOSPC};
}

// A run that stops while an output that waited is being copied out, its
// writer held in a write to a reader that takes nothing, ends once the
// writer has written on to a line end: the output never ends inside a
// record. The stop comes from the worker of a pipe, once the output is
// full (the copy is under way): its line makes it ask for a temporary
// file, which cannot be made.
TEST(InputSet, AStopWhileAnOutputIsCopiedOutEndsAtALineEnd)
{
    Folder folder;
    std::string dense;
    for (int i = 0; i < 200000; ++i) dense += "12-11-13 06:00:" + std::to_string(10 + i % 50) + " CONT " + std::to_string(i) + "\n";
    test_support::Pipe first, third;
    const std::vector<std::string> paths = {path_of(first), folder.add("dense", dense), path_of(third)};
    const double ref = reference::jdn(2012, 11, 13);
    const std::string all = one_by_one({paths[1]}, ref).output;
    stops = 0;
    rooms_made = 0;
    test_support::HeldOutput out([] { return rooms_made.load() >= 2; });
    SetPlan plan;
    plan.workers = 2;
    plan.reference_jd = ref;
    plan.out = out.handle();
    plan.open_waiting_room = second_room_fails;
    plan.stopped = count_stop;
    auto run = std::async(std::launch::async, [&] { return test_support::paths_in_turn(paths, plan); });
    EXPECT_TRUE(comes([] { return rooms_made.load() >= 1; }));
    first.close_writing();
    // The copy is under way once the held output's pipe holds something.
    EXPECT_TRUE(comes([&] {
        int held = 0;
        return ::ioctl(static_cast<int>(out.handle().value), FIONREAD, &held) == 0 && held > 0;
    }));
    send(third, "12-11-13 06:00:00 CONT third\n");
    EXPECT_TRUE(comes([] { return rooms_made.load() >= 2; }));
    third.close_writing();  // its worker may read on to its end
    const SetOutcome outcome = ended(run);
    const std::string output = out.finish();
    EXPECT_TRUE(out.let_go_in_time());
    EXPECT_EQ(outcome.ends, SetOutcome::Ends::wait_failed);
    EXPECT_EQ(stops.load(), 1);
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(output, all.substr(0, output.size()));
}

// Line buffered (a terminal's reader): each record goes out in a write of
// its own, as it is found, also in a set. A socket of datagrams keeps each
// write apart.
TEST(InputSet, LineBufferedRecordsGoOutOneAWrite)
{
    Folder folder;
    const std::string log = "12-11-13 06:00:00 CONT a\nnoise\n12-11-13 06:00:01 CONT b\n12-11-13 06:00:02 CONT c\n";
    const std::vector<std::string> paths = {folder.add("a", log), folder.add("b", log)};
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    SetPlan plan;
    plan.workers = 2;
    plan.reference_jd = reference::jdn(2012, 11, 13);
    plan.out = {ends[0]};
    plan.line_buffered = true;
    const SetOutcome outcome = test_support::paths_in_turn(paths, plan);
    EXPECT_EQ(outcome.ends, SetOutcome::Ends::done);
    std::vector<std::string> writes;
    char block[1 << 17];
    for (ssize_t n; (n = ::recv(ends[1], block, sizeof block, MSG_DONTWAIT)) > 0;) {
        writes.emplace_back(block, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    ::close(ends[1]);
    // The first input's records, whose turn it is, one a write; the
    // second's may have waited in a temporary file, and come out at once.
    ASSERT_GE(writes.size(), 4U);
    const std::string all = one_by_one(paths, plan.reference_jd).output;
    EXPECT_EQ(writes[0] + writes[1] + writes[2], all.substr(0, all.size() / 2));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[static_cast<std::size_t>(i)].find('\n'), writes[static_cast<std::size_t>(i)].size() - 1)
            << writes[static_cast<std::size_t>(i)];
    }
}
#endif

}  // namespace
}  // namespace contlapse
