/*
 * Builds a fixed world for the walk targets in one scratch root: an install folder of existing
 * files and folders, the program file, and a canary folder beside them. InitWalkWorld must run
 * once first; it records listings and a fingerprint to compare against. For each input,
 * RunAndCheckWalk resets the install folder, writes the program file, resets the platform, lets
 * the caller's script set dialog answers and faults, and runs ApplyUpdateArchive. It then checks
 * that nothing outside the install folder changed. Last, CheckWrittenFiles reads the archive again
 * on its own terms and compares each record's content with the file it produced.
 */
#include "walk_world.h"

#include "archive/archive.h"
#include "platform/posix/control.h"

#include "hostlib/cp932.h"
#include "scratch.h"
#include "writer/lzss.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

namespace {

std::string g_root, g_install, g_program, g_canary, g_cwd;
std::string g_windowsInstall, g_windowsProgram;
std::string g_canaryPrint;
std::vector<std::string> g_rootListing, g_cwdListing;

std::string HostName(const char *archiveName) {
    std::string name = archiveName;
    for (char &c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// Gives the file kExistingTime as both access and modification time, so record times can be
// compared against a known value; a failure of utimensat is not checked.
void SetTime(const std::string &path) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(kExistingTime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every run starts from the same install folder. Folders are made before files so that a file
// placed in one of them has its folder.
void ResetInstallFolder() {
    RemoveTree(g_install);
    mkdir(g_install.c_str(), 0755);
    for (const char *folder : kExistingFolders)
        mkdir((g_install + "/" + folder).c_str(), 0755);
    for (const char *file : kExistingFiles) {
        std::string path = g_install + "/" + HostName(file);
        WriteFile(path, std::string("existing ") + file);
        SetTime(path);
    }
    // RemoveTree adds owner rights before removing, so this read-only file does not stop the next
    // reset.
    chmod((g_install + "/READONLY.DAT").c_str(), 0444);
}

// Little-endian; the caller must leave four bytes at `at`. The top byte is widened to 32 bits
// before shifting so it never reaches the sign bit of int. Example: 01 02 03 04 gives 0x04030201.
std::uint32_t Le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
           (static_cast<std::uint8_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24);
}

// The key under which two names reach the same file: ASCII letters folded, both
// separators alike.
std::string NameKey(std::string_view name) {
    std::string key(name);
    for (std::size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        // Skipping the trail byte keeps a trail byte that equals 'a' to 'z' or '/' unchanged.
        // Example: "sub/a.txt" becomes "SUB\A.TXT".
        if (cp932::IsLeadByte(c)) {
            ++i; // a double-byte character: its second byte stays as it is
            continue;
        }
        if (c >= 'a' && c <= 'z')
            key[i] = static_cast<char>(c - 0x20);
        else if (c == '/')
            key[i] = '\\';
    }
    return key;
}

// Where the archive ends: the file's end, or the zero padding before a signed program's
// certificate table (named by the PE security directory). 0 when that table is unsound.
std::size_t ArchiveEnd(std::string_view file) {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z')
        return file.size();
    // Offset of the PE signature, read from 0x3C.
    std::size_t pe = Le32(file, 0x3C);
    // 24 bytes of signature and file header plus 152 of optional header cover the directory entry
    // read below in both formats.
    if (pe > file.size() || file.size() - pe < 24 + 152 ||
        file.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return file.size();
    std::size_t optional = pe + 24;
    unsigned magic = static_cast<std::uint8_t>(file[optional]) |
                     (static_cast<std::uint8_t>(file[optional + 1]) << 8);
    if (magic != 0x10B && magic != 0x20B)
        return file.size();
    // Data directory index 4 (security): 96 + 4*8 = 128 in a PE32 optional header, 112 + 4*8 = 144
    // in PE32+.
    std::size_t entry = optional + (magic == 0x10B ? 128 : 144);
    std::size_t optionalSize =
        static_cast<std::uint8_t>(file[pe + 20]) | (static_cast<std::uint8_t>(file[pe + 21]) << 8);
    // The optional header must reach the end of that entry, and the directory count at 92 or 108
    // must include index 4.
    if (optionalSize < entry - optional + 8 ||
        Le32(file, optional + (magic == 0x10B ? 92 : 108)) < 5)
        return file.size();
    std::size_t table = Le32(file, entry), size = Le32(file, entry + 4);
    if (table == 0 && size == 0)
        return file.size();
    // The table must end the file exactly. 51 is 44 trailer bytes plus up to 7 padding bytes, so
    // the reads below stay inside the file. Answering 0 makes the caller treat the file as broken.
    if (size > file.size() || table != file.size() - size || table < 51)
        return 0;
    std::size_t zeros = 0;
    // Up to seven zero bytes before the table are padding and are dropped. Example: Sign with
    // padding 5 leaves five zeros, and the archive ends before them.
    while (zeros < 7 && file[table - 1 - zeros] == 0)
        ++zeros;
    return table - zeros;
}

struct Written {
    std::string name;
    std::string content;
};

// The records of `file` read by the format's rules, as far as the chain is sound. The walk
// answered `result`: after success the whole chain must be sound.
void CheckWrittenFiles(std::string_view file, int result) {
    // A broken chain fails the check only when the walk answered 1; after a failure, checking just
    // stops there.
    auto broken = [&](const char *what) {
        if (result == 1)
            Fail(std::string("a walk succeeded over ") + what);
    };
    const std::size_t archiveEnd = ArchiveEnd(file);
    if (archiveEnd < 44) {
        broken("a file shorter than a trailer, or a certificate table that does not end it");
        return;
    }
    // The trailer is the last 44 bytes of the archive, and its first-record offset sits at +20.
    const std::size_t end = archiveEnd - 44;
    std::size_t offset = Le32(file, end + 20);
    std::map<std::string, int> uses;
    // Existing names start at 2, so a record sharing one never reaches a count of exactly 1 and
    // its content is not checked.
    for (const char *existing : kExistingFiles)
        uses[NameKey(existing)] += 2;
    for (const char *existing : kExistingFolders)
        uses[NameKey(existing)] += 2;
    std::vector<Written> written;
    while (offset < end) {
        if (end - offset < 20)
            return broken("a record header cut by the trailer");
        std::size_t headerLength = static_cast<std::uint8_t>(file[offset]) |
                                   (static_cast<std::uint8_t>(file[offset + 1]) << 8);
        std::uint8_t kind = static_cast<std::uint8_t>(file[offset + 11]);
        std::size_t payloadSize = Le32(file, offset + 16);
        // Each bound is tested before it is subtracted, so no difference below can wrap around.
        if (headerLength < 21 || headerLength > end - offset ||
            payloadSize > end - offset - headerLength)
            return broken("a chain that runs past the trailer");
        // The header length includes the name's NUL, so the name has headerLength - 21 bytes.
        std::string_view name = file.substr(offset + 20, headerLength - 21);
        std::string_view payload = file.substr(offset + headerLength, payloadSize);
        // Kind 32 claims a name without content; other kinds are neither counted nor checked.
        bool stored = kind <= 2, compressed = kind >= 16 && kind <= 18;
        if (stored || compressed || kind == 32) {
            if (name.find('\0') != std::string_view::npos || file[offset + headerLength - 1] != 0)
                return broken("a name without its NUL at the end");
            uses[NameKey(name)] += 1;
        }
        if (stored) {
            written.push_back({std::string(name), std::string(payload)});
        } else if (compressed) {
            if (payload.size() < 8 || Le32(payload, 0) > payload.size() - 8)
                return broken("a compressed head that overruns its payload");
            written.push_back({std::string(name),
                               rivar::writer::lzss::Decode(payload.substr(8, Le32(payload, 0)))});
        }
        offset += headerLength + payloadSize;
    }
    for (const Written &w : written) {
        // Example: two records named RO.TXT give a count of 2, so neither is checked.
        if (uses[NameKey(w.name)] != 1)
            continue; // another record or an existing file shares the name
        const std::string host = posix::HostPath(g_windowsInstall + w.name);
        std::error_code ec;
        std::string content;
        // After a failed walk a file may never have been reached; after success it must exist.
        if (!std::filesystem::is_regular_file(host, ec) || !ReadFile(host, content)) {
            if (result == 1)
                Fail("a record's file is missing after a successful walk: " + w.name);
            continue;
        }
        // Any file that exists must hold the record's whole content, even after a failed walk, so
        // a partly written file always fails here.
        if (content != w.content)
            Fail("a record's file does not hold the record's content: " + w.name);
    }
}

} // namespace

void InitWalkWorld(const char *tag) {
    // UTC makes every local time the C library computes equal UTC, whatever the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    g_root = MakeScratchRoot(tag);
    g_install = g_root + "/game";
    g_program = g_root + "/update.exe";
    g_canary = g_root + "/outside";
    mkdir(g_canary.c_str(), 0755);
    WriteFile(g_canary + "/canary.txt", "must stay");
    WriteFile(g_program, "");
    ResetInstallFolder();
    // Ends in a backslash because record names are appended to it directly.
    g_windowsInstall = posix::WindowsPath(g_install) + "\\";
    g_windowsProgram = posix::WindowsPath(g_program);
    // These baselines are taken once, after setup, and every run is compared against them.
    g_canaryPrint = Fingerprint(g_canary);
    g_rootListing = ListFolder(g_root);
    char cwd[4096];
    g_cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
    g_cwdListing = ListFolder(g_cwd);
}

int RunAndCheckWalk(const std::string &file, const std::function<void()> &script) {
    // The platform is reset before the script runs, so the answers and faults the script sets are
    // not cleared.
    ResetInstallFolder();
    WriteFile(g_program, file);
    posix::ResetPlatform();
    script();

    int result = ApplyUpdateArchive(g_windowsInstall.c_str(), g_windowsProgram.c_str());

    posix::ClearFaults();
    if (posix::OpenHandleCount() != 0)
        Fail("a handle stays open after the walk");
    if (ListFolder(g_root) != g_rootListing)
        Fail("something was written into the scratch folder outside the install folder");
    if (Fingerprint(g_canary) != g_canaryPrint)
        Fail("the canary folder beside the install folder changed");
    if (ListFolder(g_cwd) != g_cwdListing)
        Fail("something was written into the working folder");
    std::string after;
    // The program file must remain byte for byte what was written.
    if (!ReadFile(g_program, after) || after != file)
        Fail("the walk changed its own program file");
    if (result != 0 && result != 1)
        Fail("the walk answered neither 1 nor 0");
    bool cancelled = false;
    for (const auto &d : posix::Dialogs())
        cancelled = cancelled || d.answer == IDCANCEL;
    // A single Cancel anywhere makes an answer of 1 a failed check.
    if (result == 1 && cancelled)
        Fail("the walk succeeded although a dialog was answered Cancel");
    if (result == 0 && posix::Dialogs().empty())
        Fail("the walk failed without telling the user");
    CheckWrittenFiles(file, result);
    return result;
}

} // namespace fuzz
