// Process-wide state of the POSIX platform layer: the world that tests set up, the handle
// table, text conversions and the control surface over them.
#include "platform/posix/internal.h"

#include <unistd.h>
#include <cerrno>
#include <iconv.h>

namespace posix::detail {

namespace {

struct HandleTable {
    std::map<std::uintptr_t, HandleEntry> entries;
    std::uintptr_t next = 0x10000;
};

HandleTable &Handles() {
    static HandleTable table;
    return table;
}

// One converter per direction, opened on first use and kept: opening one is costly and
// paths are converted at every file call.
std::optional<std::string> Convert(bool toUtf8, const std::string &text) {
    static iconv_t fromCp932 = iconv_open("UTF-8", "CP932");
    static iconv_t toCp932 = iconv_open("CP932", "UTF-8");
    iconv_t cd = toUtf8 ? fromCp932 : toCp932;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    std::string out;
    out.resize(text.size() * 4 + 16);
    char *in = const_cast<char *>(text.data());
    std::size_t inLeft = text.size();
    char *dst = out.data();
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    // A conversion that had to substitute a character is not exact either.
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0 || rc > 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

World &TheWorld() {
    static World world;
    return world;
}

namespace {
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

HandleEntry *FindHandle(const void *handle, HandleKind kind) {
    auto &entries = Handles().entries;
    auto it = entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == entries.end() || it->second.kind != kind)
        return nullptr;
    return &it->second;
}

bool RemoveHandle(const void *handle, HandleKind kind) {
    auto &entries = Handles().entries;
    auto it = entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == entries.end() || it->second.kind != kind)
        return false;
    entries.erase(it);
    return true;
}

std::vector<const HandleEntry *> OpenFiles() {
    std::vector<const HandleEntry *> files;
    for (const auto &[value, entry] : Handles().entries)
        if (entry.kind == HandleKind::File)
            files.push_back(&entry);
    return files;
}

std::optional<std::string> Cp932ToUtf8Strict(const std::string &text) {
    return Convert(true, text);
}

std::optional<std::string> Utf8ToCp932Strict(const std::string &text) {
    return Convert(false, text);
}

bool IsLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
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
    ResetInstruments();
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

int OpenHandleCount() {
    return static_cast<int>(Handles().entries.size());
}

void SetModulePath(const std::string &windowsPath) {
    TheWorld().modulePath = windowsPath;
}

void SetStringTable(const std::vector<std::string> &entries) {
    std::vector<std::string> converted;
    for (const std::string &e : entries)
        converted.push_back(Utf8ToCp932(e));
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

std::string Cp932ToUtf8(const std::string &text) {
    if (auto exact = Cp932ToUtf8Strict(text))
        return *exact;
    // Convert character by character; a byte that is no valid character becomes U+FFFD.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = (IsLeadByte(c) && i + 1 < text.size()) ? 2 : 1;
        auto part = Cp932ToUtf8Strict(text.substr(i, len));
        if (!part && len == 2) {
            len = 1;
            part = Cp932ToUtf8Strict(text.substr(i, 1));
        }
        out += part ? *part : std::string("\xEF\xBF\xBD");
        i += len;
    }
    return out;
}

std::string Utf8ToCp932(const std::string &text) {
    if (auto exact = Utf8ToCp932Strict(text))
        return *exact;
    // Character by character; what has no code page 932 form becomes '?', as Windows does.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + len > text.size())
            len = 1;
        auto part = Utf8ToCp932Strict(text.substr(i, len));
        out += part ? *part : std::string("?");
        i += len;
    }
    return out;
}

} // namespace posix
