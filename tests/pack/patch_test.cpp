// Patch builds: an update made from two folders carries only what changed, and the Linux
// program applying it over the old folder leaves exactly the new one.
#include "pack/pack.h"
#include "support/world.h"
#include "tests/pack/cli_support.h"
#include "writer/archive_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// The inherited environment; RunProgram copies it after the extra variables, so the spawned
// program sees both sets.
extern char **environ;

namespace fs = std::filesystem;
namespace w = rivar::writer;

namespace {

using namespace pack_test;

// Seconds since the epoch. The three times are distinct, so a file's time after patching shows
// whether it was written (NEW's time) or left alone (YEAR_2010).
constexpr std::int64_t JUNE_2003 = 1054468800; // 2003-06-01 12:00:00 UTC
constexpr std::int64_t JULY_2003 = 1057866660; // 2003-07-10 19:51:00 UTC
constexpr std::int64_t YEAR_2010 = 1262347200; // installed copies dated later than both

// Files of a folder: relative name -> (content, last-write time).
using Tree = std::map<std::string, std::pair<std::string, std::int64_t>>;

// Walks every regular file below root and keys it by its path relative to root, with '/'
// separators (e.g. "data/stage.dat"), so the result compares directly with OldTree and NewTree.
// Folders themselves are not recorded.
Tree ReadTree(const std::string &root) {
    Tree t;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            t[e.path().lexically_relative(root).string()] = {ReadHostFile(e.path().string()),
                                                             GetTime(e.path().string())};
    return t;
}

// Creates each file's parent folders, writes the content, and only then sets the time, because
// writing after setting it would change the last-write time again.
void WriteTree(const std::string &root, const Tree &tree) {
    for (const auto &[name, file] : tree) {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        WriteHostFile(root + "/" + name, file.first);
        SetTime(root + "/" + name, file.second);
    }
}

std::string Text(std::size_t n, unsigned seed) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "line " + std::to_string((i * 7 + seed) % 1000) + " of stage " + std::to_string(seed) +
             "\n";
    s.resize(n);
    return s;
}

// The installed game (OLD) and the new release (NEW): changed, unchanged, added and
// removed files, a file whose name changes case, and a changed file of several blocks.
Tree OldTree() {
    // Against NewTree this gives 4 changed (R5UDO.exe, readme.txt, Case.TXT as case.txt,
    // data/stage.dat), 2 added (new.txt, data/new.dat), 2 deleted (old.dll, data/gone.dat) and 2
    // unchanged (same.txt, data/keep.dat). These are the counts the tests expect.
    return {{"R5UDO.exe", {"game 1.02", JUNE_2003}},
            {"readme.txt", {"readme of 1.02\n", JUNE_2003}},
            {"same.txt", {"unchanged\n", JUNE_2003}},
            {"old.dll", {"obsolete", JUNE_2003}},
            {"Case.TXT", {"case\n", JUNE_2003}},
            {"data/stage.dat", {Text(1500000, 1), JUNE_2003}},
            {"data/keep.dat", {Text(5000, 2), JUNE_2003}},
            {"data/gone.dat", {"gone", JUNE_2003}}};
}

Tree NewTree() {
    std::string stage = Text(1500000, 1);
    // The replacement is also 9 bytes, so stage.dat keeps its 1,500,000 bytes and differs from OLD
    // only in bytes 1,200,000 to 1,200,008.
    stage.replace(1200000, 9, "CHANGED!!");
    // Every call rebuilds the same values, so TheLinuxProgramTurnsOldIntoNew calls NewTree again
    // to get the expected result after patching.
    return {{"R5UDO.exe", {"game 1.04", JULY_2003}},
            {"readme.txt", {"readme of 1.04\n", JULY_2003}},
            {"same.txt", {"unchanged\n", JULY_2003}}, // same content, other time: not carried
            {"case.txt", {"case\n", JUNE_2003}},
            {"new.txt", {"added in 1.04\n", JULY_2003}},
            {"data/stage.dat", {stage, JULY_2003}},
            {"data/keep.dat", {Text(5000, 2), JUNE_2003}},
            {"data/new.dat", {Text(3000, 3), JULY_2003}}};
}

