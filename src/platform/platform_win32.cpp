// platform.h on Windows: handles, the wide file API, consoles written in
// UTF-16 and the system's own error texts.
#include "platform.h"

#include <atomic>
#include <iterator>
#include <string>
#include <windows.h>

#include "utf16_from_utf8.h"

namespace contlapse::platform {
namespace {

HANDLE native(Handle handle) noexcept
{
    return reinterpret_cast<HANDLE>(handle.value);
}

Handle wrap(HANDLE handle) noexcept
{
    return {reinterpret_cast<std::intptr_t>(handle)};
}

Error last_error() noexcept
{
    return static_cast<Error>(::GetLastError());
}

// ReadFile and WriteFile take a 32-bit count.
DWORD clamp(std::size_t size) noexcept
{
    return size > (std::size_t{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(size);
}

// Bit 29 marks an error code as the program's own: the system's never have
// it. This one says what POSIX systems say when the input is a folder.
constexpr Error kIsADirectory = Error{1} << 29 | 1;

// Whether `handle` is a console, which is written characters, not bytes.
bool is_console(HANDLE handle) noexcept
{
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// The consoles written to so far, each with its converter, which keeps a
// character cut between two writes. The program writes to standard output
// and standard error, so a few places are plenty; were they all taken, the
// first would be given up, and at most one cut character lost.
class Consoles {
public:
    Utf16FromUtf8& converter(HANDLE console) noexcept
    {
        for (Place& place : places_) {
            if (place.console == console) return place.converter;
        }
        for (Place& place : places_) {
            if (place.console == nullptr) {
                place.console = console;
                return place.converter;
            }
        }
        places_[0] = {console, {}};
        return places_[0].converter;
    }

    // A character still cut short when the program ends shows as U+FFFD,
    // as the text's other bad bytes do.
    ~Consoles()
    {
        for (Place& place : places_) {
            wchar_t unit;
            DWORD n = 0;
            if (place.converter.finish(&unit) != 0) ::WriteConsoleW(place.console, &unit, 1, &n, nullptr);
        }
    }

private:
    struct Place {
        HANDLE console = nullptr;
        Utf16FromUtf8 converter;
    };
    Place places_[4];
};

Consoles consoles;

// Writes UTF-8 to a console as the characters it encodes, a block at a time,
// each in one call where it fits.
Transfer write_console(HANDLE console, const char* data, std::size_t size) noexcept
{
    wchar_t wide[8192];
    const Utf16FromUtf8::Step step =
        consoles.converter(console).convert(std::string_view(data, size), wide, std::size(wide));
    for (std::size_t done = 0; done < step.units;) {
        DWORD n = 0;
        if (!::WriteConsoleW(console, wide + done, static_cast<DWORD>(step.units - done), &n, nullptr)) {
            return {0, last_error()};
        }
        if (n == 0) return {0, ERROR_WRITE_FAULT};  // no progress: do not spin
        done += n;
    }
    return {step.bytes, 0};
}

std::wstring wide_from_utf8(std::string_view text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

}  // namespace

std::string utf8_from_wide(const wchar_t* text)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

Handle standard_input() noexcept
{
    return wrap(::GetStdHandle(STD_INPUT_HANDLE));
}

Handle standard_output() noexcept
{
    return wrap(::GetStdHandle(STD_OUTPUT_HANDLE));
}

Handle standard_error() noexcept
{
    return wrap(::GetStdHandle(STD_ERROR_HANDLE));
}

OpenResult open_for_reading(const char* path) noexcept
{
    std::wstring wide;
    try {
        wide = wide_from_utf8(path);
    } catch (...) {
        return {{0}, ERROR_NOT_ENOUGH_MEMORY};
    }
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const Error error = last_error();
        // A folder does not open as a file, and Windows calls that a denied
        // access: say what it is, in the words POSIX systems use.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = ::GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return {{0}, kIsADirectory};
            }
        }
        return {{0}, error};
    }
    return {wrap(file), 0};
}

namespace {

// GetTempPath's folder (TMP, TEMP, or the user's own), with its last
// backslash; empty where it cannot be had.
std::wstring temporary_folder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD size = ::GetTempPathW(static_cast<DWORD>(std::size(folder)), folder);
    if (size == 0 || size > MAX_PATH) return {};
    return std::wstring(folder, size);
}

}  // namespace

std::string temporary_directory()
{
    const std::wstring folder = temporary_folder();
    return folder.empty() ? std::string("the temporary folder") : utf8_from_wide(folder.c_str());
}

OpenResult open_temporary() noexcept
{
    try {
        const std::wstring folder = temporary_folder();
        if (folder.empty()) return {{0}, ERROR_PATH_NOT_FOUND};
        // A name of its own, made at once with the file (CREATE_NEW), which
        // is deleted with its last handle: when the process ends, however it
        // ends.
        static std::atomic<unsigned> made{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            LARGE_INTEGER now;
            ::QueryPerformanceCounter(&now);
            const std::wstring name = folder + L"contlapse-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(made++) + L"-" + std::to_wstring(now.QuadPart) + L".tmp";
            const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                              nullptr);
            if (file != INVALID_HANDLE_VALUE) return {wrap(file), 0};
            const Error error = last_error();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {{0}, error};
        }
        return {{0}, ERROR_FILE_EXISTS};
    } catch (...) {
        return {{0}, ERROR_NOT_ENOUGH_MEMORY};
    }
}

