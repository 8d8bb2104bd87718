// The registry, kept in a REGEDIT4-style text file.
//
// The file is read afresh at every call, so scripts and tests may edit it in between, and
// every change rewrites it whole into a temporary file that then replaces it, under an
// exclusive lock on a lock file beside it: readers never see half a file and two
// processes changing values at the same time lose neither change.
//
// Text in the file is UTF-8; the program's key names, value names and string data are code
// page 932. A value that is not a NUL-terminated, convertible string is written as hex.
#include "platform/posix/internal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

using namespace posix::detail;

namespace {

constexpr LSTATUS kErrorInvalidHandle = 6;
constexpr LSTATUS kErrorInvalidParameter = 87;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kCreatedNewKey = 1;
constexpr DWORD kOpenedExistingKey = 2;

const char *const kRootNames[7] = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

struct Value {
    std::string name; // UTF-8, empty for the default value
    DWORD type;
    std::string data; // raw bytes as the program sees them
};

struct Key {
    std::string path; // "HKEY_...\\a\\b", UTF-8
    std::vector<Value> values;
    std::vector<std::string> otherLines; // lines we do not understand, kept as they were
};

struct Hive {
    std::vector<std::string> preamble; // lines before the first section
    std::vector<Key> keys;
};

// ---- Key paths --------------------------------------------------------------------------

std::vector<std::string> SplitKeyPath(const std::string &path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

std::string JoinKeyPath(const std::vector<std::string> &parts) {
    std::string path;
    for (const std::string &p : parts) {
        if (!path.empty())
            path += '\\';
        path += p;
    }
    return path;
}

// A full key path in UTF-8 with its root spelled out; nothing when the root is unknown.
std::optional<std::string> NormalizeFullPath(const std::string &path) {
    std::vector<std::string> parts = SplitKeyPath(path);
    if (parts.empty())
        return std::nullopt;
    for (const char *root : kRootNames) {
        if (EqualsNoCase(parts[0], root)) {
            parts[0] = root;
            return JoinKeyPath(parts);
        }
    }
    return std::nullopt;
}

std::optional<std::string> BasePath(HKEY key) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(key);
    for (int i = 0; i < 7; ++i)
        if (value == static_cast<std::uintptr_t>(static_cast<std::intptr_t>(
                         static_cast<std::int32_t>(0x80000000u + static_cast<unsigned>(i)))))
            return std::string(kRootNames[i]);
    if (HandleEntry *h = FindHandle(key, HandleKind::RegKey))
        return h->keyPath;
    return std::nullopt;
}

bool IsPredefined(HKEY key) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(key);
    return value >= static_cast<std::uintptr_t>(
                        static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000000u))) &&
           value <= static_cast<std::uintptr_t>(
                        static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000006u)));
}

std::string SubPath(const std::string &base, const char *subKey) {
    if (!subKey || !*subKey)
        return base;
    std::vector<std::string> parts = SplitKeyPath(base);
    for (std::string &p : SplitKeyPath(cp932::ToUtf8Replacing(subKey)))
        parts.push_back(p);
    return JoinKeyPath(parts);
}

bool IsRoot(const std::string &path) {
    return path.find('\\') == std::string::npos;
}

Key *FindKey(Hive &hive, const std::string &path) {
    for (Key &k : hive.keys)
        if (EqualsNoCase(k.path, path))
            return &k;
    return nullptr;
}

