// Whole upgrades that meet the unlucky and the hostile: a run killed at any call and run
// again, a second copy started while one runs. Each is judged by the end state of the
// install directory and the registry against a clean run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "modes/modes.h"
#include "platform/platform.h"
#include "support/world.h"
#include "writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

const char kVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELLACOR\\R5UDO\\1.0";
const char kInstallKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE";

// Content that takes several blocks, so a kill can fall in the middle of a file.
std::string Content(const std::string &seed, std::size_t size) {
    std::string s;
    s.reserve(size);
    for (std::size_t i = 0; s.size() < size; ++i)
        s += seed + std::to_string(i) + "\n";
    s.resize(size);
    return s;
}

// Every record kind, in the top folder and in a subfolder, one of them read-only.
std::string ProgramFile() {
    using namespace rivar::writer;
    const PackedTime time{2003, 7, 10, 19, 51, 0};
    return BuildArchive(
        "MZ stand-in for the executable image",
        {MakeStoredRecord("NEWER.DAT", Content("newer", 0x11000), time, 0),
         MakeStoredRecord("SAME.DAT", "same time, kept", time, 0),
         MakeStoredRecord("data\\ALWAYS.DAT", Content("always", 0x9000), time, 1, 0x21),
         MakeStoredRecord("MISSING.DAT", Content("missing", 5000), time, 2),
         MakeStoredRecord("KEPT.DAT", "present, kept", time, 2),
         MakeCompressedRecord("data\\NEWER.CMP", Content("cnewer", 0x12000), time, 0),
         MakeCompressedRecord("ALWAYS.CMP", Content("calways", 3000), time, 1),
         MakeCompressedRecord("data\\MISSING.CMP", Content("cmissing", 0x8100), time, 2),
         MakeDeleteRecord("OLD.DAT"), MakeDeleteRecord("data\\ABSENT.DAT")});
}

// What a run leaves: every entry below the install directory with its content, last-write
// time and permission bits, and the installed version.
struct EndState {
    std::map<std::string, std::tuple<std::string, std::int64_t, unsigned>> entries;
    std::string version;
    bool operator==(const EndState &other) const {
        return entries == other.entries && version == other.version;
    }
};

void PrintTo(const EndState &s, std::ostream *os) {
    *os << "version " << s.version << ";";
    for (const auto &[name, entry] : s.entries)
        *os << " " << name << " (" << std::get<0>(entry).size() << " bytes, " << std::get<1>(entry)
            << ", " << std::oct << std::get<2>(entry) << std::dec << ")";
}

class UpgradeSafety : public WorldTest {
  protected:
    std::string installHost, installWindows;

    void Restart() override {
        WorldTest::Restart();
        posix::SetWindows({});
        posix::SetModulePath(scratch.windows + "dist\\rivar.exe");
    }

    void SetUp() override {
        WorldTest::SetUp();
        fs::create_directories(scratch.Host("dist"));
        WriteHostFile(scratch.Host("dist/rivar.exe"), ProgramFile());
        installHost = scratch.Host("Game");
        installWindows = scratch.windows + "Game\\";
        posix::SetModulePath(scratch.windows + "dist\\rivar.exe");
        posix::SetWindows({});
    }

    void SetTime(const std::string &host, std::int64_t unixTime) {
        struct timespec times[2] = {{unixTime, 0}, {unixTime, 0}};
        utimensat(AT_FDCWD, host.c_str(), times, 0);
    }