class PackPatch : public ::testing::Test {
  protected:
    // Each test gets fresh OLD and NEW folders in its own scratch directory. out is only the path
    // the tests pass to -o.
    void SetUp() override {
        old = scratch.Host("old");
        fresh = scratch.Host("new");
        WriteTree(old, OldTree());
        WriteTree(fresh, NewTree());
        out = scratch.Host("PATCH");
    }
    ScratchDir scratch;
    std::string old, fresh, out;
};

TEST_F(PackPatch, RecordsOnlyWhatChanged) {
    Result r = Pack(
        {"create", "--stub", RIVAR_HOST_PROGRAM, "--base", old, "--tz", "UTC", "-o", out, fresh});
    ASSERT_EQ(r.code, 0) << r.err;
    // The folder data exists in OLD: no warning about it.
    EXPECT_EQ(r.err.find("folder data"), std::string::npos) << r.err;
    // 4 changed plus 2 added are the 6 written files of the listing below. The 2 unchanged files
    // are not carried.
    EXPECT_NE(r.out.find("against " + old + ": 4 changed, 2 added, 2 deleted, 2 unchanged"),
              std::string::npos)
        << r.out;
    w::ArchiveInfo info;
    ASSERT_EQ(w::ReadArchiveFile(out, info), std::nullopt);
    // The checksum record first, and no folder record: data exists in OLD.
    ASSERT_FALSE(info.records.empty());
    EXPECT_EQ(info.records[0].extension, 0x40);
    EXPECT_TRUE(info.hasChecksum);
    // Records whose kind IsKnownKind rejects are left out of the map, so only names with a known
    // kind are compared.
    std::map<std::string, int> kinds;
    for (const auto &rec : info.records) {
        EXPECT_NE(rec.extension, 0x41) << rec.name;
        if (w::IsKnownKind(rec.kind))
            kinds[rec.name] = rec.kind;
    }
    // Deletes first; changed and added files always written (compressed where smaller).
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"old.dll", 32},
                                                 {"data\\gone.dat", 32},
                                                 {"R5UDO.exe", 1},
                                                 {"case.txt", 1},
                                                 {"data\\new.dat", 17},
                                                 {"data\\stage.dat", 17},
                                                 {"new.txt", 1},
                                                 {"readme.txt", 1}}));
    // The two delete records sit right after the checksum record, at indexes 1 and 2, in this
    // order.
    EXPECT_EQ(info.records[1].name, "data\\gone.dat");
    EXPECT_EQ(info.records[2].name, "old.dll");

    // With --base, list compares the archive against OLD again and repeats create's summary.
    // Without --base, as in the last call, only the archive's own counts appear.
    r = Pack({"list", out, "--base", old});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("files: 6 written (2 compressed), 2 deleted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("against " + old + ": 4 changed, 2 added, 2 deleted, 2 unchanged"),
              std::string::npos)
        << r.out;
    r = Pack({"list", "--json", out, "--base", old});
    // The JSON form names the deletions deletedFromBase.
    EXPECT_NE(r.out.find("\"changed\": 4, \"added\": 2, \"deletedFromBase\": 2, \"unchanged\": 2"),
              std::string::npos)
        << r.out;
    r = Pack({"list", out});
    EXPECT_NE(r.out.find("files: 6 written (2 compressed), 2 deleted\n"), std::string::npos);
    EXPECT_EQ(r.out.find("against"), std::string::npos);
}

