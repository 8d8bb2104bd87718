// Fuzz target: the whole walk over an arbitrary appended archive.
//
// The input is the program's file: whatever comes before the records, the records and the
// trailer. It is written into a scratch folder and applied by ApplyUpdateArchive to an
// install folder beside it that holds a few files and folders already (walk_world.h);
// every dialog is answered Cancel, so every retry loop ends. Checks after each run:
//   - nothing was written outside the install folder: the scratch folder holds only the
//     archive, the install folder and an untouched canary folder; the archive itself and
//     the working folder are unchanged;
//   - no handle stays open;
//   - success comes without any dialog, failure after at least one;
//   - after success, every file written by a record whose name no other record and no
//     existing file shares holds the record's content: the payload for stored kinds, the
//     tools' reference decoding of the token stream for compressed ones.
#include "archive/archive.h"
#include "platform/posix/control.h"

#include "scratch.h"
#include "walk_world.h"
#include "writer/lzss.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_root, g_install, g_archive, g_canary, g_cwd;
std::string g_windowsInstall, g_windowsArchive;
std::string g_canaryPrint;
std::vector<std::string> g_rootListing, g_cwdListing;

std::string HostName(const char *archiveName) {
    std::string name = archiveName;
    for (char &c : name)
        if (c == '\\')
            c = '/';
    return name;
}

void SetTime(const std::string &path) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(fuzz::kExistingTime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Puts the install folder back into its starting state.
void ResetInstallFolder() {
    fuzz::RemoveTree(g_install);
    mkdir(g_install.c_str(), 0755);
    for (const char *folder : fuzz::kExistingFolders)
        mkdir((g_install + "/" + folder).c_str(), 0755);
    for (const char *file : fuzz::kExistingFiles) {
        std::string path = g_install + "/" + HostName(file);
        fuzz::WriteFile(path, std::string("existing ") + file);
        SetTime(path);
    }
    chmod((g_install + "/READONLY.DAT").c_str(), 0444);
}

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
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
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

struct Written {
    std::string name;
    std::string content;
};

// After a successful walk: the records, read by the format's rules. The walk accepted the
// chain, so it must be sound here too.
void CheckWrittenFiles(std::string_view file) {
    if (file.size() < 44)
        fuzz::Fail("a walk succeeded on a file shorter than a trailer");
    const std::size_t end = file.size() - 44;
    std::size_t offset = Le32(file, end + 20);
    std::map<std::string, int> uses;
    for (const char *existing : fuzz::kExistingFiles)
        uses[NameKey(existing)] += 2;
    for (const char *existing : fuzz::kExistingFolders)
        uses[NameKey(existing)] += 2;
    std::vector<Written> written;
    while (offset < end) {
        if (end - offset < 20)
            fuzz::Fail("a walk succeeded over a record header cut by the trailer");
        std::size_t headerLength = static_cast<std::uint8_t>(file[offset]) |
                                   (static_cast<std::uint8_t>(file[offset + 1]) << 8);
        std::uint8_t kind = static_cast<std::uint8_t>(file[offset + 11]);
        std::size_t payloadSize = Le32(file, offset + 16);
        if (headerLength < 21 || headerLength > end - offset ||
            payloadSize > end - offset - headerLength)
            fuzz::Fail("a walk succeeded over a chain that runs past the trailer");
        std::string_view name = file.substr(offset + 20, headerLength - 21);
        std::string_view payload = file.substr(offset + headerLength, payloadSize);
        bool stored = kind <= 2, compressed = kind >= 16 && kind <= 18;
        if (stored || compressed || kind == 32) {
            if (name.find('\0') != std::string_view::npos || file[offset + headerLength - 1] != 0)
                fuzz::Fail("a walk succeeded over a name without its NUL at the end");
            uses[NameKey(name)] += 1;
        }
        if (stored) {
            written.push_back({std::string(name), std::string(payload)});
        } else if (compressed) {
            if (payload.size() < 8 || Le32(payload, 0) > payload.size() - 8)
                fuzz::Fail("a walk succeeded over a compressed head that overruns its payload");
            written.push_back({std::string(name),
                               rivar::writer::lzss::Decode(payload.substr(8, Le32(payload, 0)))});
        }
        offset += headerLength + payloadSize;
    }
    for (const Written &w : written) {
        if (uses[NameKey(w.name)] != 1)
            continue; // another record or an existing file shares the name
        std::string host = posix::HostPath(g_windowsInstall + w.name);
        std::string content;
        if (!fuzz::ReadFile(host, content))
            fuzz::Fail("a record's file is missing after a successful walk: " + w.name);
        if (content != w.content)
            fuzz::Fail("a record's file has the wrong content after a successful walk: " + w.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TZ", "UTC", 1);
    tzset();
    g_root = fuzz::MakeScratchRoot("walk");
    g_install = g_root + "/game";
    g_archive = g_root + "/update.exe";
    g_canary = g_root + "/outside";
    mkdir(g_canary.c_str(), 0755);
    fuzz::WriteFile(g_canary + "/canary.txt", "must stay");
    fuzz::WriteFile(g_archive, "");
    ResetInstallFolder();
    g_windowsInstall = posix::WindowsPath(g_install) + "\\";
    g_windowsArchive = posix::WindowsPath(g_archive);
    g_canaryPrint = fuzz::Fingerprint(g_canary);
    g_rootListing = fuzz::ListFolder(g_root);
    char cwd[4096];
    g_cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
    g_cwdListing = fuzz::ListFolder(g_cwd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    ResetInstallFolder();
    fuzz::WriteFile(g_archive, input);
    posix::ResetPlatform();
    posix::SetDialogAnswers({});

    int result = ApplyUpdateArchive(g_windowsInstall.c_str(), g_windowsArchive.c_str());

    if (posix::OpenHandleCount() != 0)
        fuzz::Fail("a handle stays open after the walk");
    if (fuzz::ListFolder(g_root) != g_rootListing)
        fuzz::Fail("something was written into the scratch folder outside the install folder");
    if (fuzz::Fingerprint(g_canary) != g_canaryPrint)
        fuzz::Fail("the canary folder beside the install folder changed");
    if (fuzz::ListFolder(g_cwd) != g_cwdListing)
        fuzz::Fail("something was written into the working folder");
    std::string archiveAfter;
    if (!fuzz::ReadFile(g_archive, archiveAfter) || archiveAfter != input)
        fuzz::Fail("the walk changed its own archive");
    const std::size_t dialogs = posix::Dialogs().size();
    if (result == 1 && dialogs != 0)
        fuzz::Fail("the walk succeeded after showing a dialog that was answered Cancel");
    if (result == 0 && dialogs == 0)
        fuzz::Fail("the walk failed without telling the user");
    if (result != 0 && result != 1)
        fuzz::Fail("the walk answered neither 1 nor 0");
    if (result == 1)
        CheckWrittenFiles(input);
    return 0;
}
