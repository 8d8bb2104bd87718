// The registry file behind the Reg* calls: round trips, names in any case, the default
// value, buffer sizes, the file's text, rewrites that are atomic and lose nothing.
#include "support/world.h"

#include <cstring>
#include <optional>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// Full path of the key the tests use, in the form the posix:: helpers take: the root's name, then
// subkeys joined by backslashes. The Reg* calls below get the same path without the root part.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vellacor\\R5UDO\\1.0";

// Wraps the two Reg* calls the tests repeat most. Both work on the registry file that the tests
// also read and write directly through registryFile.
class RegistryTest : public WorldTest {
  protected:
    // Opens the subkey under HKEY_LOCAL_MACHINE, or creates it and any keys on the way if it is
    // missing. A failure is only recorded as a non-fatal expectation, so the caller still gets the
    // handle, which stays nullptr if the call never set it. When disposition is given, it receives
    // 1 for created or 2 for opened, as the first test checks.
    HKEY Create(const char *subKey, DWORD *disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // Stores bytes as a REG_SZ value whose length is the string's size, so any terminating NUL
    // must be part of bytes. std::string("1.04", 5) passes five bytes, the fifth a NUL, while a
    // plain "xy" passes two bytes and no NUL.
    LSTATUS Set(HKEY key, const char *name, const std::string &bytes) {
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    }
};

// Writes a value through one spelling of the path and reads it back through two others. Key names
// and value names must match whatever their case, and the size handshake of RegQueryValueExA must
// hold.
TEST_F(RegistryTest, ValuesRoundTripAndNamesIgnoreCase) {
    DWORD disposition = 0;
    HKEY key = Create("SOFTWARE\\Vellacor\\R5UDO\\1.0", &disposition);
    EXPECT_EQ(disposition, 1u); // created
    // Five bytes, the NUL included. Every read below reports size 5, so the store keeps that NUL
    // as part of the value.
    ASSERT_EQ(Set(key, "VER", std::string("1.04", 5)), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing the only open key brings the handle count back to zero. The same check ends the
    // test, so no failed call may leave a handle open.
    EXPECT_EQ(posix::OpenHandleCount(), 0);

    // The same path with each segment cased differently must find the existing key, hence
    // disposition 2.
    key = Create("software\\VELLACOR\\r5udo\\1.0", &disposition);
    EXPECT_EQ(disposition, 2u); // opened
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\vellacor\\R5UDO\\1.0", 0, KEY_ALL_ACCESS,
                            &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With a null data pointer the call reports only the type and the size, the first half of the
    // usual two-call pattern.
    ASSERT_EQ(RegQueryValueExA(key, "ver", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 5u);
    BYTE small[4];
    size = sizeof small;
    // A four-byte buffer is one byte short of the five stored bytes. The call answers
    // ERROR_MORE_DATA and rewrites size to the 5 bytes needed.
    EXPECT_EQ(RegQueryValueExA(key, "VER", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    BYTE buffer[16];
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, "Ver", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), std::string("1.04", 5));
    EXPECT_EQ(RegQueryValueExA(key, "Other", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    // The helper answers the value without its trailing NUL: five stored bytes come back as the
    // four characters "1.04".
    EXPECT_EQ(posix::GetRegistryString(kKey, "VER"), "1.04");

    // Keys on the way exist; an empty subkey opens the key itself.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vellacor", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    HKEY same = nullptr;
    // Opening "" or nullptr relative to an open key gives a second handle to that same key. Each
    // handle must be closed on its own for the final count to be zero.
    ASSERT_EQ(RegOpenKeyExA(key, "", 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
    RegCloseKey(same);
    ASSERT_EQ(RegOpenKeyExA(key, nullptr, 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
    RegCloseKey(same);
    RegCloseKey(key);

    // Seeded with a non-null dummy so that the check below proves a failed open writes nullptr
    // into the out parameter.
    key = reinterpret_cast<HKEY>(1);
    // VER is a value of the key, not a subkey, so this path must not open.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vellacor\\R5UDO\\1.0\\VER", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // The key was made only under HKEY_LOCAL_MACHINE. Each root is its own tree, so the same path
    // under HKEY_CURRENT_USER is not found.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vellacor", 0, KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

// Writes the default value with code page 932 text. The file must hold that text as UTF-8 in
// escaped string form, while the API hands back the bytes as they were set.
TEST_F(RegistryTest, DefaultValueAndJapaneseText) {
    const std::string mina = "\x83\x7E\x83\x69\x83\x67\x83\x8A"; // ミナトリ in code page 932
    const std::string minaUtf8 = "\xE3\x83\x9F\xE3\x83\x8A\xE3\x83\x88\xE3\x83\xAA";
    HKEY key = Create("SOFTWARE\\Game");
    // nullptr as the value name selects the default value, written as @ in the file. As the
    // expected line shows, the file doubles every backslash and leaves out the final NUL.
    ASSERT_EQ(Set(key, nullptr, "C:\\" + mina + "\\" + std::string(1, '\0')), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string text = ReadHostFile(registryFile);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Game]\n@=\"C:\\\\" + minaUtf8 + "\\\\\"\n"),
              std::string::npos)
        << text;

    // NULL and "" both name the default value.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    char buffer[64];
    DWORD size = sizeof buffer;
    // Reading back gives the exact bytes that were set, still in code page 932 and with the
    // trailing NUL. So the store converts both ways between that code page and the file's UTF-8.
    ASSERT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "C:\\" + mina + "\\" + std::string(1, '\0'));
    RegCloseKey(key);
    // The string helper answers the UTF-8 form without the NUL, that is, the file's text rather
    // than the API's bytes.
    EXPECT_EQ(posix::GetRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", ""),
              "C:\\" + minaUtf8 + "\\");
}

// Seeds a file with CRLF endings, a comment, a lowercase root, escaped quotes and backslashes, hex
// data over two lines, a dword and a line of no known form. Reads must decode all of it, and
// rewrites must keep it.
TEST_F(RegistryTest, HandEditedFileIsReadAndKeptAcrossRewrites) {
    WriteHostFile(registryFile, "REGEDIT4\r\n\r\n"
                                "; a remark\r\n"
                                "[hkey_local_machine\\SOFTWARE\\Game]\r\n"
                                "\"Quote\"=\"say \\\"hi\\\" \\\\o/\"\r\n"
                                "\"Raw\"=hex(1):41,42,\\\r\n"
                                "  43\r\n"
                                "\"Count\"=dword:0000002a\r\n"
                                "something we do not know\r\n");
    EXPECT_EQ(posix::GetRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "quote"),
              "say \"hi\" \\o/");
    // The hex(1) data 41,42 on one line and 43 after the continuation join into the three bytes
    // "ABC".
    EXPECT_EQ(posix::GetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "RAW"), "ABC");

    // Each SetRegistryBytes call rewrites the whole file, so the seeded lines must survive three
    // rewrites in a row.
    ASSERT_TRUE(posix::SetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "NoNul", "xy"));
    ASSERT_TRUE(posix::SetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "Empty", ""));
    // Data with an embedded newline and a trailing NUL. The reads below require it to come back
    // byte for byte.
    ASSERT_TRUE(posix::SetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "Line",
                                        "a\nb" + std::string(1, '\0')));
    std::string text = ReadHostFile(registryFile);
    // A rewrite starts with the REGEDIT4 header and writes LF endings. That is why the finds below
    // look for \n where the seed had \r\n.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // Bytes with no trailing NUL are written as hex(1) data rather than as a quoted string, and
    // the read below gets exactly "xy".
    EXPECT_NE(text.find("\"NoNul\"=hex(1):78,79\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Quote\"=\"say \\\"hi\\\" \\\\o/\"\n"), std::string::npos) << text;
    // The line of no known form is carried into the rewritten file unchanged.
    EXPECT_NE(text.find("something we do not know\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Count\"=dword:0000002a\n"), std::string::npos) << text;

    // Everything comes back exactly as stored.
    EXPECT_EQ(posix::GetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "NoNul"), "xy");
    EXPECT_EQ(posix::GetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "Empty"), "");
    EXPECT_EQ(posix::GetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "line"),
              "a\nb" + std::string(1, '\0'));
    EXPECT_EQ(posix::GetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "Raw"), "ABC");
    // Deletion matches names whatever their case. The first call removes Raw and answers true; the
    // second finds nothing and answers false; the value then reads as std::nullopt.
    EXPECT_TRUE(posix::DeleteRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "RAW"));
    EXPECT_FALSE(posix::DeleteRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "Raw"));
    EXPECT_EQ(posix::GetRegistryBytes("HKEY_LOCAL_MACHINE\\SOFTWARE\\Game", "Raw"), std::nullopt);
}

