// The Win32 entry points of the POSIX platform layer, and the instruments around them.
//
// Every function the program calls is defined here once, in the same shape: a CallScope
// counts the call and asks whether an injected fault makes it fail; an injected failure
// does nothing and answers the function's failure value (only a close still releases its
// handle, and a write that meets an injected full disk writes its first bytes), else the
// plain stand-in (standin.h) does the work; the scope then writes the call's fields to the
// record. The stand-in knows nothing of this, the way a fault-injecting environment wraps a
// plain one.
#include "platform/posix/internal.h"
#include "platform/posix/standin.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <type_traits>

#include <unistd.h>

using posix::Call;
using posix::CallRecord;
namespace standin = posix::standin;

namespace {

const char *const kCallNames[] = {
#define RIVAR_POSIX_CALL_NAME(name) #name,
    RIVAR_POSIX_CALLS(RIVAR_POSIX_CALL_NAME)
#undef RIVAR_POSIX_CALL_NAME
};
static_assert(sizeof kCallNames / sizeof kCallNames[0] == posix::kCallCount);

struct Fault {
    Call function;
    int countdown; // calls left until the failing one
    bool persistent;
    std::optional<std::uint32_t> partial; // WriteFile: the bytes written before it fails
    bool firing = false;                  // persistent fault that has started to fail
};

// What an injected fault does to one call.
struct Injection {
    bool fails = false;
    std::optional<std::uint32_t> partial;
};

struct Instruments {
    std::vector<CallRecord> calls;
    std::array<int, posix::kCallCount> counts{};
    std::vector<Fault> faults;
    bool recording = true;
    long long callsUntilExit = 0; // 0: no kill set; else calls left until the process ends
};

Instruments &TheInstruments() {
    static Instruments instruments;
    return instruments;
}

// The record keeps at most this many calls so that a long run cannot exhaust memory;
// counts go on regardless.
constexpr std::size_t kMaxRecordedCalls = 1u << 20;

// Counts a call of `function` and answers whether an injected fault makes it fail.
Injection CountAndCheck(Call function) {
    Instruments &in = TheInstruments();
    // A kill: the process ends at once, before the call does anything, with no clean-up.
    if (in.callsUntilExit > 0 && --in.callsUntilExit == 0)
        _exit(posix::kKilledExitCode);
    ++in.counts[static_cast<std::size_t>(function)];
    Injection injection;
    for (Fault &f : in.faults) {
        if (f.function != function)
            continue;
        bool now = f.firing;
        if (!now && f.countdown > 0 && --f.countdown == 0) {
            now = true;
            f.firing = f.persistent;
        }
        if (now) {
            injection.fails = true;
            if (f.partial && (!injection.partial || *f.partial < *injection.partial))
                injection.partial = f.partial;
        }
    }
    return injection;
}

std::uint64_t Join(const FILETIME &ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// One call of a Win32 function, from its entry to its return: counted and checked against
// the injected faults when it starts, written to the record when it ends. Texts are only
// converted for the record while recording is on.
class CallScope {
  public:
    explicit CallScope(Call function)
        : injection_(CountAndCheck(function)), recording_(TheInstruments().recording) {
        record_.function = function;
        if (injection_.fails && function != Call::GetLastError)
            posix::detail::SetLastErrorCode(ERROR_ACCESS_DENIED);
    }
    ~CallScope() {
        Instruments &in = TheInstruments();
        if (recording_ && in.calls.size() < kMaxRecordedCalls)
            in.calls.push_back(std::move(record_));
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

    // Whether an injected fault makes this call fail (its last error: ERROR_ACCESS_DENIED).
    bool Fails() const { return injection_.fails; }
    // For a failing WriteFile: how many bytes it writes before it fails.
    std::optional<std::uint32_t> Partial() const { return injection_.partial; }

    CallScope &Handle(const void *handle) {
        record_.handle = reinterpret_cast<std::uintptr_t>(handle);
        return *this;
    }
    CallScope &Path(const char *cp932) {
        if (recording_ && cp932)
            record_.path = cp932::ToUtf8Replacing(cp932);
        return *this;
    }
    CallScope &Text(const char *cp932) {
        if (recording_ && cp932)
            record_.text = cp932::ToUtf8Replacing(cp932);
        return *this;
    }
    CallScope &Count(std::int64_t count) {
        record_.count = count;
        return *this;
    }
    CallScope &Done(std::int64_t done) {
        record_.done = done;
        return *this;
    }
    CallScope &Flags(std::uint32_t flags) {
        record_.flags = flags;
        return *this;
    }
    CallScope &Time(const FILETIME *time) {
        if (time)
            record_.time = Join(*time);
        return *this;
    }
    CallScope &Open(DWORD access, DWORD share, DWORD disposition) {
        record_.access = access;
        record_.share = share;
        record_.disposition = disposition;
        return *this;
    }

    // Records the return value (handles as integers) and whether it reports failure.
    template <typename T> T Return(T result, bool failed) {
        if constexpr (std::is_pointer_v<T>)
            record_.result = reinterpret_cast<std::intptr_t>(result);
        else
            record_.result = static_cast<std::int64_t>(result);
        record_.failed = failed;
        return result;
    }

  private:
    CallRecord record_;
    Injection injection_;
    bool recording_;
};

} // namespace

namespace posix::detail {

void ResetInstruments() {
    Instruments &in = TheInstruments();
    in.calls.clear();
    in.counts.fill(0);
    in.faults.clear();
    in.recording = true;
}

} // namespace posix::detail

// ---- Kernel -------------------------------------------------------------------------------

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    CallScope call(Call::GetModuleFileNameA);
    call.Handle(module).Count(size);
    DWORD length = call.Fails() ? 0 : standin::GetModuleFileNameA(module, fileName, size);
    if (length)
        call.Path(fileName).Done(length);
    return call.Return(length, length == 0);
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE) {
    CallScope call(Call::CreateFileA);
    call.Path(fileName)
        .Open(desiredAccess, shareMode, creationDisposition)
        .Flags(flagsAndAttributes);
    HANDLE file = call.Fails() ? INVALID_HANDLE_VALUE
                               : standin::CreateFileA(fileName, desiredAccess, shareMode,
                                                      creationDisposition, flagsAndAttributes);
    if (file != INVALID_HANDLE_VALUE)
        call.Handle(file);
    return call.Return(file, file == INVALID_HANDLE_VALUE);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED) {
    CallScope call(Call::ReadFile);
    call.Handle(file).Count(bytesToRead);
    BOOL ok = FALSE;
    if (!call.Fails())
        ok = standin::ReadFile(file, buffer, bytesToRead, bytesRead);
    else if (bytesRead)
        *bytesRead = 0;
    call.Done(bytesRead ? *bytesRead : 0);
    return call.Return(ok, !ok);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED) {
    CallScope call(Call::WriteFile);
    call.Handle(file).Count(bytesToWrite);
    BOOL ok = FALSE;
    if (!call.Fails()) {
        ok = standin::WriteFile(file, buffer, bytesToWrite, bytesWritten);
    } else if (call.Partial()) {
        // As a disk that fills up: the first bytes are written, then the write fails.
        DWORD first = *call.Partial() < bytesToWrite ? *call.Partial() : bytesToWrite;
        standin::WriteFile(file, buffer, first, bytesWritten);
        posix::detail::SetLastErrorCode(ERROR_DISK_FULL);
    } else if (bytesWritten) {
        *bytesWritten = 0;
    }
    call.Done(bytesWritten ? *bytesWritten : 0);
    return call.Return(ok, !ok);
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD moveMethod) {
    CallScope call(Call::SetFilePointer);
    call.Handle(file).Count(distance).Flags(moveMethod);
    if (call.Fails())
        return call.Return(INVALID_SET_FILE_POINTER, true);
    DWORD position = standin::SetFilePointer(file, distance, distanceHigh, moveMethod);
    // A position whose low part looks like the failure value is told apart by the error.
    return call.Return(position, position == INVALID_SET_FILE_POINTER &&
                                     posix::detail::LastErrorCode() != ERROR_SUCCESS);
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    CallScope call(Call::GetFileSize);
    call.Handle(file);
    if (call.Fails())
        return call.Return(INVALID_FILE_SIZE, true);
    DWORD size = standin::GetFileSize(file, fileSizeHigh);
    return call.Return(size, size == INVALID_FILE_SIZE &&
                                 posix::detail::LastErrorCode() != ERROR_SUCCESS);
}

BOOL WINAPI CloseHandle(HANDLE object) {
    CallScope call(Call::CloseHandle);
    call.Handle(object);
    // Like the system's, a close releases the handle even when it is made to fail.
    BOOL ok = standin::CloseHandle(object) && !call.Fails();
    return call.Return(ok, !ok);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
    CallScope call(Call::DeleteFileA);
    call.Path(fileName);
    BOOL ok = !call.Fails() && standin::DeleteFileA(fileName);
    return call.Return(ok, !ok);
}

BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes) {
    CallScope call(Call::SetFileAttributesA);
    call.Path(fileName).Flags(fileAttributes);
    BOOL ok = !call.Fails() && standin::SetFileAttributesA(fileName, fileAttributes);
    return call.Return(ok, !ok);
}

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    CallScope call(Call::FindFirstFileA);
    call.Path(fileName);
    HANDLE search =
        call.Fails() ? INVALID_HANDLE_VALUE : standin::FindFirstFileA(fileName, findData);
    if (search != INVALID_HANDLE_VALUE)
        call.Handle(search);
    return call.Return(search, search == INVALID_HANDLE_VALUE);
}

