// Start-up: self-location, the configuration table, the install directory and the mode.
#include <cstring>
#include <string>

#include "common/state.h"
#include "hostlib/cp932.h"
#include "common/text.h"
#include "startup/startup.h"
#include "tests/startup/startup_world.h"

namespace {

const std::string So = "\x83\x5C"; // ソ in code page 932

std::vector<std::string> TableWith(int id, const std::string &value) {
    auto table = ShippedTable();
    table[id - 1] = value;
    return table;
}

// ---- Messages reach the program as code page 932 -------------------------------------

TEST_F(StartupTest, ModulePathFailureRetriesThenCancelEnds) {
    posix::FailCall("GetModuleFileNameA", 1, true);
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    EXPECT_EQ(Run(), 0);

    const auto &dialogs = posix::Dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto &d : dialogs) {
        EXPECT_EQ(d.text, "GetModuleFilenameが実行できません");
        EXPECT_FALSE(d.hasCaption);
        EXPECT_EQ(d.style, 0x35u);
    }
    // The text is stored as code page 932 bytes, not as the UTF-8 of the source.
    EXPECT_EQ(dialogs[0].rawText, "GetModuleFilename\x82\xaa\x8e\xc0\x8d\x73\x82\xc5\x82\xab"
                                  "\x82\xdc\x82\xb9\x82\xf1");
    EXPECT_EQ(posix::CallCount("GetModuleFileNameA"), 2);
    EXPECT_EQ(posix::CallCount("LoadStringA"), 0);
}

TEST_F(StartupTest, ModulePathFailureThenSuccessGoesOn) {
    posix::FailCall("GetModuleFileNameA", 1, false);
    posix::SetDialogAnswers({IDRETRY});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(posix::Dialogs().size(), 1u);
    EXPECT_STREQ(g_selfPath, "C:\\Tools\\upd.exe");
}

TEST_F(StartupTest, ModulePathTooLongForItsBufferIsAFailure) {
    // A cut path would name another file; it is retried like a failed call.
    posix::SetModulePath("C:\\" + std::string(300, 'd') + "\\upd.exe");
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 1u);
    EXPECT_EQ(posix::Dialogs()[0].text, "GetModuleFilenameが実行できません");
}

// ---- Self path -------------------------------------------------------------------------

TEST_F(StartupTest, SelfDirectoryAndBaseName) {
    const struct {
        std::string path, directory, baseName;
    } cases[] = {
        {"C:\\Tools\\name.part.exe", "C:\\Tools\\", "name"},
        {"rivar.exe", "rivar.exe", ""}, // no backslash: the directory is the whole path
        {"C:\\noext", "C:\\", "noext"},
        {"C:\\dir\\ソフト.exe", "C:\\dir\\", "ソフト"}, // ソ's second byte is not a separator
        {"C:\\ソ\\up.exe", "C:\\ソ\\", "up"},
    };
    for (const auto &c : cases) {
        Restart();
        posix::SetModulePath(Sjis(c.path)); // the path as the system hands it over
        Run();
        EXPECT_EQ(cp932::ToUtf8Replacing(g_selfPath), c.path);
        EXPECT_EQ(cp932::ToUtf8Replacing(g_selfDirectory), c.directory) << c.path;
        EXPECT_EQ(cp932::ToUtf8Replacing(g_selfBaseName), c.baseName) << c.path;
    }
}

// ---- Configuration table ----------------------------------------------------------------

TEST_F(StartupTest, ShippedTableIsLoaded) {
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(g_mode, 0);
    EXPECT_STREQ(g_shortName, "K5RIVAR");
    EXPECT_EQ(std::string(g_productName), Sjis("【ミナトリ】"));
    EXPECT_EQ(std::string(g_programTitle), Sjis("【ミナトリ バージョンアッププログラム】"));
    EXPECT_STREQ(g_mainCaption, g_programTitle);
    EXPECT_STREQ(g_gameExeBase, "R5UDO");
    EXPECT_STREQ(g_windowClass, "r5udo");
    EXPECT_STREQ(g_versionLocator, "2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\VER");
    EXPECT_STREQ(g_requiredFile, "\\");
    EXPECT_STREQ(g_versionTable[0], "1.00");
    EXPECT_STREQ(g_versionTable[3], "1.99");
    EXPECT_STREQ(g_versionTable[39], "\\");
    EXPECT_EQ(posix::CallCount("LoadStringA"), 50);
    EXPECT_TRUE(posix::Dialogs().empty());
}