// The store keeps no cache: an open key sees an edit made to the file after it was opened, and a
// write replaces the file with one under a new inode.
TEST_F(RegistryTest, FileIsReadAtEveryCallAndReplacedWhole) {
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.00"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vellacor\\R5UDO\\1.0", 0, KEY_ALL_ACCESS,
                            &key),
              ERROR_SUCCESS);
    // Edited behind the open key's back.
    WriteHostFile(registryFile, "REGEDIT4\n\n[" + kKey + "]\n\"VER\"=\"1.50\"\n");
    char buffer[16];
    DWORD size = sizeof buffer;
    ASSERT_EQ(
        RegQueryValueExA(key, "VER", nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size),
        ERROR_SUCCESS);
    // The quoted string in the file reads back with a NUL appended, which is what lets buffer be
    // compared as a C string.
    EXPECT_STREQ(buffer, "1.50");

    struct stat before, after;
    // Comparing inode numbers before and after the write tells a replaced file from one rewritten
    // in place.
    ASSERT_EQ(stat(registryFile.c_str(), &before), 0);
    ASSERT_EQ(Set(key, "VER", std::string("1.99", 5)), ERROR_SUCCESS);
    ASSERT_EQ(stat(registryFile.c_str(), &after), 0);
    RegCloseKey(key);
    // A new file took the old one's place; no temporary file is left behind.
    EXPECT_NE(before.st_ino, after.st_ino);
    // scratch.host is the folder that holds registryFile, as the relative link in
    // LinkedFileIsRewrittenAtItsTarget shows, so a leftover temporary file of the rewrite would be
    // listed here.
    for (const auto &entry : std::filesystem::directory_iterator(scratch.host))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(posix::GetRegistryString(kKey, "VER"), "1.99");
}

