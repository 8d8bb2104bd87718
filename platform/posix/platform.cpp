// Process-wide state of the POSIX platform layer: the call record, fault injection, the
// handle table and the control surface that tests use.
#include "platform/posix/internal.h"

#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace posix::detail {

namespace {

struct Fault {
    std::string function;
    int countdown; // calls left until the failing one
    bool persistent;
    bool firing = false; // persistent fault that has started to fail
};

struct Record {
    std::vector<CallRecord> calls;
    std::map<std::string, int> counts;
    std::vector<Fault> faults;
    std::map<std::uintptr_t, HandleEntry> handles;
    std::uintptr_t nextHandle = 0x10000;
    bool recording = true;
};

Record &TheRecord() {
    static Record record;
    return record;
}

// The record keeps at most this many calls so that a long run cannot exhaust memory;
// counts go on regardless.
constexpr std::size_t kMaxRecordedCalls = 1u << 20;

} // namespace

World &TheWorld() {
    static World world;
    return world;
}

std::uintptr_t AddHandle(HandleEntry entry) {
    Record &r = TheRecord();
    std::uintptr_t value = r.nextHandle;
    r.nextHandle += 4;
    r.handles.emplace(value, std::move(entry));
    return value;
}

HandleEntry *FindHandle(const void *handle, HandleKind kind) {
    Record &r = TheRecord();
    auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == r.handles.end() || it->second.kind != kind)
        return nullptr;
    return &it->second;
}

bool RemoveHandle(const void *handle, HandleKind kind) {
    Record &r = TheRecord();
    auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == r.handles.end() || it->second.kind != kind)
        return false;
    r.handles.erase(it);
    return true;
}

std::vector<const HandleEntry *> OpenFiles() {
    std::vector<const HandleEntry *> files;
    for (const auto &[value, entry] : TheRecord().handles)
        if (entry.kind == HandleKind::File)
            files.push_back(&entry);
    return files;
}

bool BeginCall(const char *function) {
    Record &r = TheRecord();
    ++r.counts[function];
    bool fail = false;
    for (Fault &f : r.faults) {
        if (f.function != function)
            continue;
        if (f.firing) {
            fail = true;
            continue;
        }
        if (f.countdown <= 0)
            continue;
        if (--f.countdown == 0) {
            fail = true;
            f.firing = f.persistent;
        }
    }
    return fail;
}

void RecordCall(const char *function, std::string args, std::int64_t result, bool failed) {
    Record &r = TheRecord();
    if (r.recording && r.calls.size() < kMaxRecordedCalls)
        r.calls.push_back(CallRecord{function, std::move(args), result, failed});
}

std::string Quote(const char *cp932Text) {
    if (!cp932Text)
        return "NULL";
    return "\"" + cp932::ToUtf8Replacing(cp932Text) + "\"";
}

std::string Hex(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
    return buffer;
}

std::string Ptr(const void *pointer) {
    if (!pointer)
        return "NULL";
    return Hex(reinterpret_cast<std::uintptr_t>(pointer));
}

std::string LowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool EqualsNoCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

} // namespace posix::detail

namespace posix {

using namespace detail;

void ResetPlatform() {
    TheWorld() = World{};
    Record &r = TheRecord();
    r.calls.clear();
    r.counts.clear();
    r.faults.clear();
    r.recording = true;
}

void SetCallRecording(bool on) {
    TheRecord().recording = on;
}

void SetDialogAnswers(const std::vector<int> &answers) {
    World &w = TheWorld();
    w.scripted = true;
    w.answers = answers;
    w.nextAnswer = 0;
}

const std::vector<DialogRecord> &Dialogs() {
    return TheWorld().dialogs;
}

const std::vector<CallRecord> &Calls() {
    return TheRecord().calls;
}

void ClearCalls() {
    TheRecord().calls.clear();
    TheRecord().counts.clear();
}

void FailCall(const std::string &function, int nth, bool persistent) {
    if (nth < 1)
        nth = 1;
    TheRecord().faults.push_back(Fault{function, nth, persistent});
}

void ClearFaults() {
    TheRecord().faults.clear();
}

int CallCount(const std::string &function) {
    const auto &counts = TheRecord().counts;
    auto it = counts.find(function);
    return it == counts.end() ? 0 : it->second;
}

int OpenHandleCount() {
    return static_cast<int>(TheRecord().handles.size());
}

int CloseAllHandles() {
    Record &r = TheRecord();
    int closed = static_cast<int>(r.handles.size());
    for (auto &[value, entry] : r.handles)
        if (entry.fd >= 0)
            close(entry.fd);
    r.handles.clear();
    return closed;
}

void SetModulePath(const std::string &windowsPath) {
    TheWorld().modulePath = windowsPath;
}

void SetStringTable(const std::vector<std::string> &entries) {
    std::vector<std::string> converted;
    for (const std::string &e : entries)
        converted.push_back(cp932::FromUtf8Replacing(e));
    SetStringTableRaw(converted);
}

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
