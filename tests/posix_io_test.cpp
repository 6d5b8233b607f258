// Input and output as only the POSIX systems have them: reads and writes
// that a signal interrupts, and the program writing to a terminal. On
// Windows each test says that it is skipped.
#include <gtest/gtest.h>

#include "platform.h"

#if !defined(_WIN32)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#endif
#if defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)
#include <zstd.h>
#endif

#include "contlapse.h"
#include "gzip_streams.h"
#include "test_support.h"
#endif

namespace contlapse {
namespace {

#if !defined(_WIN32)
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::Pipe;

// Long enough for a loaded machine or an emulator, and only ever waited in
// full when something is wrong.
constexpr auto kPatience = 60s;

std::atomic<int> signals_handled{0};

void count_signal(int)
{
    signals_handled.fetch_add(1);
}

// A handler for SIGUSR1 that only counts, installed without SA_RESTART, so
// that a read or write it interrupts before any byte moved fails with
// EINTR; the handler before it is put back at the end.
class CountingHandler {
public:
    CountingHandler()
    {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(SIGUSR1, &action, &old_) == 0;
    }
    ~CountingHandler()
    {
        if (installed_) ::sigaction(SIGUSR1, &old_, nullptr);
    }
    CountingHandler(const CountingHandler&) = delete;
    CountingHandler& operator=(const CountingHandler&) = delete;

