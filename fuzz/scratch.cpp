/*
 * Makes the scratch folders the fuzz targets run in and gives them small file helpers: listing a
 * folder, fingerprinting a tree, reading and writing a whole file, and removing a tree. Each root
 * from MakeScratchRoot is kept in one shared list. RemoveRoots deletes everything in that list,
 * either through the exit handler or from Fail, which calls it itself before aborting.
 */
#include "scratch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// A function-local static, so the list exists on first use whatever the order of static
// initialisation, and is still there when the exit handler runs.
std::vector<std::string> &Roots() {
    static std::vector<std::string> roots;
    return roots;
}

void RemoveRoots() {
    for (const std::string &root : Roots())
        RemoveTree(root);
}

} // namespace

std::string MakeScratchRoot(const char *tag) {
    // A memory file system keeps the program's write-through writes from waiting on a disk.
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::error_code ec;
    // /dev/shm is chosen only when TMPDIR is unset or empty; a non-empty TMPDIR always wins.
    if (!(tmp && *tmp) && fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    std::string pattern = base + "/rivar-fuzz-" + tag + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        Fail("cannot make a scratch folder from " + pattern);
    // canonical gives an absolute path with symlinks resolved, so later comparisons of paths under
    // the root are stable.
    std::string root = fs::canonical(buffer.data()).string();
    // The exit handler is registered only once, when the first root is made.
    if (Roots().empty())
        std::atexit(RemoveRoots);
    Roots().push_back(root);
    return root;
}

std::vector<std::string> ListFolder(const std::string &path) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a missing or unreadable folder gives an empty list instead of throwing.
    for (const auto &entry : fs::directory_iterator(path, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Fingerprint(const std::string &path) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code e2;
        // symlink_status describes a link itself, not its target, so a link leaves its own line.
        auto status = it->symlink_status(e2);
        std::ostringstream line;
        line << it->path().string() << ' ' << static_cast<int>(status.type());
        if (status.type() == fs::file_type::regular)
            line << ' ' << it->file_size(e2) << ' '
                 << it->last_write_time(e2).time_since_epoch().count();
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines)
        out += l + '\n';
    return out;
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        Fail("cannot write " + path);
}

bool ReadFile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    // On failure `bytes` is left unchanged.
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

void RemoveTree(const std::string &path) {
    std::error_code ec;
    // Read-only files and folders must not stop the removal.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code e2;
        // Permissions are added while the entry is visited, before increment descends into it, so
        // a folder without read or search rights is opened after it gains them.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
    }
    fs::remove_all(path, ec);
}

void Fail(const std::string &message) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", message.c_str());
    std::fflush(stderr);
    RemoveRoots(); // abort skips the exit handlers; libFuzzer keeps the input itself
    std::abort();
}

} // namespace fuzz
