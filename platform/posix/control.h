// Control surface of the POSIX platform layer, for in-process tests and tools.
//
// Everything here is outside the program: the program itself only calls the Win32
// functions declared in win32.h. Tests use these functions to script dialog answers,
// read back every dialog and platform call, inject faults, and set up the world
// (module path, string table, running windows, registry file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/calls.h"

namespace posix {

// Forget every script, record, fault and override set below (the registry file path
// included), and close nothing: handles the program left open stay open.
void ResetPlatform();

// ---- Dialogs ------------------------------------------------------------------------
// Answers given to the next MessageBoxA calls, in order (IDOK, IDCANCEL, IDRETRY).
// When the script runs out, dialogs answer IDCANCEL, so nothing happens without consent.
void SetDialogAnswers(const std::vector<int> &answers);

struct DialogRecord {
    unsigned style;      // the MessageBoxA type argument
    bool hasCaption;     // false when the caption was NULL
    std::string caption; // caption converted from code page 932 to UTF-8
    std::string text;    // text converted from code page 932 to UTF-8
    std::string rawText; // text exactly as passed (code page 932 bytes)
    int answer;          // what MessageBoxA returned
};
const std::vector<DialogRecord> &Dialogs();

// ---- Call record ----------------------------------------------------------------------
// One call of a Win32 function, as fields. A field that the function has no use for stays
// 0 or empty. Names and texts are converted from code page 932 to UTF-8.
struct CallRecord {
    Call function;
    // The handle the call works on: the file, search or key (RegOpenKeyExA and
    // RegCreateKeyExA: the key opened from; GetModuleFileNameA: the module). CreateFileA,
    // FindFirstFileA and CreateMutexA: the handle handed out.
    std::uintptr_t handle = 0;
    // CreateFileA, DeleteFileA, SetFileAttributesA, FindFirstFileA, GetFileAttributesA,
    // CreateDirectoryA: the file name; MoveFileExA: the existing name; RegOpenKeyExA,
    // RegCreateKeyExA: the sub-key; GetModuleFileNameA: the path given.
    std::string path;
    // RegQueryValueExA, RegSetValueExA: the value name; LoadStringA: the string given;
    // MessageBoxA: the dialog's text; FindWindowA: the class name; MoveFileExA: the new
    // name; CreateMutexA: the mutex's name.
    std::string text;
    // The amount asked for. ReadFile, WriteFile: bytes; SetFilePointer: the distance;
    // GetModuleFileNameA, LoadStringA: the buffer's size; RegQueryValueExA: the room offered
    // for the data (-1: no buffer, a size query); RegSetValueExA: the data's size.
    std::int64_t count = 0;
    // The amount done: bytes read or written, the length given, the value's size.
    std::int64_t done = 0;
    // CreateFileA: desired access, share mode and creation disposition.
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    std::uint32_t disposition = 0;
    // CreateFileA: flags and attributes; SetFileAttributesA: the attributes; SetFilePointer:
    // the move method; MessageBoxA: the type; LoadStringA: the string id; IsDBCSLeadByte: the
    // byte; RegOpenKeyExA, RegCreateKeyExA: the access asked for; RegSetValueExA: the type;
    // MoveFileExA: its flags; CreateMutexA: whether it asks to own the mutex.
    std::uint32_t flags = 0;
    // The FILETIME set (SetFileTime: last write) or got (GetFileTime: last write; the time
    // conversions: their result).
    std::uint64_t time = 0;
    std::int64_t result = 0; // the return value (handles as integers)
    bool failed = false;     // true when the call reported failure
};
const std::vector<CallRecord> &Calls();
void ClearCalls();
// Whether Calls() is filled (counts and faults work either way). On by default and after
// ResetPlatform(); the host's real program turns it off, as nothing reads it there.
void SetCallRecording(bool on);

// ---- Fault injection ----------------------------------------------------------------
// Make the nth call (1-based, counted from now) of `function` fail. With `persistent`
// every later call of it fails too, until ClearFaults(). A failing call does nothing,
// sets the last error to ERROR_ACCESS_DENIED and returns the function's failure value,
// except a close (CloseHandle, FindClose, RegCloseKey): like the system's, it releases the
// handle whatever it answers. GetLastError cannot fail: a fault on it changes nothing.
void FailCall(Call function, int nth, bool persistent);
// The same by the function's name; a name that is not in the table stops the process.
void FailCall(const std::string &function, int nth, bool persistent);
// Make the nth WriteFile (counted from now) fail as a write that meets a full disk: it
// writes its first `bytes` bytes (all of them when it is given fewer), then fails with
// ERROR_DISK_FULL and reports the bytes it wrote. With `persistent`, every later WriteFile
// does the same.
void FailWriteAfter(int nth, std::uint32_t bytes, bool persistent);
// End the process as a kill would at the nth platform call (1-based, counted from now,
// every function alike): _exit(kKilledExitCode) before the call does anything, with no
// clean-up of any kind. 0 turns it off. Meant for a forked child.
constexpr int kKilledExitCode = 137;
void ExitAtCall(long long nth);
void ClearFaults(); // also turns off ExitAtCall
// How often `function` has been called since the last ResetPlatform()/ClearCalls().
int CallCount(Call function);
int CallCount(const std::string &function);

// ---- World ----------------------------------------------------------------------------
// What GetModuleFileNameA returns (a Windows-style path, e.g. "\\tmp\\x\\rivar.exe").
// Empty restores the default: the real executable's path with '/' turned into '\\'.
void SetModulePath(const std::string &windowsPath);

// Replace the compiled-in configuration table. entries[i] is string i+1, in UTF-8 (it is
// converted to code page 932); an empty entry counts as missing. Fewer than 50 entries:
// the rest are missing.
void SetStringTable(const std::vector<std::string> &entries);
// Same, but the entries are taken as raw code page 932 bytes.
void SetStringTableRaw(const std::vector<std::string> &entries);
void RestoreStringTable();

// Window classes that FindWindowA reports as present; this replaces the default
// (a running process with that name). An empty list means no windows at all.
void SetWindows(const std::vector<std::string> &classes);
void RestoreWindows();

// The registry file used from now on (default: $RIVAR_REGISTRY, else
// $XDG_DATA_HOME/rivar/registry.reg, else ~/.local/share/rivar/registry.reg).
void SetRegistryFile(const std::string &path);

// Convert a Windows-style path as the program uses it into the host path it names
// (drive letter dropped, '\\' to '/', components matched case-insensitively).
std::string HostPath(const std::string &windowsPath);
// And a host path into the Windows-style form ('/' to '\\').
std::string WindowsPath(const std::string &hostPath);

// ---- Handles --------------------------------------------------------------------------
// File, search and registry handles handed out and not closed yet (the predefined root
// keys do not count).
int OpenHandleCount();

// ---- Registry file --------------------------------------------------------------------
// Direct access to the registry file, for setting up and checking a test's world. keyPath
// names a key in full, e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\X"; an empty name is the key's
// default value. Keys are created as needed.
// Stores the text as a REG_SZ value (converted to code page 932, NUL stored).
bool SetRegistryString(const std::string &keyPath, const std::string &name,
                       const std::string &utf8Value);
// Stores the bytes exactly as given (REG_SZ), for example without a terminating NUL.
bool SetRegistryBytes(const std::string &keyPath, const std::string &name,
                      const std::string &rawBytes);
// The value converted to UTF-8, without the one terminating NUL it normally carries.
std::optional<std::string> GetRegistryString(const std::string &keyPath, const std::string &name);
// The value's bytes exactly as stored.
std::optional<std::string> GetRegistryBytes(const std::string &keyPath, const std::string &name);
// Removes the value; false when there was none.
bool DeleteRegistryValue(const std::string &keyPath, const std::string &name);

} // namespace posix
