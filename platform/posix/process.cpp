// Named mutexes and the last error.
//
// A named mutex is an exclusive flock() on a lock file named after it, in the folder of
// the registry file (else /tmp): it is seen by every process that uses the same registry
// file, and the system releases it when its handle is closed or the process ends, however
// it ends. Only the first handle of a name holds the lock; a later one, in this process or
// another, is told ERROR_ALREADY_EXISTS, as the system tells a process that opened an
// existing mutex (closing the first handle frees the name even while later ones are open).
// Waiting on and releasing a mutex are not stood in for.
#include "platform/posix/internal.h"
#include "platform/posix/standin.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

using namespace posix::detail;

namespace {

// A file name for a mutex name: letters, digits, '-', '_' and '.' as they are, every other
// byte as %XX; a long name is cut and told apart by a hash of the whole. The session
// namespace "Local\" is where names live anyway.
std::string LockFileName(std::string name) {
    if (name.compare(0, 6, "Local\\") == 0)
        name.erase(0, 6);
    std::string out = "mutex-";
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    if (out.size() > 200) {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        out = out.substr(0, 160) + tail;
    }
    return out + ".lock";
}

std::string LockFolder() {
    std::string registry = RegistryFile();
    std::size_t slash = registry.find_last_of('/');
    if (registry.empty() || slash == std::string::npos)
        return "/tmp";
    return slash == 0 ? "/" : registry.substr(0, slash);
}

} // namespace

namespace posix::standin {

HANDLE CreateMutexA(LPCSTR name) {
    HandleEntry entry(HandleKind::Mutex);
    if (!name || !*name) {
        // A mutex without a name is this handle's alone.
        SetLastErrorCode(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(AddHandle(entry));
    }
    std::string folder = LockFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string path = folder + "/" + LockFileName(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno != EWOULDBLOCK) {
        close(fd);
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    entry.name = name;
    if (locked == 0) {
        entry.fd = fd;
        SetLastErrorCode(ERROR_SUCCESS);
    } else {
        close(fd);
        SetLastErrorCode(ERROR_ALREADY_EXISTS);
    }
    return reinterpret_cast<HANDLE>(AddHandle(entry));
}

DWORD GetLastError() {
    return LastErrorCode();
}

} // namespace posix::standin