void close(Handle handle) noexcept
{
    ::CloseHandle(native(handle));
}

Handle handle_for_one_thread(Handle handle) noexcept
{
    // A new handle opens a file object of its own: its reads neither move
    // the other's position nor wait for the other's reads.
    const HANDLE own = ::ReOpenFile(native(handle), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
    return own == INVALID_HANDLE_VALUE ? handle : wrap(own);
}

Transfer read(Handle handle, char* buffer, std::size_t size) noexcept
{
    DWORD n = 0;
    if (::ReadFile(native(handle), buffer, clamp(size), &n, nullptr)) return {n, 0};
    const Error error = last_error();
    // The writing end of a pipe closed: the end of the input, not a failure.
    if (error == ERROR_BROKEN_PIPE) return {0, 0};
    return {0, error};
}

Transfer read_at(Handle handle, char* buffer, std::size_t size, std::uint64_t offset) noexcept
{
    OVERLAPPED from{};
    from.Offset = static_cast<DWORD>(offset);
    from.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (::ReadFile(native(handle), buffer, clamp(size), &n, &from)) return {n, 0};
    const Error error = last_error();
    // A read from the end of the file on, where the file ends.
    if (error == ERROR_HANDLE_EOF) return {0, 0};
    return {0, error};
}

Transfer write_at(Handle handle, const char* data, std::size_t size, std::uint64_t offset) noexcept
{
    OVERLAPPED to{};
    to.Offset = static_cast<DWORD>(offset);
    to.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!::WriteFile(native(handle), data, clamp(size), &n, &to)) return {0, last_error()};
    if (n == 0) return {0, ERROR_WRITE_FAULT};  // no progress: do not spin
    return {n, 0};
}

std::optional<std::uint64_t> read_position(Handle handle) noexcept
{
    // A pipe has no position (SetFilePointerEx's result would be undefined).
    if (!is_regular_file(handle)) return std::nullopt;
    LARGE_INTEGER at;
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(native(handle), none, &at, FILE_CURRENT) || at.QuadPart < 0) return std::nullopt;
    return static_cast<std::uint64_t>(at.QuadPart);
}

void* load_library(const char* name) noexcept
{
    return ::LoadLibraryA(name);
}

void* library_symbol(void* library, const char* name) noexcept
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

