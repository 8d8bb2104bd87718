// Shared plumbing of the POSIX platform layer: the process-wide state behind the control
// surface, the call record, fault injection and the handle table.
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
enum class HandleKind { File, Find, RegKey };

struct HandleEntry {
    explicit HandleEntry(HandleKind k) : kind(k) {}
    HandleKind kind;
    int fd = -1;           // File: the open descriptor
    DWORD access = 0;      // File: GENERIC_READ / GENERIC_WRITE
    DWORD share = 0;       // File: the share mode it was opened with
    std::uint64_t dev = 0; // File: identity of the open file, for sharing checks
    std::uint64_t ino = 0;
    std::string keyPath; // RegKey: full key path, "HKEY_...\\a\\b" in UTF-8
};

// Registers an entry and returns its new, never reused handle value.
std::uintptr_t AddHandle(HandleEntry entry);
HandleEntry *FindHandle(const void *handle, HandleKind kind);
bool RemoveHandle(const void *handle, HandleKind kind);
std::vector<const HandleEntry *> OpenFiles();

// ---- Call record and faults -----------------------------------------------------------
// Counts the call and answers whether an injected fault makes it fail.
bool BeginCall(const char *function);
void RecordCall(const char *function, std::string args, std::int64_t result, bool failed);

// Argument rendering for the record.
std::string Quote(const char *cp932Text); // "text" in UTF-8, or NULL
std::string Hex(std::uint64_t value);
std::string Ptr(const void *pointer);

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