TEST_F(PackPatch, KindsPatternListsAndWarnings) {
    // --newer keeps the old rule where wanted; lists come from files; a pattern that picks
    // out nothing, or only unchanged files, is reported.
    WriteHostFile(scratch.Host("newer.txt"),
                  "# files the player may have updated\n\nreadme.txt\r\n");
    // newer.txt holds a comment line, a blank line and a CRLF ending, all of which the list reader
    // has to get past to reach readme.txt.
    WriteHostFile(scratch.Host("missing.txt"), "new.txt\n");
    // Backslash and slash separators and surrounding spaces both end up as extra\one.dat and
    // extra\two.dat in the archive, although neither file exists in OLD.
    WriteHostFile(scratch.Host("deletes.txt"), "extra\\one.dat\n  extra/two.dat  \n");
    // An argument starting with '@' names a list file. --missing is given twice, once as a list
    // and once as a pattern.
    Result r = Pack({"create",
                     "--stub",
                     RIVAR_HOST_PROGRAM,
                     "--base",
                     old,
                     "--tz",
                     "UTC",
                     "-o",
                     out,
                     "--newer",
                     "@" + scratch.Host("newer.txt"),
                     "--missing",
                     "@" + scratch.Host("missing.txt"),
                     "--delete",
                     "@" + scratch.Host("deletes.txt"),
                     "--always",
                     "*.none",
                     "--missing",
                     "same.txt",
                     "--compress",
                     "never",
                     fresh});
    // Both warnings leave the exit code at 0.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --always *.none matches no file of " + fresh), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: --missing same.txt matches only files unchanged from " + old),
              std::string::npos)
        << r.err;
    w::ArchiveInfo info;
    ASSERT_EQ(w::ReadArchiveFile(out, info), std::nullopt);
    std::map<std::string, int> kinds;
    for (const auto &rec : info.records)
        kinds[rec.name] = rec.kind;
    // readme.txt, named in the --newer list, gets kind 0 where R5UDO.exe keeps 1. new.txt gets 2
    // through --missing.
    EXPECT_EQ(kinds["readme.txt"], 0);
    EXPECT_EQ(kinds["new.txt"], 2);
    EXPECT_EQ(kinds["R5UDO.exe"], 1);
    EXPECT_EQ(kinds["extra\\one.dat"], 32);
    EXPECT_EQ(kinds["extra\\two.dat"], 32);

    // An unreadable list file gives exit 2, while the two folder conflicts below give 1.
    r = Pack({"create", "--stub", RIVAR_HOST_PROGRAM, "--base", old, "-o", out, "--force",
              "--always", "@" + scratch.Host("absent.txt"), fresh});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("cannot read the list"), std::string::npos) << r.err;
    r = Pack(
        {"create", "--stub", RIVAR_HOST_PROGRAM, "--base", fresh, "-o", out, "--force", fresh});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is the folder being packed"), std::string::npos) << r.err;
    // The output path lies inside OLD itself. It has no --force because nothing exists there yet.
    r = Pack({"create", "--stub", RIVAR_HOST_PROGRAM, "--base", old, "-o", old + "/P", fresh});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("lies inside the folder given as --base"), std::string::npos) << r.err;
    // A folder that the base does not have gets a folder record before its file; one the
    // base has (data) gets none.
    fs::create_directories(fresh + "/movies");
    // movies exists only in NEW, so the base lacks this folder; data is in both.
    WriteHostFile(fresh + "/movies/op.mpg", "movie");
    r = Pack({"create", "--stub", RIVAR_HOST_PROGRAM, "--base", old, "-o", out, "--force", fresh});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("folder"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("folder records: 1"), std::string::npos) << r.out;
    ASSERT_EQ(w::ReadArchiveFile(out, info), std::nullopt);
    std::vector<std::string> folders;
    // Every folder record must be followed directly by its file. Checking i + 1 first keeps the
    // index in range if a folder record came last.
    for (std::size_t i = 0; i < info.records.size(); ++i)
        if (info.records[i].extension == 0x41) {
            folders.push_back(info.records[i].name);
            ASSERT_LT(i + 1, info.records.size());
            EXPECT_EQ(info.records[i + 1].name, "movies\\op.mpg");
        }
    EXPECT_EQ(folders, std::vector<std::string>{"movies"});
}

