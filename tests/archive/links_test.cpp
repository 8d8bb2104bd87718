// Links below the install directory: the file actions neither follow nor change them. A
// folder or file in the game folder that is a symbolic link (a link or junction on the
// system, a reparse point either way) stops the step that would go through it with that
// step's retry dialog, naming the destination; the files the link leads to stay as they
// were. The install directory itself may be a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "archive/archive.h"
#include "lzss_harness.h"
#include "support.h"

using namespace archive_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

class LinksTest : public ArchiveTest {
  protected:
    std::string outside; // a folder outside the install directory, host form

    void SetUp() override {
        ArchiveTest::SetUp();
        outside = scratch.Host("outside");
        fs::create_directories(outside);
        WriteHostFile(outside + "/victim.txt", "not yours");
        chmod((outside + "/victim.txt").c_str(), 0444);
    }

    int ApplyArchive(const std::string &bytes) {
        WriteArchive(bytes);
        int result = Apply();
        EXPECT_EQ(posix::OpenHandleCount(), 0);
        return result;
    }

    void ExpectOutsideUntouched() {
        EXPECT_EQ(ReadHostFile(outside + "/victim.txt"), "not yours");
        struct stat st;
        ASSERT_EQ(stat((outside + "/victim.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        std::size_t entries = 0;
        for (const auto &e : fs::directory_iterator(outside)) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << "something was written outside";
    }
};

TEST_F(LinksTest, NoStepGoesThroughOrChangesALink) {
    struct Case {
        const char *what;
        const char *linkName; // below the install directory
        bool toFolder;        // the link leads to `outside`, else to victim.txt
        TestRecord record;
        bool deleting; // the step's dialog is the delete one
    };
    const Case cases[] = {
        // An existing file is removed first, so the delete step meets the link.
        {"replace through a linked folder", "data", true, Stored("data\\victim.txt", "evil", 1),
         true},
        {"write of a new file in a linked folder", "data", true, Stored("data\\new.txt", "evil", 2),
         false},
        {"compressed write in a linked folder", "data", true,
         Compressed("data\\new.txt", LiteralStream("evil"), 18), false},
        {"delete through a linked folder", "data", true, Delete("data\\victim.txt"), true},
        {"replace through a linked folder in the middle", "sub/data", true,
         Stored("sub\\data\\victim.txt", "evil", 1), true},
        {"replace of a linked file", "victim.txt", false, Stored("victim.txt", "evil", 1), true},
        {"delete of a linked file", "victim.txt", false, Delete("victim.txt"), true},
        // A folder record is no way through a link either, whether the link is the folder
        // itself or a folder on its way.
        {"folder record that is a link", "data", true, Folder("data"), false},
        {"folder record behind a linked folder", "data", true, Folder("data\\new"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        fs::remove_all(installHost);
        fs::create_directories(installHost + "/sub");
        fs::create_symlink(c.toFolder ? outside : outside + "/victim.txt",
                           installHost + "/" + c.linkName);
        // Cancel at once, then Retry and Cancel: the link stays, so the dialog comes back.
        for (std::vector<int> answers : {std::vector<int>{}, std::vector<int>{IDRETRY}}) {
            Restart();
            posix::SetDialogAnswers(answers);
            EXPECT_EQ(ApplyArchive(BuildArchive("MZ", {c.record})), 0);
            std::string name = c.record.name;
            std::string text = c.deleting ? DeleteMessage(name) : WriteMessage(name);
            EXPECT_EQ(DialogTexts(), std::vector<std::string>(answers.size() + 1, text));
            ExpectOutsideUntouched();
            EXPECT_TRUE(fs::is_symlink(installHost + "/" + c.linkName));
        }
    }
}

TEST_F(LinksTest, RetryAfterTheLinkIsGoneGoesOn) {
    // Refused while the link is there; once the player has put a real folder in its place,
    // the same archive applies.
    fs::create_symlink(outside, installHost + "/data");
    WriteArchive(BuildArchive("MZ", {Stored("data\\new.txt", "fine", 1)}));
    EXPECT_EQ(Apply(), 0);
    fs::remove(installHost + "/data");
    fs::create_directories(installHost + "/data");
    Restart();
    EXPECT_EQ(Apply(), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_EQ(ReadHostFile(installHost + "/data/new.txt"), "fine");
    ExpectOutsideUntouched();
}

TEST_F(LinksTest, TheInstallDirectoryItselfMayBeALink) {
    std::string real = scratch.Host("real-game");
    fs::create_directories(real + "/data");
    fs::remove_all(installHost);
    fs::create_directory_symlink(real, installHost);
    WriteHostFile(real + "/old.txt", "old");
    EXPECT_EQ(ApplyArchive(BuildArchive("MZ", {Stored("data\\a.txt", "a", 1),
                                               Compressed("b.txt", LiteralStream("b"), 17),
                                               Delete("old.txt")})),
              1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_EQ(ReadHostFile(real + "/data/a.txt"), "a");
    EXPECT_EQ(ReadHostFile(real + "/b.txt"), "b");
    EXPECT_FALSE(HostFileExists(real + "/old.txt"));
}

// The link check on its own: components below the install directory only, a missing one
// ends the look.
TEST_F(LinksTest, TheCheckLooksAtEachComponentBelowTheInstallDirectory) {
    fs::create_directories(installHost + "/a/b");
    fs::create_symlink(outside, installHost + "/a/link");
    fs::create_symlink(outside + "/victim.txt", installHost + "/a/b/file");
    SetInstallRootLength(static_cast<DWORD>(installDirectory.size()));
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a\\b\\c.txt").c_str(), nullptr), 1);
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a\\missing\\c.txt").c_str(), nullptr), 1);
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a\\link\\c.txt").c_str(), nullptr), 0);
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a/link/victim.txt").c_str(), nullptr), 0);
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a\\b\\file").c_str(), nullptr), 0);
    DWORD attributes = 0;
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a\\b").c_str(), &attributes), 1);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(IsFreeOfLinks((installDirectory + "a\\b\\none").c_str(), &attributes), 1);
    EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
    SetInstallRootLength(0);
}

} // namespace
