/*
 * Gives each test a private folder under the system temp directory and a platform that is reset
 * and pointed at a registry file inside that folder. It also checks at the end that no handle is
 * left open, and offers whole-file helpers on host paths and the shipped table. SetUp must store
 * registryFile before Restart runs, because Restart reuses that path.
 */
#include "support/world.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // mkdtemp rewrites the trailing six X characters in place, so it needs this writable buffer
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "rivar-test-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    if (!made)
        std::abort();
    host = made;
    windows = posix::WindowsPath(host) + "\\";
}

ScratchDir::~ScratchDir() {
    // The error_code forms never throw, so a failed clean-up cannot escape the destructor.
    std::error_code ec;
    // Read-only files and folders must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(host, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(host, ec);
}

void WorldTest::SetUp() {
    // The path is fixed once per test, so every Restart reopens the same file and its contents
    // survive a restart.
    registryFile = scratch.Host("registry.reg");
    Restart();
}

void WorldTest::Restart() {
    posix::ResetPlatform();
    // An empty script: every dialog answers Cancel, never waiting on a terminal.
    posix::SetDialogAnswers({});
    posix::SetRegistryFile(registryFile);
}

void WorldTest::TearDown() {
    // Handles outlive the platform's reset: one left open would reach into the next test.
    EXPECT_EQ(posix::OpenHandleCount(), 0) << "a handle stays open at the end of the test";
    posix::ResetPlatform();
}

void WriteHostFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string ReadHostFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string rather than an error.
    ss << f.rdbuf();
    return ss.str();
}

bool HostFileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::vector<std::string> ShippedTable() {
    std::vector<std::string> table = {
        "0",
        "K5RIVAR",
        "【ミナトリ】",
        "【ミナトリ バージョンアッププログラム】",
        "R5UDO",
        "r5udo",
        "2:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE\\Path",
        "2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\VER",
        "\\",
        "\\",
        "1.00",
        "1.04",
        "1.04",
        "1.99",
    };
    // The 14 listed entries are followed by copies of "\\" up to index 49, giving 50 entries.
    table.resize(50, "\\");
    return table;
}
