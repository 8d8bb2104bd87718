// Process-wide state of the POSIX platform layer: the world that tests set up, the handle
// table and the control surface over them.
#include "platform/posix/internal.h"

#include <unistd.h>
#include <cerrno>

namespace posix::detail {

namespace {

// Handles live in a map keyed by their value; next only grows, by 4 per handle from 0x10000, so
// the value of a closed handle is not handed out again.
struct HandleTable {
    std::map<std::uintptr_t, HandleEntry> entries;
    std::uintptr_t next = 0x10000;
};

// Built on first use and kept for the whole process; ResetPlatform does not touch it, so handles
// opened before a reset stay open.
HandleTable &Handles() {
    static HandleTable table;
    return table;
}

} // namespace

World &TheWorld() {
    static World world;
    return world;
}

namespace {
// Each thread keeps its own last error, starting at 0.
thread_local DWORD t_lastError = 0;
} // namespace

void SetLastErrorCode(DWORD code) {
    t_lastError = code;
}

DWORD LastErrorCode() {
    return t_lastError;
}

std::uintptr_t AddHandle(HandleEntry entry) {
    HandleTable &t = Handles();
    std::uintptr_t value = t.next;
    t.next += 4;
    t.entries.emplace(value, std::move(entry));
    return value;
}

// Null when the handle is unknown or names an entry of another kind; the pointer stays valid until
// that entry is removed, since map entries do not move.
HandleEntry *FindHandle(const void *handle, HandleKind kind) {
    auto &entries = Handles().entries;
    auto it = entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == entries.end() || it->second.kind != kind)
        return nullptr;
    return &it->second;
}

// A handle of the wrong kind is left in place and false is answered, as FindHandle answers null
// for it.
bool RemoveHandle(const void *handle, HandleKind kind) {
    auto &entries = Handles().entries;
    auto it = entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == entries.end() || it->second.kind != kind)
        return false;
    entries.erase(it);
    return true;
}

// Sorted by handle value, which is also the order the files were opened in.
std::vector<const HandleEntry *> OpenFiles() {
    std::vector<const HandleEntry *> files;
    for (const auto &[value, entry] : Handles().entries)
        if (entry.kind == HandleKind::File)
            files.push_back(&entry);
    return files;
}

std::string LowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Unequal lengths are answered at once, before either copy is lowered; only A to Z are folded, and
// every other byte must match exactly.
bool EqualsNoCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

} // namespace posix::detail

namespace posix {

using namespace detail;

void ResetPlatform() {
    TheWorld() = World{};
    ResetInstruments();
}

// Turns on scripted answers and starts again from the first of them.
void SetDialogAnswers(const std::vector<int> &answers) {
    World &w = TheWorld();
    w.scripted = true;
    w.answers = answers;
    w.nextAnswer = 0;
}

const std::vector<DialogRecord> &Dialogs() {
    return TheWorld().dialogs;
}

int OpenHandleCount() {
    return static_cast<int>(Handles().entries.size());
}

void SetModulePath(const std::string &windowsPath) {
    TheWorld().modulePath = windowsPath;
}

// Entries arrive as UTF-8 and are stored in code page 932, with characters it lacks replaced.
void SetStringTable(const std::vector<std::string> &entries) {
    std::vector<std::string> converted;
    for (const std::string &e : entries)
        converted.push_back(cp932::FromUtf8Replacing(e));
    SetStringTableRaw(converted);
}

// Bytes are kept as given; past 50 entries the rest are dropped, so 60 entries keep the first 50.
void SetStringTableRaw(const std::vector<std::string> &entries) {
    World &w = TheWorld();
    w.tableOverridden = true;
    w.table = entries;
    if (w.table.size() > 50)
        w.table.resize(50);
}

void RestoreStringTable() {
    World &w = TheWorld();
    w.tableOverridden = false;
    w.table.clear();
}

void SetWindows(const std::vector<std::string> &classes) {
    World &w = TheWorld();
    w.windowsOverridden = true;
    w.windows = classes;
}

void RestoreWindows() {
    World &w = TheWorld();
    w.windowsOverridden = false;
    w.windows.clear();
}

void SetRegistryFile(const std::string &path) {
    TheWorld().registryFile = path;
}

} // namespace posix