namespace {

// What the file system says of the file `path` names, without opening it.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes_of(const char* path) noexcept
{
    std::wstring wide;
    try {
        wide = wide_from_utf8(path);
    } catch (...) {
        return std::nullopt;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

}  // namespace

std::optional<std::uint64_t> regular_file_size(const char* path) noexcept
{
    const std::optional<WIN32_FILE_ATTRIBUTE_DATA> found = attributes_of(path);
    if (!found) return std::nullopt;
    const WIN32_FILE_ATTRIBUTE_DATA& data = *found;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return std::nullopt;
    return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

std::uint64_t file_size(Handle handle) noexcept
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(native(handle), &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

FolderNames folder_names(const char* folder)
{
    FolderNames found;
    std::wstring pattern;
    try {
        pattern = wide_from_utf8(folder);
    } catch (...) {
        found.error = ERROR_NOT_ENOUGH_MEMORY;
        return found;
    }
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE listing = ::FindFirstFileW(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        const Error error = last_error();
        // An empty folder has no first file; a folder always has "." in it.
        if (error != ERROR_FILE_NOT_FOUND) found.error = error;
        return found;
    }
    do {
        const std::string name = utf8_from_wide(entry.cFileName);
        if (name != "." && name != "..") found.names.push_back(name);
    } while (::FindNextFileW(listing, &entry));
    const Error error = last_error();
    if (error != ERROR_NO_MORE_FILES) found.error = error;
    ::FindClose(listing);
    return found;
}

std::optional<std::int64_t> modification_time(const char* path) noexcept
{
    const std::optional<WIN32_FILE_ATTRIBUTE_DATA> found = attributes_of(path);
    if (!found) return std::nullopt;
    const WIN32_FILE_ATTRIBUTE_DATA& data = *found;
    // Hundreds of nanoseconds since 1601.
    const std::uint64_t ticks =
        std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
    return static_cast<std::int64_t>(ticks) * 100;
}

std::optional<Pipe> make_pipe(std::size_t room) noexcept
{
    HANDLE read_end = nullptr, write_end = nullptr;
    const DWORD size = room > 0xffffffffu ? 0xffffffffu : static_cast<DWORD>(room);
    if (!::CreatePipe(&read_end, &write_end, nullptr, size)) return std::nullopt;
    return Pipe{wrap(read_end), wrap(write_end)};
}

bool is_folder_separator(char c) noexcept
{
    return c == '/' || c == '\\';
}

std::optional<FileIdentity> file_identity(const char*) noexcept
{
    return std::nullopt;
}

std::optional<FileIdentity> file_identity(Handle) noexcept
{
    return std::nullopt;
}

std::optional<std::uint64_t> most_open_files() noexcept
{
    return std::nullopt;  // handles are limited by memory alone
}

unsigned usable_processors() noexcept
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned count = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++count;
    }
    if (count == 0) {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        count = static_cast<unsigned>(info.dwNumberOfProcessors);
    }
    return count > 0 ? count : 1U;
}

Transfer write(Handle handle, const char* data, std::size_t size) noexcept
{
    // A console shows UTF-16 characters; bytes it would read in its own
    // code page. Anything else takes the bytes as they are.
    if (is_console(native(handle))) return write_console(native(handle), data, size);
    DWORD n = 0;
    if (!::WriteFile(native(handle), data, clamp(size), &n, nullptr)) return {0, last_error()};
    if (n == 0) return {0, ERROR_WRITE_FAULT};  // no progress: do not spin
    return {n, 0};
}

bool is_terminal(Handle handle) noexcept
{
    return ::GetFileType(native(handle)) == FILE_TYPE_CHAR && is_console(native(handle));
}

bool is_regular_file(Handle handle) noexcept
{
    return ::GetFileType(native(handle)) == FILE_TYPE_DISK;
}

bool input_ready(Handle handle) noexcept
{
    // A pipe tells how much it holds; a console is taken to wait.
    DWORD available = 0;
    return ::GetFileType(native(handle)) == FILE_TYPE_PIPE &&
           ::PeekNamedPipe(native(handle), nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

// No wake: a synchronous read of a pipe has no wait that another thread
// can end without a race (CancelSynchronousIo misses a read not yet
// begun), so a thread reading a pipe ahead is joined once its read
// returns, as before.
std::optional<Wake> make_wake() noexcept
{
    return std::nullopt;
}

void close(const Wake&) noexcept {}

void wake(const Wake&) noexcept {}

bool wait_for_input(Handle, const Wake&) noexcept
{
    return true;
}

Error out_of_memory() noexcept
{
    return ERROR_NOT_ENOUGH_MEMORY;
}

std::string error_text(Error error)
{
    if (error == kIsADirectory) return "Is a directory";
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) return "error " + std::to_string(error);
    std::string utf8 = utf8_from_wide(text);
    ::LocalFree(text);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
        utf8.pop_back();
    }
    if (!utf8.empty() && utf8.back() == '.') utf8.pop_back();
    return utf8;
}

bool is_no_such_file(Error error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_broken_pipe(Error error) noexcept
{
    // Windows says "no data" (the pipe is being closed), wine "not connected".
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace contlapse::platform