bool KeyExists(const Hive &hive, const std::string &path) {
    if (IsRoot(path))
        return true;
    std::string prefix = LowerAscii(path) + "\\";
    for (const Key &k : hive.keys) {
        if (EqualsNoCase(k.path, path))
            return true;
        if (LowerAscii(k.path).compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

Key &MakeKey(Hive &hive, const std::string &path) {
    if (Key *k = FindKey(hive, path))
        return *k;
    hive.keys.push_back(Key{path, {}, {}});
    return hive.keys.back();
}

Value *FindValue(Key *key, const std::string &name) {
    if (!key)
        return nullptr;
    for (Value &v : key->values)
        if (EqualsNoCase(v.name, name))
            return &v;
    return nullptr;
}

// ---- The file's text --------------------------------------------------------------------

std::string Escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> ReadQuoted(const std::string &text, std::size_t &pos) {
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"'))
            c = text[++pos];
        out += c;
    }
    return std::nullopt;
}

std::optional<std::string> ReadHexBytes(const std::string &text) {
    std::string out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
            if (digits.size() > 2)
                return std::nullopt;
        } else if (c == ',') {
            if (digits.empty())
                return std::nullopt;
            out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
            digits.clear();
        } else if (c != ' ' && c != '\t' && c != '\\') {
            return std::nullopt;
        }
    }
    if (!digits.empty())
        out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
    return out;
}

std::optional<Value> ParseValue(const std::string &line) {
    Value value{"", REG_SZ, ""};
    std::size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else {
        auto name = ReadQuoted(line, pos);
        if (!name)
            return std::nullopt;
        value.name = *name;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return std::nullopt;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    std::string rest = line.substr(pos);
    if (!rest.empty() && rest[0] == '"') {
        std::size_t p = 0;
        auto text = ReadQuoted(rest, p);
        if (!text)
            return std::nullopt;
        value.data = cp932::FromUtf8Replacing(*text) + '\0';
        return value;
    }
    std::string lower = LowerAscii(rest);
    if (lower.rfind("hex(", 0) == 0) {
        std::size_t close = lower.find("):");
        if (close == std::string::npos)
            return std::nullopt;
        char *end = nullptr;
        unsigned long type = std::strtoul(lower.c_str() + 4, &end, 16);
        if (end != lower.c_str() + close)
            return std::nullopt;
        auto bytes = ReadHexBytes(rest.substr(close + 2));
        if (!bytes)
            return std::nullopt;
        value.type = static_cast<DWORD>(type);
        value.data = *bytes;
        return value;
    }
    if (lower.rfind("hex:", 0) == 0) {
        auto bytes = ReadHexBytes(rest.substr(4));
        if (!bytes)
            return std::nullopt;
        value.type = kRegBinary;
        value.data = *bytes;
        return value;
    }
    if (lower.rfind("dword:", 0) == 0) {
        char *end = nullptr;
        unsigned long number = std::strtoul(lower.c_str() + 6, &end, 16);
        if (end == lower.c_str() + 6)
            return std::nullopt;
        value.type = kRegDword;
        for (int i = 0; i < 4; ++i)
            value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return value;
    }
    return std::nullopt;
}

Hive Parse(const std::string &text) {
    // Lines, with hex data continued over several lines ("...,\") joined into one.
    std::vector<std::string> lines;
    std::string pending;
    std::size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!pending.empty()) {
            std::size_t b = line.find_first_not_of(" \t");
            line = pending + (b == std::string::npos ? "" : line.substr(b));
            pending.clear();
        }
        if (!line.empty() && line.back() == '\\' &&
            LowerAscii(line).find("=hex") != std::string::npos) {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        lines.push_back(line);
    }
    if (!pending.empty())
        lines.push_back(pending);

    Hive hive;
    std::size_t current = 0; // index + 1 of the section being read, 0 before the first
    for (const std::string &line : lines) {
        if (line.empty())
            continue;
        if (line[0] == '[' && line.back() == ']' && line.size() > 2 && line[1] != '-') {
            if (auto path = NormalizeFullPath(line.substr(1, line.size() - 2))) {
                MakeKey(hive, *path);
                current = static_cast<std::size_t>(FindKey(hive, *path) - hive.keys.data()) + 1;
                continue;
            }
        }
        if (current && (line[0] == '"' || line[0] == '@')) {
            if (auto value = ParseValue(line)) {
                Key &key = hive.keys[current - 1];
                if (Value *old = FindValue(&key, value->name))
                    *old = *value;
                else
                    key.values.push_back(*value);
                continue;
            }
        }
        if (!current) {
            if (line != "REGEDIT4")
                hive.preamble.push_back(line);
        } else {
            hive.keys[current - 1].otherLines.push_back(line);
        }
    }
    return hive;
}