    bool installed() const noexcept { return installed_; }

private:
    struct sigaction old_ {};
    bool installed_;
};

// The calling thread's id in /proc, or 0 where there is none.
long thread_id()
{
#if defined(__linux__)
    return static_cast<long>(::syscall(SYS_gettid));
#else
    return 0;
#endif
}

// The state of thread `id` of this process, as /proc gives it: 'S' while
// it sleeps in the kernel, as a thread blocked in a read or write does, and
// 0 when the system does not tell.
char thread_state(long id)
{
    if (id == 0) return 0;
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state follows the command name, which is in parentheses.
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '\0';
}

// Waits until `done` is true, checking every 100 microseconds, or until the
// patience runs out. Returns whether it came true.
bool wait_for(const std::function<bool()>& done)
{
    const auto until = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Runs `call`, which blocks, on a thread of its own, and sends that thread
// SIGUSR1 several times while it waits in the call; then lets the call go
// on with `unblock` and returns what it returned. Where the system tells
// (/proc on Linux), each signal is sent only once the thread sleeps, so
// that the signal interrupts the call itself; elsewhere a pause of a few
// milliseconds before each makes that all but certain.
platform::Transfer interrupted(const std::function<platform::Transfer()>& call, const std::function<void()>& unblock)
{
    const CountingHandler handler;
    if (!handler.installed()) {
        const int error = errno;
        ADD_FAILURE() << "no handler for SIGUSR1: " << std::strerror(error);
        return {0, error};
    }
    std::atomic<bool> started{false};
    std::atomic<long> id{0};
    std::atomic<bool> returned{false};
    platform::Transfer result{0, 0};
    std::thread thread([&] {
        id = thread_id();
        started = true;
        result = call();
        returned = true;
    });
    EXPECT_TRUE(wait_for([&] { return started.load(); }));
    for (int round = 0; round < 5 && !returned; ++round) {
        if (thread_state(id) == 0) {
            std::this_thread::sleep_for(5ms);
        } else {
            EXPECT_TRUE(wait_for([&] { return returned || thread_state(id) == 'S'; })) << "the thread never slept";
        }
        if (returned) break;
        const int before = signals_handled;
        const int sent = ::pthread_kill(thread.native_handle(), SIGUSR1);
        EXPECT_EQ(sent, 0) << std::strerror(sent);
        if (sent != 0) break;
        EXPECT_TRUE(wait_for([&] { return signals_handled > before; })) << "the signal was not handled";
    }
    EXPECT_FALSE(returned) << "the call came back before there was anything to move (error "
                           << result.error << ": " << platform::error_text(result.error) << ")";
    unblock();
    thread.join();
    return result;
}

// The descriptor of one end of a pipe.
int fd(platform::Handle end)
{
    return static_cast<int>(end.value);
}
#endif

// A signal that arrives while the program waits for input (a job stopped
// and continued, a timer) does not end the reading: the read is made again
// and returns the bytes that come after it; also where the parent left the
// pipe non-blocking, and the read waits in poll(), which the signal
// interrupts too.
#if !defined(_WIN32)  // no signal interrupts a read on Windows
TEST(Platform, ReadGoesOnAfterASignal)
{
    for (const bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "a non-blocking pipe" : "a pipe");
        const Pipe pipe;
        if (nonblocking) {
            const int flags = ::fcntl(fd(pipe.reading()), F_GETFL);
            ASSERT_EQ(::fcntl(fd(pipe.reading()), F_SETFL, flags | O_NONBLOCK), 0);
        }
        char buffer[16];
        const platform::Transfer got = interrupted(
            [&] { return platform::read(pipe.reading(), buffer, sizeof buffer); },
            [&] { EXPECT_EQ(::write(fd(pipe.writing()), "CONT\n", 5), 5); });
        EXPECT_EQ(got.error, 0) << platform::error_text(got.error);
        EXPECT_EQ(std::string(buffer, got.bytes), "CONT\n");
    }
}
#endif

// The same for a write that waits for room in a full pipe.
#if !defined(_WIN32)  // no signal interrupts a write on Windows
TEST(Platform, WriteGoesOnAfterASignal)
{
    const Pipe pipe;
    // Fill the pipe, so that the next write waits for its reader.
    const int flags = ::fcntl(fd(pipe.writing()), F_GETFL);
    ASSERT_EQ(::fcntl(fd(pipe.writing()), F_SETFL, flags | O_NONBLOCK), 0);
    const std::string block(4096, 'f');
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = ::write(fd(pipe.writing()), block.data(), block.size());
        if (n < 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    ASSERT_EQ(::fcntl(fd(pipe.writing()), F_SETFL, flags), 0);

    const platform::Transfer put = interrupted([&] { return platform::write(pipe.writing(), "x", 1); },
                                               [&] {
                                                   // Empty the pipe, which makes room for the byte.
                                                   char buffer[4096];
                                                   for (std::size_t left = filled; left != 0;) {
                                                       const ssize_t n = ::read(fd(pipe.reading()), buffer,
                                                                                std::min(left, sizeof buffer));
                                                       ASSERT_GT(n, 0) << std::strerror(errno);
                                                       left -= static_cast<std::size_t>(n);
                                                   }
                                               });
    EXPECT_EQ(put.error, 0) << platform::error_text(put.error);
    ASSERT_EQ(put.bytes, 1u);
    char byte = 0;
    EXPECT_EQ(::read(fd(pipe.reading()), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}
#endif

#if !defined(_WIN32)
// A log followed through a pipe, in each form it may come in: as it is
// written, and as one gzip member or one zstd frame, for each format the
// build reads and the test can make.
struct FollowedLog {
    const char* format;
    std::string bytes;
};

constexpr std::string_view kFollowedLog = "12-11-13 06:00:00 CONT one\n12-11-13 07:00:00 CONT two\n";

#if defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)
// `text` as one zstd frame.
std::string zstd_text(std::string_view text)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(ZSTD_isError(size) ? 0 : size);
    return out;
}
#endif

// `text` compressed in each format the build reads and the test can make:
// none in a build that reads none.
std::vector<FollowedLog> compressed_forms([[maybe_unused]] std::string_view text)
{
    std::vector<FollowedLog> logs;
#if defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)
    logs.push_back({"gzip", test_support::gzip(text)});
#endif
#if defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)
    logs.push_back({"zstd", zstd_text(text)});
#endif
    return logs;
}

// The program run whole in a child process on `arguments` (its name
// first), reading the pipe `input` as standard input, writing to `out` and
// its messages to `said`. The child holds no end of the pipe but the one
// it reads: the input ends only when the test closes its writing end.
// `also_close`, where not -1, is closed in the child too; SIGPIPE is
// ignored there where `ignore_sigpipe`, so that a write to a pipe whose
// reader went away fails instead.
pid_t start_program(const Pipe& input, int out, const test_support::TempFile& said,
                    const std::vector<const char*>& arguments, int also_close = -1, bool ignore_sigpipe = false)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(fd(input.reading()), STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(fd(said.handle()), STDERR_FILENO) < 0) {
            ::_exit(100);
        }
        ::close(fd(input.writing()));
        if (also_close >= 0) ::close(also_close);
        if (ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
        std::vector<const char*> argv = arguments;
        argv.push_back(nullptr);
        ::_exit(run(static_cast<int>(arguments.size()), argv.data()));
    }
    return child;
}

// Whether the child ended within the patience, its status in `status`;
// one that did not is killed.
bool ends_in_time(pid_t child, int& status)
{
    const bool ended = wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return ended;
}

// A followed log whose output fails (a full disk), plain or compressed,
// read ahead on a thread of its own or not: the program ends with the
// write error as soon as it has written what it found (what the member or
// frame held), before it waits for more input, not once more comes. The
// pipe stays open, with nothing more sent, until the program has ended or
// the patience has run out; the thread that waits for more in a read of
// it ends with the program.
TEST(Program, AFailedWriteEndsAFollowedInputBeforeItWaits)
{
    std::vector<FollowedLog> logs = {{"text", std::string(kFollowedLog)}};
    for (FollowedLog& compressed : compressed_forms(kFollowedLog)) logs.push_back(std::move(compressed));
    for (const FollowedLog& log : logs) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(std::string(log.format) + ", -j " + threads);
            const Pipe input;
            const test_support::TempFile said;
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (full < 0) GTEST_SKIP() << "no /dev/full here: " << std::strerror(errno);
            const pid_t child = start_program(input, full, said, {"contlapse", "-j", threads, "-", "2012", "11", "13"});
            ::close(full);
            ASSERT_GT(child, 0) << std::strerror(errno);
            EXPECT_EQ(::write(fd(input.writing()), log.bytes.data(), log.bytes.size()),
                      static_cast<ssize_t>(log.bytes.size()));
            int status = 0;
            EXPECT_TRUE(ends_in_time(child, status)) << "the program waited for more input with its output failed";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
            EXPECT_EQ(said.contents(), "contlapse: write error: No space left on device\n");
        }
    }
}
#endif

#if !defined(_WIN32) && ((defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)) || (defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)))
// The output of kFollowedLog.
constexpr std::string_view kFollowedRecords =
    "0.250000 12-11-13 06:00:00 CONT one\n0.291667 12-11-13 07:00:00 CONT two\n";

// A compressed log followed through a pipe shows the records of each
// member or frame as it comes: they are out while the writer holds the pipe
// open and has sent nothing more, not once more comes or the input ends.
TEST(Program, AFollowedCompressedInputShowsEachMembersRecordsBeforeMoreComes)
{
    const std::vector<FollowedLog> logs = compressed_forms(kFollowedLog);
    ASSERT_FALSE(logs.empty());
    for (const FollowedLog& log : logs) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(std::string(log.format) + ", -j " + threads);
            Pipe input;
            const Pipe output;
            const test_support::TempFile said;
            const pid_t child =
                start_program(input, fd(output.writing()), said, {"contlapse", "-j", threads, "-", "2012", "11", "13"});
            ASSERT_GT(child, 0) << std::strerror(errno);
            EXPECT_EQ(::write(fd(input.writing()), log.bytes.data(), log.bytes.size()),
                      static_cast<ssize_t>(log.bytes.size()));
            std::string shown;
            const auto until = Clock::now() + kPatience;
            while (shown.size() < kFollowedRecords.size() && Clock::now() < until) {
                pollfd ready{fd(output.reading()), POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0) continue;
                char buffer[256];
                const ssize_t n = ::read(fd(output.reading()), buffer, sizeof buffer);
                if (n <= 0) break;
                shown.append(buffer, static_cast<std::size_t>(n));
            }
            int status = 0;
            const bool still_reading = ::waitpid(child, &status, WNOHANG) == 0;
            EXPECT_EQ(shown, kFollowedRecords) << "before more input came";
            EXPECT_TRUE(still_reading) << "the program ended, with status " << status << ", before its input did";
            // The input's end ends the program, with the records once.
            input.close_writing();
            EXPECT_TRUE(ends_in_time(child, status)) << "the program did not end with its input";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(said.contents(), "");
        }
    }
}
#endif

