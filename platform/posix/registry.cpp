// The registry functions over the registry file.
//
// The file is read afresh at every call, so scripts and tests may edit it in between, and
// every change rewrites it whole into a temporary file that then replaces it, under an
// exclusive lock on a lock file beside it: readers never see half a file and two
// processes changing values at the same time lose neither change. A registry file that is
// a symbolic link is rewritten where the link leads. Its text is read and written by
// regfile.cpp.
#include "platform/posix/internal.h"
#include "platform/posix/regfile.h"
#include "platform/posix/standin.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace posix::detail;
using namespace posix::regfile;

namespace {

constexpr DWORD kCreatedNewKey = 1;
constexpr DWORD kOpenedExistingKey = 2;

// ---- Keys by handle ---------------------------------------------------------------------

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

// ---- The file ---------------------------------------------------------------------------

} // namespace

std::string posix::detail::RegistryFile() {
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

namespace {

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

// The registry in the file's bytes; nothing, with a message naming the file, when the
// file is in no form the store reads.
std::optional<Hive> Decode(const std::string &path, const std::string &bytes) {
    std::string problem;
    std::optional<std::string> text = DecodeFile(bytes, problem);
    if (!text) {
        std::fprintf(stderr, "rivar: the registry file %s cannot be read: %s\n", path.c_str(),
                     problem.c_str());
        return std::nullopt;
    }
    return Parse(*text);
}

// Reads the registry; nothing when the file cannot be read.
std::optional<Hive> Load() {
    std::string path = RegistryFile();
    std::string bytes;
    if (path.empty() || !ReadAll(path, bytes))
        return std::nullopt;
    return Decode(path, bytes);
}

// The file that a rewrite replaces: the registry file, or when that is a symbolic link,
// the file the links lead to, so that the links stay. Empty for links that go round.
std::string RewriteTarget(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        ssize_t n = readlink(current.c_str(), target, sizeof target);
        if (n < 0 || n == static_cast<ssize_t>(sizeof target))
            return current;
        std::string next(target, static_cast<std::size_t>(n));
        std::size_t slash = current.find_last_of('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = current.substr(0, slash + 1) + next;
        current = next;
    }
    return "";
}

// The permission bits a new registry file gets: 0644 less the process's umask.
mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0644 & ~mask;
}

// Writes `text` to a new file beside `target` and moves it onto `target`. The new file is
// made exclusively under a name of its own, so nothing already there, a link least of all,
// is ever written through; it takes the permissions (and, where allowed, the owner) of the
// file it replaces.
bool Replace(const std::string &target, const std::string &text) {
    std::string temp = target + ".tmp.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat old;
    bool ok = true;
    if (stat(target.c_str(), &old) == 0) {
        ok = fchmod(fd, old.st_mode & 07777) == 0;
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            ok = ok && (fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM);
    } else {
        ok = fchmod(fd, NewFileMode()) == 0;
    }
    ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Runs `change` on the registry under the lock and writes the result back when it says
// it changed something. Answers the status of `change`, or ERROR_ACCESS_DENIED when the
// file cannot be read or written.
LSTATUS Modify(const std::function<LSTATUS(Hive &, bool &)> &change) {
    std::string path = RegistryFile();
    std::string target = path.empty() ? "" : RewriteTarget(path);
    if (target.empty())
        return ERROR_ACCESS_DENIED;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(target).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    int lock = open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock < 0)
        return ERROR_ACCESS_DENIED;
    while (flock(lock, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(lock);
            return ERROR_ACCESS_DENIED;
        }
    LSTATUS status = ERROR_ACCESS_DENIED;
    std::string bytes;
    std::optional<Hive> hive;
    if (ReadAll(target, bytes))
        hive = Decode(path, bytes);
    if (hive) {
        bool changed = false;
        status = change(*hive, changed);
        if (status == ERROR_SUCCESS && changed && !Replace(target, Format(*hive)))
            status = ERROR_ACCESS_DENIED;
    }
    flock(lock, LOCK_UN);
    close(lock);
    return status;
}

} // namespace

namespace posix::standin {

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::optional<std::string> base = BasePath(key);
    if (!base)
        return ERROR_INVALID_HANDLE;
    std::string path = SubPath(*base, subKey);
    std::optional<Hive> hive = Load();
    if (!hive)
        return ERROR_ACCESS_DENIED;
    if (!KeyExists(*hive, path))
        return ERROR_FILE_NOT_FOUND;
    HandleEntry entry(HandleKind::RegKey);
    entry.keyPath = path;
    *result = reinterpret_cast<HKEY>(AddHandle(entry));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    std::optional<std::string> path = BasePath(key);
    if (!path)
        return ERROR_INVALID_HANDLE;
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    std::optional<Hive> hive = Load();
    if (!hive)
        return ERROR_ACCESS_DENIED;
    std::string name = valueName ? cp932::ToUtf8Replacing(valueName) : "";
    Value *value = FindValue(FindKey(*hive, *path), name);
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    std::size_t size = value->data.size();
    if (type)
        *type = value->type;
    LSTATUS status = ERROR_SUCCESS;
    if (data) {
        if (*dataSize < size)
            status = ERROR_MORE_DATA;
        else
            std::memcpy(data, value->data.data(), size);
    }
    if (dataSize)
        *dataSize = static_cast<DWORD>(size);
    return status;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::optional<std::string> base = BasePath(key);
    if (!base)
        return ERROR_INVALID_HANDLE;
    std::string path = SubPath(*base, subKey);
    bool created = false;
    LSTATUS status = Modify([&](Hive &hive, bool &changed) {
        if (!KeyExists(hive, path)) {
            MakeKey(hive, path);
            changed = created = true;
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    HandleEntry entry(HandleKind::RegKey);
    entry.keyPath = path;
    *result = reinterpret_cast<HKEY>(AddHandle(entry));
    if (disposition)
        *disposition = created ? kCreatedNewKey : kOpenedExistingKey;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD type, const BYTE *data, DWORD dataSize) {
    std::optional<std::string> path = BasePath(key);
    if (!path)
        return ERROR_INVALID_HANDLE;
    if (!data && dataSize != 0)
        return ERROR_INVALID_PARAMETER;
    Value value{valueName ? cp932::ToUtf8Replacing(valueName) : "", type,
                std::string(reinterpret_cast<const char *>(data), data ? dataSize : 0)};
    return Modify([&](Hive &hive, bool &changed) {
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

LSTATUS RegCloseKey(HKEY key) {
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    return RemoveHandle(key, HandleKind::RegKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace posix::standin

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
