// Files, searches and file times over POSIX, with the meaning of the Win32 calls: Windows
// paths (drive letter, backslashes, case-insensitive names), the read-only attribute,
// sharing between open handles, and the other attributes kept in an extended attribute.
#include "platform/posix/internal.h"
#include "platform/posix/standin.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace posix::detail {

namespace {

constexpr DWORD kCreateNew = 1;
constexpr DWORD kOpenAlways = 4;
constexpr DWORD kTruncateExisting = 5;
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr const char *kAttributeXattr = "user.DOSATTRIB";

// Attributes that SetFileAttributesA can change.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                      0x1000u /* offline */ | 0x2000u /* not indexed */;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Split a code page 932 path at its separators; a trail byte equal to '\\' is part of its
// character. Answers the components (empty ones dropped) and whether the path is absolute
// and ends in a separator.
std::vector<std::string> SplitWindowsPath(const std::string &path, bool &absolute, bool &trailing) {
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.erase(0, 2);
    absolute = !rest.empty() && IsSeparator(rest[0]);
    trailing = false;
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(rest[i]);
        if (cp932::IsLeadByte(c) && i + 1 < rest.size()) {
            current += rest[i];
            current += rest[++i];
            trailing = false;
            continue;
        }
        if (IsSeparator(rest[i])) {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
            trailing = true;
            continue;
        }
        current += rest[i];
        trailing = false;
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// The entry of `directory` whose name equals `name` ignoring ASCII case, if any.
std::optional<std::string> MatchEntry(const std::string &directory, const std::string &name) {
    DIR *dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent *entry = readdir(dir)) {
        if (EqualsNoCase(entry->d_name, name)) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string Resolve(const std::string &windowsPath) {
    bool absolute = false, trailing = false;
    std::vector<std::string> parts = SplitWindowsPath(windowsPath, absolute, trailing);
    std::string host = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto utf8 = cp932::ToUtf8(parts[i]);
        std::string name = utf8 ? *utf8 : parts[i];
        if (name != "." && name != "..") {
            struct stat st;
            if (lstat((host + name).c_str(), &st) != 0)
                if (auto match = MatchEntry(host, name))
                    name = *match;
        }
        host += name;
        if (i + 1 < parts.size())
            host += "/";
    }
    if (trailing && !parts.empty())
        host += "/";
    if (host.empty())
        host = ".";
    return host;
}

std::uint64_t ToFileTime(const struct timespec &ts) {
    std::int64_t units = static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return static_cast<std::uint64_t>(units + static_cast<std::int64_t>(kUnixEpochAsFileTime));
}

struct timespec FromFileTime(std::uint64_t fileTime) {
    std::int64_t units = static_cast<std::int64_t>(fileTime - kUnixEpochAsFileTime);
    std::int64_t seconds = units / 10000000;
    std::int64_t rest = units % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

FILETIME Split(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

std::uint64_t Join(const FILETIME &ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The attributes kept beside the permission bits, when the file system keeps them.
std::optional<DWORD> StoredAttributes(const std::string &host) {
    char text[64] = {};
    ssize_t n = getxattr(host.c_str(), kAttributeXattr, text, sizeof text - 1);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 0);
    if (end == text)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

void StoreAttributes(const std::string &host, DWORD attributes) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(attributes));
    // File systems without user extended attributes simply keep no such bits.
    (void)setxattr(host.c_str(), kAttributeXattr, text, std::strlen(text), 0);
}

bool IsReadOnly(const struct stat &st) {
    return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// The attributes of `host`, whose lstat() is `st`. A symbolic link is reported as itself,
// a reparse point, the way Windows reports its links and junctions: a directory one when
// it leads to a folder.
DWORD AttributesOf(const std::string &host, const struct stat &st) {
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        bool folder = stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT |
               (folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    }
    DWORD attributes = 0;
    std::optional<DWORD> stored = StoredAttributes(host);
    if (S_ISDIR(st.st_mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
        if (stored)
            attributes |= *stored & (kSettableAttributes & ~FILE_ATTRIBUTE_NORMAL);
        return attributes;
    }
    if (stored) {
        attributes =
            *stored & kSettableAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    } else {
        attributes = FILE_ATTRIBUTE_ARCHIVE;
    }
    if (IsReadOnly(st))
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

// Windows refuses an open whose access the other handles' share modes do not allow, or
// whose share mode does not allow what the other handles do.
bool SharingAllows(const struct stat &st, DWORD access, DWORD share) {
    for (const HandleEntry *h : OpenFiles()) {
        if (h->dev != static_cast<std::uint64_t>(st.st_dev) ||
            h->ino != static_cast<std::uint64_t>(st.st_ino))
            continue;
        if ((access & GENERIC_READ) && !(h->share & FILE_SHARE_READ))
            return false;
        if ((access & GENERIC_WRITE) && !(h->share & FILE_SHARE_WRITE))
            return false;
        if ((h->access & GENERIC_READ) && !(share & FILE_SHARE_READ))
            return false;
        if ((h->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE))
            return false;
    }
    return true;
}

bool DeleteAllowedBySharing(const struct stat &st) {
    for (const HandleEntry *h : OpenFiles())
        if (h->dev == static_cast<std::uint64_t>(st.st_dev) &&
            h->ino == static_cast<std::uint64_t>(st.st_ino) && !(h->share & FILE_SHARE_DELETE))
            return false;
    return true;
}

// The last error of a name that could not be found: whether its folder is there.
DWORD NotFoundError(const std::string &host) {
    std::size_t slash = host.find_last_of('/', host.size() > 1 ? host.size() - 2 : 0);
    std::string folder = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                 : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorOf(int error, const std::string &host) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return NotFoundError(host);
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ALREADY_EXISTS;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ERROR_DISK_FULL;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Whether an open handle keeps `st` from being renamed or deleted (opened without
// FILE_SHARE_DELETE).
bool HeldOpen(const struct stat &st) {
    return !DeleteAllowedBySharing(st);
}

// Flushes a folder's entries to the disk.
bool SyncFolder(const std::string &host) {
    std::size_t slash = host.find_last_of('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : host.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The end of a move: with MOVEFILE_WRITE_THROUGH, the folders' entries are flushed to the
// disk first. Should that fail, the move has happened but is not promised to last.
BOOL Flushed(DWORD flags, const std::string &from, const std::string &to) {
    if (!(flags & MOVEFILE_WRITE_THROUGH))
        return TRUE;
    bool synced = SyncFolder(to);
    if (from.substr(0, from.find_last_of('/')) != to.substr(0, to.find_last_of('/')))
        synced = SyncFolder(from) && synced;
    if (!synced)
        SetLastErrorCode(ERROR_WRITE_FAULT);
    return synced;
}

HANDLE OpenFile(const char *fileName, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (!fileName || !*fileName || !(access & (GENERIC_READ | GENERIC_WRITE)))
        return INVALID_HANDLE_VALUE;
    std::string host = Resolve(fileName);
    struct stat st;
    bool exists = stat(host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return INVALID_HANDLE_VALUE;
    bool truncates = disposition == CREATE_ALWAYS || disposition == kTruncateExisting;
    if (exists && IsReadOnly(st) && ((access & GENERIC_WRITE) || truncates))
        return INVALID_HANDLE_VALUE;
    if (exists && !SharingAllows(st, access | (truncates ? GENERIC_WRITE : 0), share))
        return INVALID_HANDLE_VALUE;

    int oflags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        oflags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    switch (disposition) {
    case CREATE_ALWAYS:
        oflags |= O_CREAT | O_TRUNC;
        break;
    case kCreateNew:
        oflags |= O_CREAT | O_EXCL;
        break;
    case OPEN_EXISTING:
        break;
    case kOpenAlways:
        oflags |= O_CREAT;
        break;
    case kTruncateExisting:
        oflags |= O_TRUNC;
        break;
    default:
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_WRITE_THROUGH)
        oflags |= O_DSYNC;
    // Truncation needs a writable descriptor even for a handle that only reads.
    if ((oflags & O_TRUNC) && (oflags & O_ACCMODE) == O_RDONLY)
        oflags = (oflags & ~O_ACCMODE) | O_RDWR;
    int fd = open(host.c_str(), oflags, 0666);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode)) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    bool created = !exists || truncates;
    if (created) {
        // A created or replaced file takes the attributes of the call, plus ARCHIVE.
        DWORD attributes = flags & (kSettableAttributes & ~FILE_ATTRIBUTE_NORMAL);
        DWORD extra = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (extra)
            StoreAttributes(host, extra | FILE_ATTRIBUTE_ARCHIVE);
        else
            (void)removexattr(host.c_str(), kAttributeXattr);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            (void)fchmod(fd, opened.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
    HandleEntry entry(HandleKind::File);
    entry.fd = fd;
    entry.access = access;
    entry.share = share;
    entry.dev = static_cast<std::uint64_t>(opened.st_dev);
    entry.ino = static_cast<std::uint64_t>(opened.st_ino);
    return reinterpret_cast<HANDLE>(AddHandle(entry));
}

} // namespace

} // namespace posix::detail

using namespace posix::detail;

namespace posix {

std::string HostPath(const std::string &windowsPath) {
    return Resolve(windowsPath);
}

std::string WindowsPath(const std::string &hostPath) {
    auto converted = cp932::FromUtf8(hostPath);
    std::string path = converted ? *converted : hostPath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace posix

namespace posix::standin {

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                   DWORD flagsAndAttributes) {
    return OpenFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    HandleEntry *h = FindHandle(file, HandleKind::File);
    if (!h || !(h->access & GENERIC_READ) || (!buffer && bytesToRead != 0))
        return FALSE;
    BOOL ok = TRUE;
    DWORD total = 0;
    while (total < bytesToRead) {
        ssize_t n = read(h->fd, static_cast<char *>(buffer) + total, bytesToRead - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = FALSE;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (bytesRead)
        *bytesRead = total;
    return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    HandleEntry *h = FindHandle(file, HandleKind::File);
    if (!h || !(h->access & GENERIC_WRITE) || (!buffer && bytesToWrite != 0))
        return FALSE;
    BOOL ok = TRUE;
    DWORD total = 0;
    while (total < bytesToWrite) {
        ssize_t n = write(h->fd, static_cast<const char *>(buffer) + total, bytesToWrite - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // What was written stays written and is reported, as the system does.
            SetLastErrorCode(n < 0 ? ErrorOf(errno, "") : ERROR_WRITE_FAULT);
            ok = FALSE;
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (bytesWritten)
        *bytesWritten = total;
    return ok;
}

// Both answer 0xFFFFFFFF on failure, which may also be a true low part; like the system's,
// they set the last error to ERROR_SUCCESS on success so that callers can tell.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD moveMethod) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    HandleEntry *h = FindHandle(file, HandleKind::File);
    if (!h) {
        SetLastErrorCode(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value; with one, the two form a
    // signed 64-bit distance.
    std::int64_t move =
        distanceHigh
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                  static_cast<std::uint32_t>(distance))
            : static_cast<std::int64_t>(distance);
    std::int64_t base = -1;
    struct stat st;
    if (moveMethod == FILE_BEGIN)
        base = 0;
    else if (moveMethod == FILE_CURRENT)
        base = lseek(h->fd, 0, SEEK_CUR);
    else if (moveMethod == FILE_END && fstat(h->fd, &st) == 0)
        base = st.st_size;
    if (base < 0 || base + move < 0 || (!distanceHigh && base + move > 0xFFFFFFFFll) ||
        lseek(h->fd, base + move, SEEK_SET) < 0)
        return INVALID_SET_FILE_POINTER;
    std::uint64_t position = static_cast<std::uint64_t>(base + move);
    SetLastErrorCode(ERROR_SUCCESS);
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(position >> 32);
    return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    HandleEntry *h = FindHandle(file, HandleKind::File);
    struct stat st;
    if (!h || fstat(h->fd, &st) != 0) {
        SetLastErrorCode(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    SetLastErrorCode(ERROR_SUCCESS);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (fileSizeHigh)
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE object) {
    HandleEntry *h = FindHandle(object, HandleKind::File);
    if (!h)
        h = FindHandle(object, HandleKind::Mutex);
    if (!h) {
        SetLastErrorCode(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (h->fd >= 0)
        close(h->fd);
    RemoveHandle(object, h->kind);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (!fileName || !*fileName)
        return FALSE;
    std::string host = Resolve(fileName);
    struct stat st;
    if (lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return FALSE;
    struct stat target;
    bool readOnly = stat(host.c_str(), &target) == 0 && IsReadOnly(target);
    bool shared = stat(host.c_str(), &target) != 0 || DeleteAllowedBySharing(target);
    return !readOnly && shared && unlink(host.c_str()) == 0;
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes) {
    if (!fileName || !*fileName)
        return FALSE;
    std::string host = Resolve(fileName);
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return FALSE;
    DWORD attributes = fileAttributes & kSettableAttributes;
    // NORMAL counts only on its own.
    if (attributes != FILE_ATTRIBUTE_NORMAL)
        attributes &= ~FILE_ATTRIBUTE_NORMAL;
    if (!S_ISDIR(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY)
                            ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                            : (mode | S_IWUSR);
        if (wanted != mode && chmod(host.c_str(), wanted) != 0)
            return FALSE;
    }
    StoreAttributes(host, attributes & ~FILE_ATTRIBUTE_NORMAL);
    return TRUE;
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    if (!fileName || !*fileName || !findData)
        return INVALID_HANDLE_VALUE;
    std::string host = Resolve(fileName);
    bool trailing = IsSeparator(std::string(fileName).back());
    struct stat st;
    if (trailing || lstat(host.c_str(), &st) != 0)
        return INVALID_HANDLE_VALUE;
    std::memset(findData, 0, sizeof *findData);
    findData->dwFileAttributes = AttributesOf(host, st);
    if (S_ISLNK(st.st_mode))
        findData->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    std::uint64_t size =
        S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : std::uint64_t{0};
    findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    findData->nFileSizeLow = static_cast<DWORD>(size);
    findData->ftLastWriteTime = Split(ToFileTime(st.st_mtim));
    findData->ftLastAccessTime = Split(ToFileTime(st.st_atim));
    findData->ftCreationTime = findData->ftLastWriteTime;
    std::string name = host.substr(host.find_last_of('/') + 1);
    auto converted = cp932::FromUtf8(name);
    std::string shown = converted ? *converted : name;
    std::strncpy(findData->cFileName, shown.c_str(), MAX_PATH - 1);
    return reinterpret_cast<HANDLE>(AddHandle(HandleEntry(HandleKind::Find)));
}

BOOL FindClose(HANDLE findFile) {
    return RemoveHandle(findFile, HandleKind::Find);
}

BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                 LPFILETIME lastWriteTime) {
    HandleEntry *h = FindHandle(file, HandleKind::File);
    struct stat st;
    if (!h || fstat(h->fd, &st) != 0)
        return FALSE;
    std::uint64_t written = ToFileTime(st.st_mtim);
    if (creationTime)
        *creationTime = Split(written);
    if (lastAccessTime)
        *lastAccessTime = Split(ToFileTime(st.st_atim));
    if (lastWriteTime)
        *lastWriteTime = Split(written);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME *creationTime, const FILETIME *lastAccessTime,
                 const FILETIME *lastWriteTime) {
    HandleEntry *h = FindHandle(file, HandleKind::File);
    (void)creationTime; // POSIX file systems keep no settable creation time
    // Changing times needs a handle that may write.
    if (!h || !(h->access & GENERIC_WRITE))
        return FALSE;
    // A zero time (and all ones) means "leave as is".
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    auto given = [](const FILETIME *ft) { return ft && Join(*ft) != 0 && Join(*ft) != ~0ull; };
    if (given(lastAccessTime))
        times[0] = FromFileTime(Join(*lastAccessTime));
    if (given(lastWriteTime))
        times[1] = FromFileTime(Join(*lastWriteTime));
    return futimens(h->fd, times) == 0;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string host = Resolve(fileName);
    // With a separator at its end the name must be a folder, reached through any link.
    bool trailing = IsSeparator(std::string(fileName).back());
    struct stat st;
    if ((trailing ? stat(host.c_str(), &st) : lstat(host.c_str(), &st)) != 0) {
        SetLastErrorCode(ErrorOf(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(host, st);
}

// Renames within one file system, as the system's MoveFileExA does without
// MOVEFILE_COPY_ALLOWED. Replacing needs MOVEFILE_REPLACE_EXISTING and is refused for a
// folder or a read-only file; a file open without FILE_SHARE_DELETE is neither moved nor
// replaced. MOVEFILE_WRITE_THROUGH returns only once the folders' entries are on the disk.
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    if (!existingFileName || !*existingFileName || !newFileName || !*newFileName) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = Resolve(existingFileName);
    std::string to = Resolve(newFileName);
    struct stat source, destination, followed;
    if (lstat(from.c_str(), &source) != 0) {
        SetLastErrorCode(ErrorOf(errno, from));
        return FALSE;
    }
    if (!S_ISLNK(source.st_mode) && stat(from.c_str(), &followed) == 0 && HeldOpen(followed)) {
        SetLastErrorCode(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    errno = 0;
    bool exists = lstat(to.c_str(), &destination) == 0;
    if (exists && source.st_dev == destination.st_dev && source.st_ino == destination.st_ino) {
        if (EqualsNoCase(from, to)) {
            // The same name in another case: the name takes the new spelling.
            std::string spelt = to.substr(0, to.find_last_of('/') + 1);
            std::string last =
                std::string(newFileName).substr(std::string(newFileName).find_last_of("\\/") + 1);
            auto utf8 = cp932::ToUtf8(last);
            to = spelt + (utf8 ? *utf8 : last);
            exists = false;
        } else {
            // Two names of one file: the new one stays, as after any replacing move.
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
                SetLastErrorCode(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
            if (unlink(from.c_str()) != 0) {
                SetLastErrorCode(ErrorOf(errno, from));
                return FALSE;
            }
            return Flushed(flags, from, to);
        }
    }
    if (exists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastErrorCode(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(destination.st_mode) || S_ISDIR(source.st_mode) ||
            (!S_ISLNK(destination.st_mode) && IsReadOnly(destination))) {
            SetLastErrorCode(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!S_ISLNK(destination.st_mode) && HeldOpen(destination)) {
            SetLastErrorCode(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING nothing that appears at the new name in between is
    // replaced either, where the file system can promise it.
    int moved = -1;
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        moved = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno != EINVAL && errno != ENOSYS) {
            SetLastErrorCode(ErrorOf(errno, to));
            return FALSE;
        }
    }
    if (moved != 0 && rename(from.c_str(), to.c_str()) != 0) {
        SetLastErrorCode(ErrorOf(errno, to));
        return FALSE;
    }
    return Flushed(flags, from, to);
}

BOOL CreateDirectoryA(LPCSTR pathName) {
    if (!pathName || !*pathName) {
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string host = Resolve(pathName);
    if (mkdir(host.c_str(), 0777) != 0) {
        SetLastErrorCode(ErrorOf(errno, host));
        return FALSE;
    }
    return TRUE;
}

} // namespace posix::standin