// The thread that reads a followed compressed log ahead ends with the
// program while it waits for more in a read of the pipe, the pipe's writer
// holding it open and sending nothing: here the program's output is a pipe
// whose reader goes away once the program waits both for room in it and
// for more input (every thread of the child asleep, the output pipe full),
// so that its thread is known to wait in the read when the write fails.
// The child ignores SIGPIPE, and ends as quietly as the signal would. On
// Linux, whose /proc tells the threads' states.
#if defined(__linux__) && ((defined(CONTLAPSE_TEST_ZLIB) && !defined(CONTLAPSE_NO_GZIP)) || (defined(CONTLAPSE_TEST_ZSTD) && !defined(CONTLAPSE_NO_ZSTD)))
TEST(Program, AFollowedCompressedInputsThreadEndsWhileItWaitsForMore)
{
    std::string text;
    while (text.size() < (std::size_t{3} << 17)) {
        text += "12-11-13 06:00:00 CONT " + std::string(60, static_cast<char>('a' + text.size() % 26)) + "\n";
    }
    const std::vector<FollowedLog> logs = compressed_forms(text);
    ASSERT_FALSE(logs.empty());
    for (const FollowedLog& log : logs) {
        SCOPED_TRACE(log.format);
        Pipe input;
        const test_support::TempFile said;
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0) << std::strerror(errno);
        const int capacity = ::fcntl(output[0], F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0) << std::strerror(errno);
        ASSERT_LT(log.bytes.size(), 4096u) << "the member must fit the input pipe";
        const pid_t child =
            start_program(input, output[1], said, {"contlapse", "-j", "2", "-", "2012", "11", "13"}, output[0], true);
        ::close(output[1]);
        ASSERT_GT(child, 0) << std::strerror(errno);
        EXPECT_EQ(::write(fd(input.writing()), log.bytes.data(), log.bytes.size()),
                  static_cast<ssize_t>(log.bytes.size()));
        // All of the member is in the pipe: a thread asleep has read it.
        const auto asleep = [&] {
            int held = 0;
            if (::ioctl(output[0], FIONREAD, &held) != 0 || held < capacity) return false;
            const std::filesystem::path tasks = "/proc/" + std::to_string(child) + "/task";
            std::error_code error;
            std::size_t count = 0;
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                std::ifstream stat(task.path() / "stat");
                std::string line;
                std::getline(stat, line);
                const std::size_t paren = line.rfind(')');
                if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'S') return false;
                ++count;
            }
            return !error && count >= 2;
        };
        EXPECT_TRUE(wait_for(asleep)) << "the program never waited for room and for input at once";
        ::close(output[0]);
        int status = 0;
        EXPECT_TRUE(ends_in_time(child, status)) << "the program waited for more input with its output gone";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_EQ(said.contents(), "");
    }
}
#endif