    // The installation before the update: version 1.02, some files older than the
    // archive's, one of its time, one that is to go.
    void Prepare() {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(installHost, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        if (fs::exists(installHost + "/data"))
            for (const auto &e : fs::directory_iterator(installHost + "/data", ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(installHost);
        fs::create_directories(installHost + "/data");
        const std::int64_t old = 978307200; // 2001-01-01
        for (const char *name : {"R5UDO.exe", "NEWER.DAT", "data/ALWAYS.DAT", "KEPT.DAT",
                                 "data/NEWER.CMP", "OLD.DAT"}) {
            WriteHostFile(installHost + "/" + name, std::string("old ") + name);
            SetTime(installHost + "/" + name, old);
        }
        chmod((installHost + "/data/ALWAYS.DAT").c_str(), 0444);
        WriteHostFile(installHost + "/SAME.DAT", "same time, kept");
        // 2003-07-10 19:51:00 in the tests' zone (UTC+9).
        SetTime(installHost + "/SAME.DAT", 1057834260);
        ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", installWindows));
        ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", "1.02"));
    }

    static int Run() {
        static char empty[1] = "";
        return WinMain(nullptr, nullptr, empty, 1);
    }

    EndState Take() const {
        EndState s;
        for (const auto &e : fs::recursive_directory_iterator(installHost)) {
            struct stat st;
            lstat(e.path().c_str(), &st);
            std::string name = fs::relative(e.path(), installHost).string();
            s.entries[name] = {S_ISREG(st.st_mode) ? ReadHostFile(e.path()) : "<folder>",
                               S_ISREG(st.st_mode) ? st.st_mtime : 0, st.st_mode & 07777};
        }
        s.version = posix::GetRegistryString(kVersionKey, "VER").value_or("<none>");
        return s;
    }
};

// For every platform call k of a clean upgrade: a run that ends at call k as a kill would,
// then one complete run; the result must equal the clean run's, with nothing extra.
TEST_F(UpgradeSafety, AKillAtAnyCallAndOneRerunGiveTheCleanEndState) {
    Prepare();
    posix::SetDialogAnswers({IDOK, IDOK});
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 3u) << "the clean run completes";
    const EndState clean = Take();
    ASSERT_EQ(clean.version, "1.04");
    ASSERT_EQ(std::get<0>(clean.entries.at("data/MISSING.CMP")), Content("cmissing", 0x8100));
    ASSERT_EQ(clean.entries.count("OLD.DAT"), 0u);
    const long long calls = static_cast<long long>(posix::Calls().size());
    ASSERT_GT(calls, 150);

    for (long long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(testing::Message() << "killed at call " << k << " of " << calls);
        Prepare();
        Restart();
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            posix::SetDialogAnswers({IDOK, IDOK});
            posix::ExitAtCall(k);
            Run();
            _exit(0); // reached only when the kill comes after the last call
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), posix::kKilledExitCode);

        // The rerun: a run killed after it recorded the version finds the update done.
        Restart();
        posix::SetDialogAnswers({IDOK, IDOK});
        Run();
        EXPECT_EQ(Take(), clean);
        if (HasFailure())
            break;
    }
}

// The name the program's lock takes: from the installed version's locator (string 8).
std::string LockName() {
    std::string name = "Global\\rivar-" + ShippedTable()[7];
    for (std::size_t i = 7; i < name.size(); ++i) {
        if (name[i] == '\\')
            name[i] = '/';
        else if (name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 0x20);
    }
    return name;
}

// A second copy while one holds the installation's lock: one notice, nothing changed, and
// the notice comes before the installed version is even read.
TEST_F(UpgradeSafety, ASecondCopyWhileOneRunsChangesNothing) {
    Prepare();
    const EndState before = Take();
    const std::string notice = "【ミナトリ】のバージョンアッププログラムはすでに実行中です。";

    // Held in this process, the program started as another process.
    HANDLE held = CreateMutexA(nullptr, FALSE, LockName().c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Restart();
        posix::SetDialogAnswers({IDOK, IDOK});
        Run();
        bool refused = posix::Dialogs().size() == 1 && posix::Dialogs()[0].text == notice &&
                       posix::Dialogs()[0].style == 0x30;
        for (const auto &call : posix::Calls())
            refused &= !(call.function == posix::Call::RegQueryValueExA && call.text == "VER");
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was not refused";
    EXPECT_EQ(Take(), before);

    // The other order: another process holds it, the program runs here.
    CloseHandle(held);
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    std::fflush(nullptr);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE lock = CreateMutexA(nullptr, FALSE, LockName().c_str());
        char c = lock && GetLastError() != ERROR_ALREADY_EXISTS ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(finish[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    Restart();
    posix::SetDialogAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 1u);
    EXPECT_EQ(posix::Dialogs()[0].text, notice);
    EXPECT_EQ(posix::Dialogs()[0].caption, "【ミナトリ バージョンアッププログラム】");
    EXPECT_EQ(Take(), before);
    (void)!write(finish[1], &c, 1);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]})
        close(fd);

    // Once the other copy has ended, the update runs, and leaves the lock free again.
    Restart();
    posix::SetDialogAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(posix::Dialogs().size(), 3u);
    EXPECT_EQ(Take().version, "1.04");
    HANDLE again = CreateMutexA(nullptr, FALSE, LockName().c_str());
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
}

} // namespace