TEST_F(StartupTest, CutAndExpandApplyToTheirStringsOnly) {
    auto table = ShippedTable();
    table[1] = "abc\r\nremark";   // 2: cut at the line break
    table[2] = "ミナトリ*";       // 3: asterisk after double-byte characters
    table[3] = "*の更新\tremark"; // 4: cut, then expanded; becomes the main caption
    table[4] = "R5*\tx";          // 5: neither cut nor expanded
    table[8] = "*.DAT";           // 9
    table[9] = "*\\*";            // 10
    table[10] = "1.0\t";          // 11: not cut
    posix::SetModulePath("C:\\Tools\\upd.old.exe");
    Run(table);
    EXPECT_STREQ(g_shortName, "abc");
    EXPECT_EQ(std::string(g_productName), Sjis("ミナトリupd"));
    EXPECT_EQ(std::string(g_programTitle), Sjis("updの更新"));
    EXPECT_STREQ(g_mainCaption, g_programTitle);
    EXPECT_STREQ(g_gameExeBase, "R5*\tx");
    EXPECT_STREQ(g_requiredFile, "upd.DAT");
    EXPECT_STREQ(g_markerFile, "upd\\upd");
    EXPECT_STREQ(g_versionTable[0], "1.0\t");
}

TEST_F(StartupTest, AsteriskWithoutBaseNameExpandsToNothing) {
    posix::SetModulePath("upd.exe");
    Run(TableWith(9, "x*.DAT"));
    EXPECT_STREQ(g_requiredFile, "x.DAT");
}

TEST_F(StartupTest, MissingEntryEndsSilently) {
    for (int id : {1, 2, 7, 17, 50}) {
        Restart();
        auto table = ShippedTable();
        table[id - 1] = "";
        EXPECT_EQ(Run(table), 0);
        EXPECT_TRUE(posix::Dialogs().empty()) << id;
        EXPECT_EQ(posix::CallCount("LoadStringA"), id) << "loading stops at the missing entry";
        EXPECT_EQ(posix::CallCount("RegOpenKeyExA"), 0) << id;
    }
}

TEST(ExpandConfigString, LeavesTextWithoutAsteriskExactlyAsItWas) {
    CopyText(g_selfBaseName, PATH_SIZE, "upd");
    // Not even a lead byte before the NUL is touched.
    char text[16] = "\x83\x41\x83\x5C"
                    "ab\x83";
    ExpandConfigString(text, sizeof text);
    EXPECT_STREQ(text, "\x83\x41\x83\x5C"
                       "ab\x83");
}

TEST(ExpandConfigString, ResultIsBoundedAndCutAtACharacterBoundary) {
    // A base name of 128 double-byte characters (256 bytes).
    std::string base;
    for (int i = 0; i < 128; ++i)
        base += "\x83\x41";
    CopyText(g_selfBaseName, PATH_SIZE, base.c_str());

    const struct {
        const char *text;
        int capacity;
        std::string expected;
    } cases[] = {
        {"x*", TITLE_SIZE, "x" + base.substr(0, 254)},   // 255 bytes, the scratch limit
        {"xy*", TITLE_SIZE, "xy" + base.substr(0, 252)}, // 254: no half character
        {"**", PATH_SIZE, base.substr(0, 254)},
        {"ab*", 8, "ab" + base.substr(0, 4)}, // the text's own capacity counts too
    };
    for (const auto &c : cases) {
        char text[TITLE_SIZE + 8];
        std::memset(text, '#', sizeof text);
        std::strcpy(text, c.text);
        ExpandConfigString(text, c.capacity);
        EXPECT_EQ(std::string(text), c.expected) << c.text;
        EXPECT_EQ(text[c.capacity], '#');
    }
}

// ---- Install directory ------------------------------------------------------------------

TEST(EnsureTrailingBackslash, AddsOneOnlyWhenMissing) {
    const struct {
        std::string value;
        std::string expected;
    } cases[] = {
        {"D:\\Game", "D:\\Game\\"},
        {"D:\\Game\\", "D:\\Game\\"},
        {"D:\\Game\\" + So, "D:\\Game\\" + So + "\\"}, // the trail 0x5C is no backslash
        {"", "\\"},
        {"D:\\\x83", "D:\\\x83\\"}, // a lead byte before the NUL is a character of its own
    };
    for (const auto &c : cases) {
        char directory[PATH_SIZE];
        CopyText(directory, PATH_SIZE, c.value.c_str());
        EXPECT_EQ(EnsureTrailingBackslash(directory, PATH_SIZE), 1);
        EXPECT_EQ(std::string(directory), c.expected);
    }
    char full[8] = "1234567";
    EXPECT_EQ(EnsureTrailingBackslash(full, 8), 0);
    EXPECT_STREQ(full, "1234567");
    char fits[8] = "123456";
    EXPECT_EQ(EnsureTrailingBackslash(fits, 8), 1);
    EXPECT_STREQ(fits, "123456\\");
}

