// The few things the program needs from the operating system, in its own
// terms: open a named file for reading, read and write bytes, tell a
// terminal, and put an error into words. One implementation per system
// (platform_posix.cpp, platform_win32.cpp); the build picks the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace contlapse::platform {

// An open file, pipe or terminal, opaque outside the platform files.
struct Handle {
    std::intptr_t value;
};

// An operating-system error: errno on POSIX, GetLastError() on Windows.
// Zero is no error.
using Error = int;

Handle standard_input() noexcept;
Handle standard_output() noexcept;
Handle standard_error() noexcept;

struct OpenResult {
    Handle handle;
    Error error;  // when not zero, there is no handle
};

// Opens the file named by `path`, UTF-8, for reading its bytes as they are.
OpenResult open_for_reading(const char* path) noexcept;

// A new file for the program's own use, open for writing and for read_at(),
// in temporary_directory(). It has no name at all (Linux, where the file
// system allows), none left by the time it is returned (POSIX), or loses
// it when closed or the process ends however it ends (Windows): no file is
// left behind, whatever stops the program.
OpenResult open_temporary() noexcept;

// Where open_temporary() makes its files: $TMPDIR, or the system's
// directory for them (/tmp; GetTempPath on Windows).
std::string temporary_directory();
void close(Handle handle) noexcept;

struct Transfer {
    std::size_t bytes;  // 0 from read() at the end of the input
    Error error;        // when not zero, nothing was transferred
};

// One read or write, of at most `size` bytes, retried when a signal
// interrupts it before any byte moved.
Transfer read(Handle handle, char* buffer, std::size_t size) noexcept;
Transfer write(Handle handle, const char* data, std::size_t size) noexcept;

// One read of at most `size` bytes from `offset` of a regular file, for
// several threads reading one file at once: the offset is the read's own,
// whatever the others read. 0 bytes at or past the file's end. On Windows
// such a read moves the handle's position, which no other read of the
// program's uses, and the reads of one handle go one after another: each
// thread reads a handle of its own (handle_for_one_thread()).
Transfer read_at(Handle handle, char* buffer, std::size_t size, std::uint64_t offset) noexcept;

// One write of at most `size` bytes at `offset` of a file of the program's
// own (open_temporary()), retried when a signal interrupts it before any
// byte moved: a file written over from its start again and again, with no
// seek between.
Transfer write_at(Handle handle, const char* data, std::size_t size, std::uint64_t offset) noexcept;

// A handle to the file that `handle` is open to, for one thread's reads
// with read_at() beside other threads' reads: on Windows a handle of its
// own (the same one, where none can be had), to be closed by the caller;
// elsewhere `handle` itself, whose positioned reads share nothing.
Handle handle_for_one_thread(Handle handle) noexcept;

// Where the next read() of the regular file `handle` begins, as an offset
// from the file's start; nothing where `handle` is no regular file (a
// pipe, whose bytes cannot be read again) or cannot tell.
std::optional<std::uint64_t> read_position(Handle handle) noexcept;

// A shared library of the system's, loaded by its file name as the system
// finds it ("libz.so.1"), and one of its symbols: null where either cannot
// be had. For a library that only a rare path wants, so that it is not
// loaded at every start.
void* load_library(const char* name) noexcept;
void* library_symbol(void* library, const char* name) noexcept;

// The size of the file `path` names, where it is a regular file; nothing
// where it is anything else or cannot be looked at. Nothing is opened: a
// named pipe is not.
std::optional<std::uint64_t> regular_file_size(const char* path) noexcept;

// The size of the regular file `handle`, 0 where it cannot be had.
std::uint64_t file_size(Handle handle) noexcept;

// The names in the folder `folder` (UTF-8; "." and ".." left out), in no
// order, or the error that kept them from being read.
struct FolderNames {
    std::vector<std::string> names;
    Error error = 0;
};
FolderNames folder_names(const char* folder);

