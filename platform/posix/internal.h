// Shared plumbing of the POSIX stand-in: the process-wide state behind the control surface,
// the handle table and the text helpers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/cp932.h"
#include "platform/posix/control.h"
#include "platform/posix/win32.h"

namespace posix::detail {

// ---- Handles --------------------------------------------------------------------------
enum class HandleKind { File, Find, RegKey, Mutex };

struct HandleEntry {
    explicit HandleEntry(HandleKind k) : kind(k) {}
    HandleKind kind;
    int fd = -1;           // File: the open descriptor
    DWORD access = 0;      // File: GENERIC_READ / GENERIC_WRITE
    DWORD share = 0;       // File: the share mode it was opened with
    std::uint64_t dev = 0; // File: identity of the open file, for sharing checks
    std::uint64_t ino = 0;
    std::string keyPath; // RegKey: full key path, "HKEY_...\\a\\b" in UTF-8
    std::string name;    // Mutex: the name it was created with (fd: its lock file, or -1)
};

// Registers an entry and returns its new, never reused handle value.
std::uintptr_t AddHandle(HandleEntry entry);
HandleEntry *FindHandle(const void *handle, HandleKind kind);
bool RemoveHandle(const void *handle, HandleKind kind);
std::vector<const HandleEntry *> OpenFiles();

// ---- Last error -----------------------------------------------------------------------
// The calling thread's last error, as GetLastError would answer it. Stand-ins set it where
// the system documents that callers tell success from failure by it.
void SetLastErrorCode(DWORD code);
DWORD LastErrorCode();

// ---- Registry file --------------------------------------------------------------------
// The registry file in use (see SetRegistryFile); empty when there is none.
std::string RegistryFile();

// ---- Instruments ----------------------------------------------------------------------
// Forgets the call record, the counts and the faults, and turns recording back on.
void ResetInstruments();

// ---- Text -----------------------------------------------------------------------------
// Code page 932 rules and conversions are the host's (hostlib/cp932.h).
bool EqualsNoCase(const std::string &a, const std::string &b);
std::string LowerAscii(std::string text);

// ---- Shared state of the other parts --------------------------------------------------
struct World {
    // Dialogs
    bool scripted = false;
    std::vector<int> answers;
    std::size_t nextAnswer = 0;
    std::string envAnswersSeen; // RIVAR_ANSWERS as last parsed
    std::size_t nextEnvAnswer = 0;
    std::vector<DialogRecord> dialogs;
    // Module, strings, windows, registry
    std::string modulePath;
    bool tableOverridden = false;
    std::vector<std::string> table; // code page 932 bytes, empty = missing
    bool windowsOverridden = false;
    std::vector<std::string> windows;
    std::string registryFile;
};
World &TheWorld();

} // namespace posix::detail