BOOL WINAPI FindClose(HANDLE findFile) {
    CallScope call(Call::FindClose);
    call.Handle(findFile);
    // Released even when made to fail, like CloseHandle.
    BOOL ok = standin::FindClose(findFile) && !call.Fails();
    return call.Return(ok, !ok);
}

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                        LPFILETIME lastWriteTime) {
    CallScope call(Call::GetFileTime);
    call.Handle(file);
    BOOL ok =
        !call.Fails() && standin::GetFileTime(file, creationTime, lastAccessTime, lastWriteTime);
    if (ok)
        call.Time(lastWriteTime);
    return call.Return(ok, !ok);
}

BOOL WINAPI SetFileTime(HANDLE file, const FILETIME *creationTime, const FILETIME *lastAccessTime,
                        const FILETIME *lastWriteTime) {
    CallScope call(Call::SetFileTime);
    call.Handle(file).Time(lastWriteTime);
    BOOL ok =
        !call.Fails() && standin::SetFileTime(file, creationTime, lastAccessTime, lastWriteTime);
    return call.Return(ok, !ok);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME *systemTime, LPFILETIME fileTime) {
    CallScope call(Call::SystemTimeToFileTime);
    BOOL ok = !call.Fails() && standin::SystemTimeToFileTime(systemTime, fileTime);
    if (ok)
        call.Time(fileTime);
    return call.Return(ok, !ok);
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME *localFileTime, LPFILETIME fileTime) {
    CallScope call(Call::LocalFileTimeToFileTime);
    BOOL ok = !call.Fails() && standin::LocalFileTimeToFileTime(localFileTime, fileTime);
    if (ok)
        call.Time(fileTime);
    return call.Return(ok, !ok);
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *fileTime, LPFILETIME localFileTime) {
    CallScope call(Call::FileTimeToLocalFileTime);
    BOOL ok = !call.Fails() && standin::FileTimeToLocalFileTime(fileTime, localFileTime);
    if (ok)
        call.Time(localFileTime);
    return call.Return(ok, !ok);
}

