// The table of the Win32 functions that the POSIX platform layer stands in for.
//
// Every entry is one function the program calls by name. The instruments (instruments.cpp)
// count, fail and record calls by this table's ids; tests name a function the same way.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

// X(name) for every function, in the order of their ids.
#define RIVAR_POSIX_CALLS(X)                                                                       \
    X(GetModuleFileNameA)                                                                          \
    X(CreateFileA)                                                                                 \
    X(ReadFile)                                                                                    \
    X(WriteFile)                                                                                   \
    X(SetFilePointer)                                                                              \
    X(GetFileSize)                                                                                 \
    X(CloseHandle)                                                                                 \
    X(DeleteFileA)                                                                                 \
    X(SetFileAttributesA)                                                                          \
    X(FindFirstFileA)                                                                              \
    X(FindClose)                                                                                   \
    X(GetFileTime)                                                                                 \
    X(SetFileTime)                                                                                 \
    X(SystemTimeToFileTime)                                                                        \
    X(LocalFileTimeToFileTime)                                                                     \
    X(FileTimeToLocalFileTime)                                                                     \
    X(CompareFileTime)                                                                             \
    X(IsDBCSLeadByte)                                                                              \
    X(GetFileAttributesA)                                                                          \
    X(MoveFileExA)                                                                                 \
    X(CreateDirectoryA)                                                                            \
    X(CreateMutexA)                                                                                \
    X(GetLastError)                                                                                \
    X(LoadStringA)                                                                                 \
    X(MessageBoxA)                                                                                 \
    X(FindWindowA)                                                                                 \
    X(RegOpenKeyExA)                                                                               \
    X(RegQueryValueExA)                                                                            \
    X(RegCreateKeyExA)                                                                             \
    X(RegSetValueExA)                                                                              \
    X(RegCloseKey)

namespace posix {

enum class Call : unsigned char {
#define RIVAR_POSIX_CALL_ID(name) name,
    RIVAR_POSIX_CALLS(RIVAR_POSIX_CALL_ID)
#undef RIVAR_POSIX_CALL_ID
};

#define RIVAR_POSIX_CALL_ONE(name) +1
constexpr std::size_t kCallCount = 0 RIVAR_POSIX_CALLS(RIVAR_POSIX_CALL_ONE);
#undef RIVAR_POSIX_CALL_ONE

// The function's name, e.g. "ReadFile".
const char *CallName(Call function);
// The id of the function with that name (exact spelling); nothing for a name not in the
// table.
std::optional<Call> CallByName(std::string_view name);

std::ostream &operator<<(std::ostream &out, Call function);

} // namespace posix