std::string FormatValue(const Value &v) {
    std::string line = v.name.empty() ? "@" : "\"" + Escape(v.name) + "\"";
    line += '=';
    if (v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0') {
        std::string body = v.data.substr(0, v.data.size() - 1);
        bool plain = true;
        for (char c : body)
            if (static_cast<unsigned char>(c) < 0x20)
                plain = false;
        auto utf8 = plain ? cp932::ToUtf8(body) : std::nullopt;
        // Only a text that comes back byte for byte is written as text.
        if (utf8 && cp932::FromUtf8(*utf8) == body)
            return line + "\"" + Escape(*utf8) + "\"";
    }
    if (v.type == kRegDword && v.data.size() == 4) {
        char text[16];
        unsigned number = 0;
        for (int i = 3; i >= 0; --i)
            number =
                (number << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
        std::snprintf(text, sizeof text, "dword:%08x", number);
        return line + text;
    }
    char head[32];
    if (v.type == kRegBinary)
        std::snprintf(head, sizeof head, "hex:");
    else
        std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(v.type));
    line += head;
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(v.data[i]));
        if (i)
            line += ',';
        line += byte;
    }
    return line;
}

std::string Format(const Hive &hive) {
    std::string text = "REGEDIT4\n\n";
    for (const std::string &line : hive.preamble)
        text += line + "\n";
    for (const Key &k : hive.keys) {
        text += "[" + k.path + "]\n";
        for (const Value &v : k.values)
            text += FormatValue(v) + "\n";
        for (const std::string &line : k.otherLines)
            text += line + "\n";
        text += "\n";
    }
    return text;
}

// ---- The file ---------------------------------------------------------------------------

std::string RegistryFile() {
    const std::string &chosen = TheWorld().registryFile;
    if (!chosen.empty())
        return chosen;
    if (const char *env = std::getenv("RIVAR_REGISTRY"); env && *env)
        return env;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/rivar/registry.reg";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/rivar/registry.reg";
    return "";
}