// Someone watching a terminal sees each record as soon as it is found, even
// when the input never makes the program wait (before a wait it writes out
// what it has anyway). Here the input is a regular file that holds a record
// and then a hole of 1 TiB, read as NUL bytes, which the program is still
// reading when the test has seen the record, or given up on it after a few
// seconds; the program writes to a pseudo-terminal, whose other side the
// test reads. The program runs whole, in a child process.
#if !defined(_WIN32)  // the output to a Windows console is tested by cli_test.sh
TEST(Program, TerminalShowsARecordAtOnce)
{
    const test_support::TempFile input("12-11-13 22:24:21 CONT\n");
    const int input_fd = static_cast<int>(input.handle().value);
    if (::ftruncate(input_fd, off_t{1} << 40) != 0) {
        GTEST_SKIP() << "no sparse file of 1 TiB here: " << std::strerror(errno);
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    const char* slave_name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || (slave_name = ::ptsname(master)) == nullptr) {
        const int error = errno;
        ::close(master);
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(error);
    }
    const int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        const int error = errno;
        ::close(master);
        GTEST_SKIP() << "the pseudo-terminal does not open: " << std::strerror(error);
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(master);
        if (::dup2(input_fd, STDIN_FILENO) < 0 || ::dup2(slave, STDOUT_FILENO) < 0) ::_exit(100);
        const char* const argv[] = {"contlapse", "-", "2012", "11", "13", nullptr};
        ::_exit(run(5, argv));
    }
    ::close(slave);
    ASSERT_GT(child, 0) << std::strerror(errno);

    const std::string_view expected = "0.933576 12-11-13 22:24:21 CONT";
    std::string shown;
    const auto until = Clock::now() + kPatience;
    while (shown.find(expected) == std::string::npos && Clock::now() < until) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended, and the terminal with it
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    const bool still_reading = ::waitpid(child, &status, WNOHANG) == 0;
    if (still_reading) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(master);

    EXPECT_NE(shown.find(expected), std::string::npos) << "the terminal shows '" << shown << "'";
    EXPECT_TRUE(still_reading) << "the program ended, with status " << status << ", before its input did";
}
#endif

}  // namespace
}  // namespace contlapse