TEST_F(StartupTest, InstallDirectoryReadAndEndedWithABackslash) {
    const struct {
        std::string value; // UTF-8
        std::string expected;
    } cases[] = {
        {"D:\\Game", "D:\\Game\\"},
        {"D:\\Game\\", "D:\\Game\\"},
        {"D:\\Game\\ソ", "D:\\Game\\ソ\\"},
        {"", "\\"},
    };
    for (const auto &c : cases) {
        Restart();
        ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", c.value));
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(cp932::ToUtf8Replacing(g_installDirectory), c.expected);
        EXPECT_TRUE(posix::Dialogs().empty());
        EXPECT_EQ(posix::OpenHandleCount(), 0);
    }
    // The appended backslash is the byte 0x5C.
    EXPECT_EQ(g_installDirectory[0], '\x5C');
}

TEST_F(StartupTest, AbsentInstallDirectoryStaysEmpty) {
    EXPECT_EQ(Run(), 1);
    EXPECT_STREQ(g_installDirectory, "");
    EXPECT_TRUE(posix::Dialogs().empty());
}

TEST_F(StartupTest, InstallDirectoryLocatorIsExpanded) {
    posix::SetModulePath("C:\\Tools\\R6.exe");
    ASSERT_TRUE(posix::SetRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\R6", "Path", "E:\\R6"));
    Run(TableWith(7, "2:\\SOFTWARE\\*\\Path"));
    EXPECT_STREQ(g_installDirectory, "E:\\R6\\");
}

TEST_F(StartupTest, CancelledInstallDirectoryReadEndsSilently) {
    ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", "D:\\Game"));
    // The existence test asks once; the read's size query is the second call.
    posix::FailCall("RegQueryValueExA", 2, true);
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    EXPECT_EQ(Run(), 0);
    const auto &dialogs = posix::Dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].text, "RegQueryValueExができません");
    EXPECT_EQ(dialogs[1].caption, "K5RIVAR");
    EXPECT_EQ(dialogs[1].style, 0x35u);
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(StartupTest, InstallDirectoryMustLeaveRoomForTheBackslash) {
    // 258 bytes fit with the backslash added; 259 would leave no room and are refused
    // by the read like any value too large for its buffer.
    std::string fits = "D:\\" + std::string(255, 'g');
    ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", fits));
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(std::string(g_installDirectory), fits + "\\");
    EXPECT_TRUE(posix::Dialogs().empty());

    Restart();
    ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", fits + "g"));
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 1u);
    EXPECT_EQ(posix::Dialogs()[0].text, "RegQueryValueExができません");
}

// ---- Mode --------------------------------------------------------------------------------

// WinMain hands over to the flow of the configured mode. The world is one where the game is
// installed and running, so each flow stops at its own notice that the game is running and
// names itself by it; any other mode ends without a dialog.
TEST_F(StartupTest, ModeSelectsTheFlow) {
    const char *upgrade = "【ミナトリ】が起動中です。終了した後にバージョンアップを行ってください";
    const char *run = "【ミナトリ】が起動中です。終了した後に【ミナトリ "
                      "バージョンアッププログラム】を起動してください";
    const struct {
        const char *text;
        int mode;
        const char *notice; // nullptr: ends silently
    } cases[] = {
        {"0", 0, upgrade},
        {"1", 1, run},
        {"2", 2, nullptr},
        {"-1", -1, nullptr},
        {"abc", 0, upgrade}, // no number at all parses to 0
        {"  +1", 1, run},
        {"\t1x", 1, run},
        {"-0", 0, upgrade},
        {"01", 1, run},
        {"4294967296", 2147483647, nullptr}, // held at the limit, not wrapped round to 0
        {"4294967297", 2147483647, nullptr},
        {"-4294967296", -2147483647 - 1, nullptr},
    };
    for (const auto &c : cases) {
        Restart();
        ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", "D:\\Game"));
        posix::SetWindows({"r5udo"});
        EXPECT_EQ(RunProgram(TableWith(1, c.text)), 0);
        EXPECT_EQ(g_mode, c.mode) << c.text;
        std::vector<std::string> shown;
        for (const auto &d : posix::Dialogs())
            shown.push_back(d.text);
        std::vector<std::string> expected;
        if (c.notice)
            expected.push_back(c.notice);
        EXPECT_EQ(shown, expected) << c.text;
    }
}

// Start-up that ends the program hands over to no flow: nothing is shown after it.
TEST_F(StartupTest, NoFlowAfterStartUpEnds) {
    ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", "D:\\Game"));
    posix::SetWindows({"r5udo"});
    auto table = ShippedTable();
    table[49] = "";
    EXPECT_EQ(RunProgram(table), 0);
    EXPECT_TRUE(posix::Dialogs().empty());
    EXPECT_EQ(posix::CallCount("FindWindowA"), 0);
}

} // namespace