// Two forked children each write 40 distinct values to one key, opening and closing the key for
// every value, so their whole-file rewrites interleave. All 80 values must be in the file
// afterwards.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    const int perProcess = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        // In the child, a failure exits with status 1 instead of asserting, since a gtest failure
        // in the forked process would not reach the parent. _exit skips atexit handlers and the
        // flushing of stdio buffers inherited from the parent.
        if (children[c] == 0) {
            for (int i = 0; i < perProcess; ++i) {
                HKEY key = nullptr;
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
                    _exit(1);
                // A0..A39 for the first child and B0..B39 for the second never collide. Each value
                // is its own name followed by a NUL.
                std::string name = std::string(1, static_cast<char>('A' + c)) + std::to_string(i);
                if (Set(key, name.c_str(), name + std::string(1, '\0')) != ERROR_SUCCESS)
                    _exit(1);
                RegCloseKey(key);
            }
            _exit(0);
        }
    }
    // Waits for both children before checking, so the reads see the final file. A nonzero exit
    // status means one of that child's Reg* calls failed.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < perProcess; ++i) {
            std::string name = std::string(1, static_cast<char>('A' + c)) + std::to_string(i);
            EXPECT_EQ(posix::GetRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Race", name), name);
        }
}

// Only the predefined root handles and handles that are still open are accepted.
TEST_F(RegistryTest, OnlyPredefinedAndOpenedHandlesWork) {
    HKEY key = nullptr;
    // A root digit outside 0..6 gives a handle that names no key.
    HKEY bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000011)));
    EXPECT_NE(RegOpenKeyExA(bogus, "SOFTWARE", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_NE(
        RegCreateKeyExA(bogus, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // 0x1234 never came from an open, so closing it fails. Closing a predefined root succeeds.
    EXPECT_NE(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // A value of the root key itself.
    ASSERT_EQ(
        RegSetValueExA(HKEY_CURRENT_USER, "Top", 0, REG_SZ, reinterpret_cast<const BYTE *>("v"), 2),
        ERROR_SUCCESS);
    // The helper reaches a root's own values with the bare root name as the key path, and the
    // value name matches whatever its case.
    EXPECT_EQ(posix::GetRegistryString("HKEY_CURRENT_USER", "top"), "v");
    HKEY closed = Create("SOFTWARE\\X");
    RegCloseKey(closed);
    // After RegCloseKey the same handle value is refused, so the stale handle no longer reaches
    // the key it once named.
    EXPECT_NE(Set(closed, "A", std::string(1, '\0')), ERROR_SUCCESS);
}

// With no file set explicitly, the path comes from the environment. RIVAR_REGISTRY names the file
// itself; without it, XDG_DATA_HOME gives a folder under which the file is placed.
TEST_F(RegistryTest, FileComesFromTheEnvironmentUnlessSet) {
    const char *saved[] = {std::getenv("RIVAR_REGISTRY"), std::getenv("XDG_DATA_HOME")};
    // setenv and unsetenv below may invalidate the pointers that getenv returned, so the values
    // are copied into strings first. saved still records whether each variable was set at all.
    std::string savedCopy[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    // An empty path makes the writes below follow the environment, as the file checks show.
    posix::SetRegistryFile("");

    setenv("RIVAR_REGISTRY", scratch.Host("env.reg").c_str(), 1);
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1"));
    EXPECT_TRUE(HostFileExists(scratch.Host("env.reg")));

    unsetenv("RIVAR_REGISTRY");
    setenv("XDG_DATA_HOME", scratch.Host("xdg").c_str(), 1);
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "2"));
    EXPECT_TRUE(HostFileExists(scratch.Host("xdg/rivar/registry.reg")));

    const char *names[] = {"RIVAR_REGISTRY", "XDG_DATA_HOME"};
    // Restores both variables to their earlier state, so later tests in the process see the same
    // environment.
    for (int i = 0; i < 2; ++i) {
        if (saved[i])
            setenv(names[i], savedCopy[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

// ---- The registry file as it may be found -------------------------------------------------

// A line that starts with "[" always ends the section before it, whatever follows: a
// value is never read as one of another key's.
TEST_F(RegistryTest, EveryBracketLineEndsTheSectionBeforeIt) {
    const std::string a = "HKEY_LOCAL_MACHINE\\SOFTWARE\\A";
    const std::string b = "HKEY_LOCAL_MACHINE\\SOFTWARE\\B";
    // Each case puts a different bracket line between section A and the lines VER=b and ONLY=b.
    // secondVer is what key B reads afterwards; it is std::nullopt where the header names no
    // usable key.
    const struct {
        const char *what;
        std::string second;                   // the second section's header
        std::optional<std::string> secondVer; // its VER afterwards
    } cases[] = {
        {"a key with trailing blanks", "[" + b + "]  \t", "b"},
        {"a deletion", "[-" + b + "]", std::nullopt},
        {"a deletion with trailing blanks", "[-" + b + "] ", std::nullopt},
        {"an unknown root", "[HKEY_NOWHERE\\SOFTWARE\\B]", std::nullopt},
        {"no closing bracket", "[" + b, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written fresh for each case, so one case's rewrites do not carry into the
        // next.
        WriteHostFile(registryFile, "REGEDIT4\r\n\r\n[" + a + "]\r\n\"VER\"=\"a\"\r\n" + c.second +
                                        "\r\n\"VER\"=\"b\"\r\n\"ONLY\"=\"b\"\r\n");
        // The second pass runs on the file as the store rewrote it, so every read must hold both
        // for the file as found and after a rewrite.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(posix::GetRegistryString(a, "VER"), "a") << pass;
            // ONLY appears only after the bracket line, so finding it under A would mean the
            // bracket line had not ended A's section.
            EXPECT_EQ(posix::GetRegistryString(a, "ONLY"), std::nullopt) << pass;
            EXPECT_EQ(posix::GetRegistryString(b, "VER"), c.secondVer) << pass;
            // A rewrite keeps the lines of a section it does not know, where they were.
            ASSERT_TRUE(posix::SetRegistryString(a, "OTHER", "x"));
        }
        // Even when the header is unusable, the lines after it are still in the file after both
        // rewrites.
        EXPECT_NE(ReadHostFile(registryFile).find("\"ONLY\"=\"b\""), std::string::npos);
    }
}

// A deletion section removes the key and every key below it that came before it, as
// importing the file would; a key section after it makes the key anew.
TEST_F(RegistryTest, DeletionSectionsRemoveKeysInFileOrder) {
    // In file order: Sub with V, the key with W, a deletion of the key in other casing, then Again
    // with V. The deletion matches whatever the case and removes the key and Sub, both of which
    // come earlier. Again comes after it, so Again stays.
    const std::string key = "HKEY_CURRENT_USER\\Software\\Game";
    WriteHostFile(registryFile, "REGEDIT4\n\n[" + key + "\\Sub]\n\"V\"=\"1\"\n[" + key +
                                    "]\n\"W\"=\"1\"\n[-hkey_current_user\\software\\GAME]\n[" +
                                    key + "\\Again]\n\"V\"=\"2\"\n");
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Game\\Sub", 0, KEY_ALL_ACCESS, &opened),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(posix::GetRegistryString(key, "W"), std::nullopt);
    EXPECT_EQ(posix::GetRegistryString(key + "\\Again", "V"), "2");
    // Made again by the program after the deletion: it stays.
    ASSERT_TRUE(posix::SetRegistryString(key + "\\Sub", "V", "3"));
    EXPECT_EQ(posix::GetRegistryString(key + "\\Sub", "V"), "3");
    EXPECT_EQ(posix::GetRegistryString(key + "\\Again", "V"), "2");
}

// Only hex data goes on over a line that ends in a backslash; a comment or any other line
// ends where it ends.
TEST_F(RegistryTest, OnlyHexDataContinuesOntoTheNextLine) {
    // The file holds a comment ending in a backslash, a junk line ending in one, a real hex
    // continuation, and hex data cut off by a section header. First and Second prove the first two
    // lines did not swallow the line after them; Third proves the header ended Cut's data.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Game";
    WriteHostFile(registryFile, "REGEDIT4\n\n[" + key +
                                    "]\n"
                                    "; see \"Raw\"=hex:41,\\\n"
                                    "\"First\"=\"1\"\n"
                                    "junk=hex \\\n"
                                    "\"Second\"=\"2\"\n"
                                    "\"Raw\"=hex:41,\\\n"
                                    "  42\n"
                                    "\"Cut\"=hex:43,\\\n"
                                    "[" +
                                    key + "\\Next]\n\"Third\"=\"3\"\n");
    EXPECT_EQ(posix::GetRegistryString(key, "First"), "1");
    EXPECT_EQ(posix::GetRegistryString(key, "Second"), "2");
    // Raw joins 41 and 42 across the continuation into two bytes.
    EXPECT_EQ(posix::GetRegistryBytes(key, "Raw"), "AB");
    EXPECT_EQ(posix::GetRegistryString(key + "\\Next", "Third"), "3");
}

// What the system's registry editor exports: UTF-16LE with a byte-order mark, version 5
// header, strings in hex form as UTF-16. The program sees code page 932, as through the
// ANSI calls; a rewrite stores the file in this store's own form.
TEST_F(RegistryTest, UnicodeExportOfTheRegistryEditorIsRead) {
    // Encodes text as UTF-16LE behind an FF FE byte-order mark, writing each char16_t low byte
    // first. A character above U+FFFF arrives as two surrogate units and so takes four bytes.
    auto utf16 = [](const std::u16string &text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    };
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Game";
    WriteHostFile(registryFile, utf16(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Game]\r\n"
                                      u"\"Path\"=\"C:\\\\\u30DF\u30CA\u30C8\u30EA\"\r\n"
                                      u"\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                                      u"\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                      u"\"Bin\"=hex:00,01\r\n"
                                      u"\"Num\"=dword:00000010\r\n"
                                      u"\"Emoji\"=\"\U0001F600\"\r\n"));
    // GetRegistryString answers UTF-8, while GetRegistryBytes answers the code page 932 bytes with
    // a NUL, the same split as in DefaultValueAndJapaneseText.
    EXPECT_EQ(posix::GetRegistryString(key, "Path"), "C:\\ミナトリ");
    EXPECT_EQ(posix::GetRegistryBytes(key, "Path"),
              "C:\\\x83\x7E\x83\x69\x83\x67\x83\x8A" + std::string(1, '\0'));
    // In the export, hex(2) and hex(7) data are UTF-16, and each of these ASCII units becomes one
    // byte: the 8 bytes of Exp become "%A%\0", and the 10 bytes of Multi become "a\0b\0\0".
    EXPECT_EQ(posix::GetRegistryBytes(key, "Exp"), std::string("%A%\0", 4));
    EXPECT_EQ(posix::GetRegistryBytes(key, "Multi"), std::string("a\0b\0\0", 5));
    // Plain hex data is binary and is kept as it is, with no conversion.
    EXPECT_EQ(posix::GetRegistryBytes(key, "Bin"), std::string("\0\1", 2));
    // A character with no code page 932 form becomes "?", followed by the NUL.
    EXPECT_EQ(posix::GetRegistryBytes(key, "Emoji"), "?" + std::string(1, '\0'));
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", 0, KEY_ALL_ACCESS, &opened),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // dword data reports a size of 4 bytes.
    EXPECT_EQ(RegQueryValueExA(opened, "Num", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    RegCloseKey(opened);

    // After this rewrite the file is in REGEDIT4 form, and the values that came from the Unicode
    // file must read back as they did before.
    ASSERT_TRUE(posix::SetRegistryString(key, "VER", "1.04"));
    std::string text = ReadHostFile(registryFile);
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u) << text;
    EXPECT_EQ(posix::GetRegistryString(key, "Path"), "C:\\ミナトリ");
    EXPECT_EQ(posix::GetRegistryBytes(key, "Exp"), std::string("%A%\0", 4));
    EXPECT_EQ(posix::GetRegistryString(key, "VER"), "1.04");
}

// A file in no form this store reads is refused, with a message that names it, and left
// as it is.
TEST_F(RegistryTest, UnreadableFileIsRefusedByName) {
    // The four inputs are a big-endian mark, a UTF-16LE file of odd length, a high surrogate with
    // no low one after it, and NUL bytes with no mark at all.
    const std::string bigEndian = std::string("\xFE\xFF\0[", 4);
    const std::string cutShort = std::string("\xFF\xFE[\0H", 5);
    const std::string loneSurrogate = std::string("\xFF\xFE\x00\xD8[\0", 6);
    const std::string nulBytes = std::string("R\0E\0G\0", 6);
    for (const std::string &bytes : {bigEndian, cutShort, loneSurrogate, nulBytes}) {
        WriteHostFile(registryFile, bytes);
        // Captures stderr around the two calls so the message can be checked for the file's name.
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        // Open and create both fail with ERROR_ACCESS_DENIED, and the file's bytes are left
        // exactly as written.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &key),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_ACCESS_DENIED);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(registryFile), std::string::npos) << said;
        EXPECT_EQ(ReadHostFile(registryFile), bytes);
        EXPECT_EQ(posix::OpenHandleCount(), 0);
    }
}

// A registry file that is a symbolic link: the file it leads to is rewritten and keeps its
// permissions; the link stays a link.
TEST_F(RegistryTest, LinkedFileIsRewrittenAtItsTarget) {
    std::filesystem::create_directories(scratch.Host("real"));
    const std::string target = scratch.Host("real/registry.reg");
    WriteHostFile(target, "REGEDIT4\n\n[" + kKey + "]\n\"VER\"=\"1.00\"\n");
    // Mode 0640 lets the check after the rewrite tell permissions that were kept from the defaults
    // of a newly created file.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // registry.reg -> hop.reg -> real/registry.reg, both links relative.
    ASSERT_EQ(symlink("real/registry.reg", scratch.Host("hop.reg").c_str()), 0);
    ASSERT_EQ(symlink("hop.reg", registryFile.c_str()), 0);

    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.04"));
    struct stat st;
    // lstat does not follow links, so each path is checked for what it is itself: the first two
    // must still be links, and the last a regular file with the old mode.
    ASSERT_EQ(lstat(registryFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(scratch.Host("hop.reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(ReadHostFile(target).find("\"VER\"=\"1.04\""), std::string::npos);
    EXPECT_EQ(posix::GetRegistryString(kKey, "VER"), "1.04");

    // A plain file keeps its permissions too.
    posix::SetRegistryFile(target);
    // The mode is changed to 0600 just before the write, so the rewrite must keep the file's
    // current mode, not one it saw earlier.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.05"));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The temporary file of a rewrite is made anew, never opened through something already
// at its name.
TEST_F(RegistryTest, RewriteNeverWritesThroughALinkAtTheTemporaryName) {
    // victim.txt lies outside the registry; its contents would change if the rewrite wrote through
    // a planted link.
    const std::string victim = scratch.Host("victim.txt");
    WriteHostFile(victim, "keep me");
    // Names a rewrite might choose, planted beforehand.
    for (const std::string &name :
         {registryFile + ".tmp", registryFile + ".tmp." + std::to_string(getpid())})
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);

    // The write must succeed despite the planted names, leave victim.txt unchanged, and leave
    // registryFile a regular file holding the new value.
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.04"));
    EXPECT_EQ(ReadHostFile(victim), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(registryFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(posix::GetRegistryString(kKey, "VER"), "1.04");
}

} // namespace