// When the file `path` names was last written, in nanoseconds since some
// moment of the system's (the same for every file); nothing where it
// cannot be looked at.
std::optional<std::int64_t> modification_time(const char* path) noexcept;

// A pipe within the process: what is written to `write_end` is read from
// `read_end`, in order. The writer's end holds at least `room` bytes
// unread before a write waits, where the system lets it. Nothing where
// no pipe can be had; close() gives back each end.
struct Pipe {
    Handle read_end;
    Handle write_end;
};
std::optional<Pipe> make_pipe(std::size_t room) noexcept;

// The folder separators of a path: '/', and '\\' too on Windows.
bool is_folder_separator(char c) noexcept;

// What a name or a handle leads to: the device and the file's number on it,
// the same for every name of one file (a pipe as "-", /dev/stdin and
// /proc/self/fd/0; a named pipe by two paths).
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t file;
    bool regular;  // a regular file, whose every open reads on its own
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names, or of the file `handle` is open to;
// nothing where it cannot be looked at. The path is not opened: a named
// pipe is not. Nothing on Windows, whose pipes take a handle of their own
// each time they are opened, and whose files tell their number only once
// opened.
std::optional<FileIdentity> file_identity(const char* path) noexcept;
std::optional<FileIdentity> file_identity(Handle handle) noexcept;

// How many files this process may have open at once (its soft limit),
// where the system sets one.
std::optional<std::uint64_t> most_open_files() noexcept;

// How many processors this process may run on (its affinity), at least 1.
unsigned usable_processors() noexcept;

// Whether `handle` is a terminal or console, which wants each line at once.
bool is_terminal(Handle handle) noexcept;

// Whether `handle` is a regular file, whose reads never wait for a writer.
bool is_regular_file(Handle handle) noexcept;

// Whether a read of `handle` (a pipe, terminal or socket) would return at
// once, without waiting for more input to arrive.
bool input_ready(Handle handle) noexcept;

// What one thread rings to end another's wait for input: for a thread
// that reads a pipe ahead of the program and must stop while the pipe's
// writer holds it open and sends nothing. An eventfd on Linux, a pipe pair
// elsewhere on POSIX. None on Windows, which offers no wait on a pipe that
// another thread can end soundly: there such a read waits as before.
struct Wake {
    Handle watched;  // what a wait watches
    Handle rung;     // what wake() writes to: `watched` itself for an eventfd
};

// A new wake, or nothing where none can be had (no descriptor left, or
// Windows); close() gives back its handles.
std::optional<Wake> make_wake() noexcept;
void close(const Wake& wake) noexcept;

// Rings `wake`, from any thread: every wait_for_input() on it, the one in
// progress and all later ones, returns at once.
void wake(const Wake& wake) noexcept;

// Waits until a read of `handle` would return at once (bytes, the end, or
// an error for the read to report), or until `wake` is rung: false when it
// was rung.
bool wait_for_input(Handle handle, const Wake& wake) noexcept;

// The error that says memory ran out.
Error out_of_memory() noexcept;

// The system's text for an error, without a final period or line ending.
std::string error_text(Error error);

// Whether opening a file failed because no file has that name.
bool is_no_such_file(Error error) noexcept;

// Whether a write failed because the reading end of a pipe has gone, which
// ends the program quietly, as the signal would.
bool is_broken_pipe(Error error) noexcept;

#if defined(_WIN32)
// A UTF-16 command-line argument as UTF-8, the program's own encoding. A
// lone surrogate, which UTF-8 cannot hold, becomes U+FFFD.
std::string utf8_from_wide(const wchar_t* text);
#endif

// What ends an output line: a line feed, or CR LF on Windows, as that
// system's text output does.
#if defined(_WIN32)
inline constexpr std::string_view kLineEnding = "\r\n";
#else
inline constexpr std::string_view kLineEnding = "\n";
#endif

}  // namespace contlapse::platform
