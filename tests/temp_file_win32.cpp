/*
 * Backs the tests' files with real temporary files that Windows deletes when their handle closes,
 * and their pipes with CreatePipe. Handles travel as integers in platform::Handle and are cast
 * back for each system call, while reading and writing go through the platform layer.
 */
#include <stdexcept>
#include <windows.h>

#include "test_support.h"

namespace contlapse::test_support {
namespace {

HANDLE native(platform::Handle handle)
{
    return reinterpret_cast<HANDLE>(handle.value);
}

void rewind(platform::Handle handle)
{
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(native(handle), zero, nullptr, FILE_BEGIN)) {
        throw std::runtime_error("cannot seek in the temporary file");
    }
}

}  // namespace

TempFile::TempFile(std::string_view contents) : handle_{0}
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"cl", 0, path) == 0) {
        throw std::runtime_error("no temporary file name");
    }
    // GetTempFileNameW, given 0 as its number, has already created the file to reserve the name,
    // so CREATE_ALWAYS replaces it where CREATE_NEW would fail. Share mode 0 keeps others from
    // opening it meanwhile.
    const HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a temporary file");
    handle_ = {reinterpret_cast<std::intptr_t>(file)};
    std::size_t done = 0;
    while (done < contents.size()) {
        const platform::Transfer put = platform::write(handle_, contents.data() + done, contents.size() - done);
        if (put.error != 0) throw std::runtime_error("write to the temporary file failed");
        done += put.bytes;
    }
    // Writing left the position at the end, where a reader of the handle would find nothing.
    rewind(handle_);
}

TempFile::~TempFile()
{
    ::CloseHandle(native(handle_));
}

std::string TempFile::contents() const
{
    // The file has one position, shared by all users of the handle, so this moves it for them too.
    rewind(handle_);
    std::string out;
    char block[1 << 16];
    for (;;) {
        const platform::Transfer got = platform::read(handle_, block, sizeof block);
        if (got.error != 0) throw std::runtime_error("read of the temporary file failed");
        if (got.bytes == 0) return out;
        out.append(block, got.bytes);
    }
}

Pipe::Pipe()
{
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // A small pipe: a writer waits once it holds a few lines.
    if (!::CreatePipe(&read_end, &write_end, nullptr, 4096)) throw std::runtime_error("CreatePipe failed");
    reading_ = {reinterpret_cast<std::intptr_t>(read_end)};
    writing_ = {reinterpret_cast<std::intptr_t>(write_end)};
}

}  // namespace contlapse::test_support