// Reads the whole file; a missing file is an empty registry.
bool ReadAll(const std::string &path, std::string &text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the registry; nothing when the file cannot be read.
std::optional<Hive> Load() {
    std::string path = RegistryFile();
    std::string text;
    if (path.empty() || !ReadAll(path, text))
        return std::nullopt;
    return Parse(text);
}

// Runs `change` on the registry under the lock and writes the result back when it says
// it changed something. Answers the status of `change`, or ERROR_ACCESS_DENIED when the
// file cannot be read or written.
LSTATUS Modify(const std::function<LSTATUS(Hive &, bool &)> &change) {
    std::string path = RegistryFile();
    if (path.empty())
        return ERROR_ACCESS_DENIED;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return ERROR_ACCESS_DENIED;
    while (flock(lock, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(lock);
            return ERROR_ACCESS_DENIED;
        }
    LSTATUS status = ERROR_ACCESS_DENIED;
    std::string text;
    if (ReadAll(path, text)) {
        Hive hive = Parse(text);
        bool changed = false;
        status = change(hive, changed);
        if (status == ERROR_SUCCESS && changed) {
            std::string temp = path + ".tmp." + std::to_string(getpid());
            int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && WriteAll(fd, Format(hive)) && fsync(fd) == 0;
            if (fd >= 0)
                ok = close(fd) == 0 && ok;
            ok = ok && rename(temp.c_str(), path.c_str()) == 0;
            if (!ok) {
                unlink(temp.c_str());
                status = ERROR_ACCESS_DENIED;
            }
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return status;
}

std::string KeyArg(HKEY key) {
    if (IsPredefined(key))
        return *BasePath(key);
    return Ptr(key);
}

} // namespace

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    bool inject = BeginCall("RegOpenKeyExA");
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (!inject) {
        std::optional<std::string> base = BasePath(key);
        if (!result) {
            status = kErrorInvalidParameter;
        } else if (!base) {
            status = kErrorInvalidHandle;
        } else {
            std::string path = SubPath(*base, subKey);
            std::optional<Hive> hive = Load();
            if (!hive) {
                status = ERROR_ACCESS_DENIED;
            } else if (!KeyExists(*hive, path)) {
                status = ERROR_FILE_NOT_FOUND;
            } else {
                HandleEntry entry(HandleKind::RegKey);
                entry.keyPath = path;
                *result = reinterpret_cast<HKEY>(AddHandle(entry));
                status = ERROR_SUCCESS;
            }
        }
    }
    if (status != ERROR_SUCCESS && result)
        *result = nullptr;
    RecordCall("RegOpenKeyExA",
               KeyArg(key) + ", " + Quote(subKey) + ", " + std::to_string(options) + ", " +
                   Hex(desired) + " -> " + Ptr(result ? *result : nullptr),
               status, status != ERROR_SUCCESS);
    return status;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) {
    bool inject = BeginCall("RegQueryValueExA");
    LSTATUS status = ERROR_ACCESS_DENIED;
    std::size_t size = 0;
    // The room offered for the data, as the caller passed it.
    std::string room = data && dataSize ? "buffer[" + std::to_string(*dataSize) + "]" : "buffer";
    if (!inject) {
        std::optional<std::string> path = BasePath(key);
        std::optional<Hive> hive = Load();
        if (!path) {
            status = kErrorInvalidHandle;
        } else if (data && !dataSize) {
            status = kErrorInvalidParameter;
        } else if (!hive) {
            status = ERROR_ACCESS_DENIED;
        } else {
            std::string name = valueName ? cp932::ToUtf8Replacing(valueName) : "";
            Value *value = FindValue(FindKey(*hive, *path), name);
            if (!value) {
                status = ERROR_FILE_NOT_FOUND;
            } else {
                size = value->data.size();
                if (type)
                    *type = value->type;
                status = ERROR_SUCCESS;
                if (data) {
                    if (*dataSize < size)
                        status = ERROR_MORE_DATA;
                    else
                        std::memcpy(data, value->data.data(), size);
                }
                if (dataSize)
                    *dataSize = static_cast<DWORD>(size);
            }
        }
    }
    RecordCall("RegQueryValueExA",
               KeyArg(key) + ", " + Quote(valueName) + ", " + (data ? room : "NULL") + " -> " +
                   std::to_string(size),
               status, status != ERROR_SUCCESS);
    return status;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    bool inject = BeginCall("RegCreateKeyExA");
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (!inject) {
        std::optional<std::string> base = BasePath(key);
        if (!result) {
            status = kErrorInvalidParameter;
        } else if (!base) {
            status = kErrorInvalidHandle;
        } else {
            std::string path = SubPath(*base, subKey);
            bool created = false;
            status = Modify([&](Hive &hive, bool &changed) {
                if (!KeyExists(hive, path)) {
                    MakeKey(hive, path);
                    changed = created = true;
                }
                return ERROR_SUCCESS;
            });
            if (status == ERROR_SUCCESS) {
                HandleEntry entry(HandleKind::RegKey);
                entry.keyPath = path;
                *result = reinterpret_cast<HKEY>(AddHandle(entry));
                if (disposition)
                    *disposition = created ? kCreatedNewKey : kOpenedExistingKey;
            }
        }
    }
    if (status != ERROR_SUCCESS && result)
        *result = nullptr;
    RecordCall("RegCreateKeyExA",
               KeyArg(key) + ", " + Quote(subKey) + ", " + std::to_string(options) + ", " +
                   Hex(desired) + " -> " + Ptr(result ? *result : nullptr),
               status, status != ERROR_SUCCESS);
    return status;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE *data,
                              DWORD dataSize) {
    bool inject = BeginCall("RegSetValueExA");
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (!inject) {
        std::optional<std::string> path = BasePath(key);
        if (!path) {
            status = kErrorInvalidHandle;
        } else if (!data && dataSize != 0) {
            status = kErrorInvalidParameter;
        } else {
            Value value{valueName ? cp932::ToUtf8Replacing(valueName) : "", type,
                        std::string(reinterpret_cast<const char *>(data), data ? dataSize : 0)};
            status = Modify([&](Hive &hive, bool &changed) {
                Key &k = MakeKey(hive, *path);
                if (Value *old = FindValue(&k, value.name)) {
                    old->type = value.type;
                    old->data = value.data;
                } else {
                    k.values.push_back(value);
                }
                changed = true;
                return ERROR_SUCCESS;
            });
        }
    }
    std::string shown =
        data && type == REG_SZ
            ? Quote(std::string(reinterpret_cast<const char *>(data), dataSize).c_str())
            : std::to_string(dataSize) + " bytes";
    RecordCall("RegSetValueExA",
               KeyArg(key) + ", " + Quote(valueName) + ", " + std::to_string(type) + ", " + shown +
                   ", " + std::to_string(dataSize),
               status, status != ERROR_SUCCESS);
    return status;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    bool inject = BeginCall("RegCloseKey");
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (!inject) {
        if (IsPredefined(key))
            status = ERROR_SUCCESS;
        else
            status = RemoveHandle(key, HandleKind::RegKey) ? ERROR_SUCCESS : kErrorInvalidHandle;
    }
    RecordCall("RegCloseKey", KeyArg(key), status, status != ERROR_SUCCESS);
    return status;
}

namespace posix {

namespace {

bool StoreBytes(const std::string &keyPath, const std::string &name, const std::string &bytes) {
    std::optional<std::string> path = NormalizeFullPath(keyPath);
    if (!path)
        return false;
    return Modify([&](Hive &hive, bool &changed) {
               Key &k = MakeKey(hive, *path);
               if (Value *old = FindValue(&k, name)) {
                   old->type = REG_SZ;
                   old->data = bytes;
               } else {
                   k.values.push_back(Value{name, REG_SZ, bytes});
               }
               changed = true;
               return ERROR_SUCCESS;
           }) == ERROR_SUCCESS;
}

} // namespace

bool SetRegistryString(const std::string &keyPath, const std::string &name,
                       const std::string &utf8Value) {
    return StoreBytes(keyPath, name, cp932::FromUtf8Replacing(utf8Value) + '\0');
}

bool SetRegistryBytes(const std::string &keyPath, const std::string &name,
                      const std::string &rawBytes) {
    return StoreBytes(keyPath, name, rawBytes);
}

std::optional<std::string> GetRegistryBytes(const std::string &keyPath, const std::string &name) {
    std::optional<std::string> path = NormalizeFullPath(keyPath);
    std::optional<Hive> hive = Load();
    if (!path || !hive)
        return std::nullopt;
    Value *value = FindValue(FindKey(*hive, *path), name);
    if (!value)
        return std::nullopt;
    return value->data;
}

std::optional<std::string> GetRegistryString(const std::string &keyPath, const std::string &name) {
    std::optional<std::string> bytes = GetRegistryBytes(keyPath, name);
    if (!bytes)
        return std::nullopt;
    if (!bytes->empty() && bytes->back() == '\0')
        bytes->pop_back();
    return cp932::ToUtf8Replacing(*bytes);
}

bool DeleteRegistryValue(const std::string &keyPath, const std::string &name) {
    std::optional<std::string> path = NormalizeFullPath(keyPath);
    if (!path)
        return false;
    return Modify([&](Hive &hive, bool &changed) {
               Key *k = FindKey(hive, *path);
               if (!k)
                   return ERROR_FILE_NOT_FOUND;
               for (auto it = k->values.begin(); it != k->values.end(); ++it) {
                   if (EqualsNoCase(it->name, name)) {
                       k->values.erase(it);
                       changed = true;
                       return ERROR_SUCCESS;
                   }
               }
               return ERROR_FILE_NOT_FOUND;
           }) == ERROR_SUCCESS;
}

} // namespace posix