LONG WINAPI CompareFileTime(const FILETIME *fileTime1, const FILETIME *fileTime2) {
    CallScope call(Call::CompareFileTime);
    if (call.Fails())
        return call.Return(0, true);
    return call.Return(standin::CompareFileTime(fileTime1, fileTime2), false);
}

BOOL WINAPI IsDBCSLeadByte(BYTE testChar) {
    CallScope call(Call::IsDBCSLeadByte);
    call.Flags(testChar);
    if (call.Fails())
        return call.Return(FALSE, true);
    return call.Return(standin::IsDBCSLeadByte(testChar), false);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
    CallScope call(Call::GetFileAttributesA);
    call.Path(fileName);
    DWORD attributes =
        call.Fails() ? INVALID_FILE_ATTRIBUTES : standin::GetFileAttributesA(fileName);
    return call.Return(attributes, attributes == INVALID_FILE_ATTRIBUTES);
}

BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    CallScope call(Call::MoveFileExA);
    call.Path(existingFileName).Text(newFileName).Flags(flags);
    BOOL ok = !call.Fails() && standin::MoveFileExA(existingFileName, newFileName, flags);
    return call.Return(ok, !ok);
}

BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    CallScope call(Call::CreateDirectoryA);
    call.Path(pathName);
    BOOL ok = !call.Fails() && standin::CreateDirectoryA(pathName);
    return call.Return(ok, !ok);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    CallScope call(Call::CreateMutexA);
    call.Text(name).Flags(static_cast<std::uint32_t>(initialOwner));
    HANDLE mutex = call.Fails() ? nullptr : standin::CreateMutexA(name);
    if (mutex)
        call.Handle(mutex);
    return call.Return(mutex, mutex == nullptr);
}

DWORD WINAPI GetLastError(void) {
    // Read before the call is counted: a fault on GetLastError changes nothing, as it
    // cannot fail.
    DWORD error = standin::GetLastError();
    CallScope call(Call::GetLastError);
    return call.Return(error, false);
}

// ---- User interface -------------------------------------------------------------------