// Runs a program with extra environment variables; answers its exit code.
int RunProgram(const std::string &program, const std::vector<std::string> &env,
               const std::string &log) {
    // The extra variables are placed ahead of the inherited ones. envp points into strings, which
    // must stay alive until posix_spawn returns.
    std::vector<std::string> strings(env);
    for (char **e = environ; *e; ++e)
        strings.push_back(*e);
    std::vector<char *> envp;
    for (auto &s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null so nothing waits for input, and stdout goes to the log. The dup2
    // comes after the open, so fd 2 copies the log and stderr lands there too.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv needs non-const char pointers, so the path is copied into name. The program gets no
    // arguments beyond argv[0].
    std::string name = program;
    char *argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a path to the file.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn and a program ended by a signal both answer -1, which the caller's check for
    // 0 rejects.
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PackPatch, TheLinuxProgramTurnsOldIntoNew) {
    Result r = Pack({"create", "--stub", RIVAR_HOST_PROGRAM, "--base", old, "--tz", "UTC", "-o",
                     out, "--jobs", "2", fresh});
    ASSERT_EQ(r.code, 0) << r.err;

    // The installed game: OLD as a player has it, every file dated later than the release.
    std::string game = scratch.Host("Game");
    // Content as in OLD, but every time is set to YEAR_2010, later than both release times. Files
    // the patch leaves alone still show YEAR_2010 afterwards, which is how they are told apart.
    Tree installed = OldTree();
    for (auto &[name, file] : installed)
        file.second = YEAR_2010;
    WriteTree(game, installed);
    std::string registry = scratch.Host("registry.reg");
    std::string path = scratch.windows + "Game";
    // The .reg string syntax needs each backslash written twice.
    std::string escaped;
    for (char c : path)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // REGEDIT4 text holding the game folder and version 1.02. After the run, VER must read 1.04.
    WriteHostFile(registry, "REGEDIT4\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                            "App Paths\\R5UDO.EXE]\n\"Path\"=\"" +
                                escaped +
                                "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELLACOR\\R5UDO\\1.0]\n"
                                "\"VER\"=\"1.02\"\n");
    std::string log = scratch.Host("run.log"), dialogs = scratch.Host("dialogs.log");
    // Six "ok" answers and a dialog log path are passed through the environment; the log must then
    // contain the upgrade message.
    int code = RunProgram(out,
                          {"RIVAR_REGISTRY=" + registry, "RIVAR_ANSWERS=ok,ok,ok,ok,ok,ok",
                           "TZ=UTC", "RIVAR_DIALOG_LOG=" + dialogs},
                          log);
    ASSERT_EQ(code, 0) << ReadHostFile(log);
    std::string shown = ReadHostFile(dialogs);
    EXPECT_NE(shown.find("1.02から1.04にバージョンアップしました"), std::string::npos) << shown;

    // Exactly NEW: the same files with the same content; what was written carries the new
    // file's time, what was left alone keeps the installed one.
    Tree after = ReadTree(game), expected = NewTree();
    // Equal sizes plus every expected name being found means nothing is extra or missing. So
    // old.dll and data/gone.dat are gone, and Case.TXT now exists only as case.txt, since map keys
    // compare case-sensitively.
    ASSERT_EQ(after.size(), expected.size()) << ReadHostFile(log);
    for (const auto &[name, file] : expected) {
        auto it = after.find(name);
        ASSERT_NE(it, after.end()) << name;
        EXPECT_EQ(it->second.first, file.first) << name;
        // same.txt and data/keep.dat are the two unchanged files. Every other file was written and
        // takes NEW's time, including case.txt with JUNE_2003.
        bool carried = name != "same.txt" && name != "data/keep.dat";
        EXPECT_EQ(it->second.second, carried ? file.second : YEAR_2010) << name;
    }
    EXPECT_NE(ReadHostFile(registry).find("\"VER\"=\"1.04\""), std::string::npos);
}

} // namespace
