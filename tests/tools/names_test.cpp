// Record names: what the writer refuses, and why a Shift_JIS trail byte is not a separator.
#include "writer/names.h"

#include <gtest/gtest.h>

using rivar::writer::CheckName;

TEST(NameRules, Table) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"CHKK0D.PT1", true},
        {"data\\save.dat", true},
        {"data/save.dat", true},
        {"a.b.c", true},
        {".hidden", true},
        {"CONSOLE.TXT", true}, // only the exact device names are reserved
        {"COM10", true},
        {"LPT", true},
        {"\x83\x5C"
         "a.txt",
         true},                      // ソ: trail byte 0x5C
        {"\x83\x7C.txt", true},      // trail byte 0x7C is not '|'
        {"dir\x83\x5C\\file", true}, // ソ at the end of a directory name
        {"\xB1\xB2\xB3.txt", true},  // half-width katakana: single bytes
        {"", false},
        {"\\abs.txt", false},
        {"/abs.txt", false},
        {"\\\\server\\share\\x", false},
        {"\\\\?\\C:\\x", false},
        {"\\\\.\\COM1", false},
        {"C:evil.txt", false},
        {"C:\\evil.txt", false},
        {"..\\up.txt", false},
        {"../up.txt", false},
        {"a\\..\\..\\b", false},
        {"a/..", false},
        {"..", false},
        {"a\\\\b", false}, // empty component
        {"dir\\", false},  // trailing separator
        {"name.", false},
        {"name ", false},
        {".", false},
        {"a\\.\\b", false},
        {"dir.\\x", false},
        {"file:stream", false},
        {"a*b", false},
        {"a?b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\"b", false},
        {"tab\there", false},
        {std::string("nul\0byte", 8), false},
        {"CON", false},
        {"con", false},
        {"Con.txt", false},
        {"CON .txt", false},
        {"prn", false},
        {"AUX.dat", false},
        {"NUL", false},
        {"COM0", false},
        {"com9.log", false},
        {"LPT1", false},
        {"conin$", false},
        {"CONOUT$.x", false},
        {"dir\\nul.txt", false},
        {"aux\\file.txt", false},
        {"ends\x83", false}, // lead byte without its trail byte
        // The program's temporary name, in any folder and any letter case.
        {"~rivar.tmp", false},
        {"data\\~RIVAR.TMP", false},
        {"~rivar.tmp.txt", true},
        {"~rivar", true},
    };
    for (const Case &c : cases) {
        auto why = CheckName(c.name, 0);
        EXPECT_EQ(!why.has_value(), c.safe)
            << "name " << ::testing::PrintToString(c.name) << (why ? ": " + *why : std::string());
    }
}

TEST(NameRules, Lengths) {
    EXPECT_FALSE(CheckName(std::string(259, 'a')).has_value());
    EXPECT_TRUE(CheckName(std::string(260, 'a')).has_value());
    // The install directory and the name share 259 bytes.
    EXPECT_FALSE(CheckName(std::string(200, 'a'), 59).has_value());
    EXPECT_TRUE(CheckName(std::string(200, 'a'), 60).has_value());
}