int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
    CallScope call(Call::LoadStringA);
    call.Flags(id).Count(bufferMax);
    int length = call.Fails() ? 0 : standin::LoadStringA(id, buffer, bufferMax);
    if (length)
        call.Text(buffer).Done(length);
    return call.Return(length, length == 0);
}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    CallScope call(Call::MessageBoxA);
    call.Text(text).Flags(type);
    int answer = call.Fails() ? 0 : standin::MessageBoxA(text, caption, type);
    return call.Return(answer, answer == 0);
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR) {
    CallScope call(Call::FindWindowA);
    call.Text(className);
    HWND window = call.Fails() ? nullptr : standin::FindWindowA(className);
    return call.Return(window, window == nullptr);
}

// ---- Registry -----------------------------------------------------------------------------

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    CallScope call(Call::RegOpenKeyExA);
    call.Handle(key).Path(subKey).Flags(desired);
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (!call.Fails())
        status = standin::RegOpenKeyExA(key, subKey, result);
    else if (result)
        *result = nullptr;
    return call.Return(status, status != ERROR_SUCCESS);
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) {
    CallScope call(Call::RegQueryValueExA);
    std::int64_t room = !data ? -1 : dataSize ? static_cast<std::int64_t>(*dataSize) : 0;
    call.Handle(key).Text(valueName).Count(room);
    if (call.Fails())
        return call.Return(ERROR_ACCESS_DENIED, true);
    LSTATUS status = standin::RegQueryValueExA(key, valueName, type, data, dataSize);
    if ((status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && dataSize)
        call.Done(*dataSize);
    return call.Return(status, status != ERROR_SUCCESS);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    CallScope call(Call::RegCreateKeyExA);
    call.Handle(key).Path(subKey).Flags(desired);
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (!call.Fails())
        status = standin::RegCreateKeyExA(key, subKey, result, disposition);
    else if (result)
        *result = nullptr;
    return call.Return(status, status != ERROR_SUCCESS);
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE *data,
                              DWORD dataSize) {
    CallScope call(Call::RegSetValueExA);
    call.Handle(key).Text(valueName).Flags(type).Count(dataSize);
    LSTATUS status = call.Fails() ? ERROR_ACCESS_DENIED
                                  : standin::RegSetValueExA(key, valueName, type, data, dataSize);
    return call.Return(status, status != ERROR_SUCCESS);
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    CallScope call(Call::RegCloseKey);
    call.Handle(key);
    // Released even when made to fail, like CloseHandle.
    LSTATUS status = standin::RegCloseKey(key);
    if (call.Fails())
        status = ERROR_ACCESS_DENIED;
    return call.Return(status, status != ERROR_SUCCESS);
}

// ---- Control surface ------------------------------------------------------------------

namespace posix {

const char *CallName(Call function) {
    return kCallNames[static_cast<std::size_t>(function)];
}

std::optional<Call> CallByName(std::string_view name) {
    for (std::size_t i = 0; i < kCallCount; ++i)
        if (name == kCallNames[i])
            return static_cast<Call>(i);
    return std::nullopt;
}

std::ostream &operator<<(std::ostream &out, Call function) {
    return out << CallName(function);
}

namespace {

Call Named(const std::string &function) {
    std::optional<Call> id = CallByName(function);
    if (!id) {
        std::fprintf(stderr, "no Win32 function named \"%s\" in the call table\n",
                     function.c_str());
        std::abort();
    }
    return *id;
}

} // namespace

const std::vector<CallRecord> &Calls() {
    return TheInstruments().calls;
}

void ClearCalls() {
    TheInstruments().calls.clear();
    TheInstruments().counts.fill(0);
}

void SetCallRecording(bool on) {
    TheInstruments().recording = on;
}

void FailCall(Call function, int nth, bool persistent) {
    if (nth < 1)
        nth = 1;
    TheInstruments().faults.push_back(Fault{function, nth, persistent, std::nullopt});
}

void FailCall(const std::string &function, int nth, bool persistent) {
    FailCall(Named(function), nth, persistent);
}

void FailWriteAfter(int nth, std::uint32_t bytes, bool persistent) {
    if (nth < 1)
        nth = 1;
    TheInstruments().faults.push_back(Fault{Call::WriteFile, nth, persistent, bytes});
}

void ClearFaults() {
    TheInstruments().faults.clear();
    TheInstruments().callsUntilExit = 0;
}

void ExitAtCall(long long nth) {
    TheInstruments().callsUntilExit = nth < 0 ? 0 : nth;
}

int CallCount(Call function) {
    return TheInstruments().counts[static_cast<std::size_t>(function)];
}

int CallCount(const std::string &function) {
    return CallCount(Named(function));
}

} // namespace posix
