// The configuration checks: every entry read the way the program reads it, a table the
// program would fail on refused with the entry, its role and what is wrong.
#include "hostlib/cp932.h"
#include "pack/config.h"
#include "pack/pack.h"
#include "pack/text.h"
#include "support/world.h"

#include <gtest/gtest.h>

namespace {

// The shipped table with some entries replaced (UTF-8; nullptr leaves an entry out).
pack::ConfigTable Table(const std::vector<std::pair<int, const char *>> &changes) {
    std::vector<std::string> shipped = ShippedTable();
    pack::ConfigTable table;
    // Every slot from 1 to 50 is filled from the shipped text at index id - 1, converted from
    // UTF-8 to code page 932. A text that fails to convert records a test failure and leaves an
    // empty entry, so the changes below always start from a complete table.
    for (int id = 1; id <= 50; ++id) {
        auto converted = cp932::FromUtf8(shipped[id - 1]);
        EXPECT_TRUE(converted);
        table.entries[id] = converted.value_or("");
    }
    // Changes are applied in order after the shipped entries, so a later change to the same entry
    // wins. A nullptr resets the slot, which the check reports as a missing entry, as in the case
    // that drops entry 30.
    for (const auto &[id, text] : changes) {
        if (!text) {
            table.entries[id].reset();
            continue;
        }
        auto converted = cp932::FromUtf8(text);
        EXPECT_TRUE(converted) << text;
        table.entries[id] = converted.value_or("");
    }
    return table;
}

// One table check. With entry 0, no finding at all may come back, warnings included. Otherwise
// some finding must name entry, carry the given error flag (false meaning a warning) and contain
// text. The entry named can differ from the one changed: setting entry 16 alone to "1.10" is
// reported on entry 15, and setting entry 11 to "1.04" is reported on entry 12.
struct Case {
    const char *what;
    std::vector<std::pair<int, const char *>> changes;
    int entry; // 0: no finding at all
    bool error;
    const char *text; // part of the finding's text
};

// Entry 1 set to "1" selects the run mode. The cases about entries 9 and 10 add it, because in the
// upgrade mode entry 9 draws only a warning that it is used in the run mode alone.
const std::vector<std::pair<int, const char *>> kRunMode = {{1, "1"}};

const Case kCases[] = {
    {"the shipped table", {}, 0, false, ""},
    {"the shipped table in run mode", kRunMode, 0, false, ""},
    {"two rows, form 2 and form 3",
     {{15, "1.0"}, {16, "1.5"}, {17, "1.5"}, {18, "2.0"}},
     0,
     false,
     ""},
    {"a missing entry", {{30, nullptr}}, 30, true, "is missing or empty"},
    {"beyond its capacity", {{13, "1.04567890"}}, 13, true, "keeps only the first 9"},
    {"mode 2", {{1, "2"}}, 1, true, "is mode 2; the program knows only 0"},
    {"mode in words", {{1, "run"}}, 1, true, "is not a number"},
    {"mode with a remark", {{1, " 1 run mode"}}, 1, false, "only the number 1 counts"},
    {"root digit 9", {{7, "9:\\SOFTWARE\\Game\\Path"}}, 7, true, "the root digit '9' names no"},
    {"root digit of performance data", {{8, "4:\\Game\\VER"}}, 8, false, "HKEY_PERFORMANCE_DATA"},
    {"no separator after the root",
     {{8, "2:SOFTWARE\\Game\\VER"}},
     8,
     true,
     "must be followed by \":\" and \"\\\""},
    {"an empty key part", {{8, "2:\\SOFTWARE\\\\Game\\VER"}}, 8, true, "has an empty part"},
    {"a value under the root key", {{8, "1:\\VER"}}, 8, false, "of the root key"},
    {"too short", {{7, "2:\\"}}, 7, true, "too short for a registry locator"},
    {"the same value twice",
     {{8, "2:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE\\Path"}},
     8,
     true,
     "names the same registry value as entry 7"},
    {"a locator cut at a remark",
     {{8, "2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\VER\tremark"}},
     0,
     false,
     ""},
    {"version 2.1.0", {{11, "2.1.0"}}, 11, true, "\"2.1.0\" is not a version"},
    {"version with a blank", {{14, "1.9 "}}, 14, true, "is not a version"},
    {"version with trailing text", {{12, "1.045"}}, 12, false, "the rest, \"5\", is ignored"},
    {"a target with text after it is written whole", {{13, "1.04b"}}, 0, false, ""},
    {"half a range", {{16, "1.10"}}, 15, true, "the from-range of row 1 needs both ends"},
    {"ends of two forms", {{12, "1.5"}}, 12, true, "never compares the two"},
    {"low not below high", {{11, "1.04"}}, 12, true, "holds no version"},
    {"a row without its target",
     {{13, "\\"}, {14, "\\"}, {15, "1.00"}, {16, "1.10"}, {17, "1.10"}, {18, "1.99"}},
     13,
     true,
     "its target \"\\\" is no version of form 3"},
    {"a target of the other form", {{13, "1.5"}, {14, "1.9"}}, 13, true, "is no version of form 3"},
    {"no row can upgrade",
     {{11, "\\"}, {12, "\\"}},
     11,
     true,
     "the upgrade mode would upgrade no installed version"},
    {"no row can run", {{1, "1"}, {13, "\\"}, {14, "\\"}}, 13, true, "would run on no installed"},
    {"a target that upgrades again",
     {{13, "1.02"}, {14, "1.99"}},
     13,
     false,
     "a second run would upgrade the game again"},
    {"a target beyond its to-range", {{13, "1.04"}, {14, "1.03"}}, 14, true, "holds no version"},
    {"a game executable with a colon", {{5, "C:GAME"}}, 5, true, "not a name the program can look"},
    {"required file in upgrade mode", {{9, "REQ.DAT"}}, 9, false, "used only in the run mode"},
    {"required file of one character", {{1, "1"}, {9, "X"}}, 9, true, "counts as not configured"},
    {"marker with a double-byte second byte",
     {{1, "1"}, {10, "Aア"}},
     10,
     true,
     "counts as not configured"},
    {"marker named after the program", {{1, "1"}, {10, "*.DONE"}}, 0, false, ""},
    {"marker with a device name",
     {{1, "1"}, {10, "data\\aux.dat"}},
     10,
     true,
     "reserved device name"},
    {"a missing required file entry", {{1, "1"}, {9, nullptr}}, 9, true, "is missing"},
};

TEST(PackConfig, EntriesCheckedAsTheProgramReadsThem) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        auto findings = pack::CheckConfigTable(Table(c.changes));
        // With entry 0, every finding fails the case and prints its text, so the shipped table
        // must pass without even a warning.
        if (c.entry == 0) {
            for (const auto &f : findings)
                ADD_FAILURE() << pack::FindingText(f);
            continue;
        }
        // One matching finding is enough and the others may say anything, so each case pins down a
        // single finding rather than the whole list.
        bool found = false;
        for (const auto &f : findings)
            found = found || (f.entry == c.entry && f.error == c.error &&
                              pack::FindingText(f).find(c.text) != std::string::npos);
        // On failure all findings are printed, each prefixed by its severity, to show what came
        // back instead.
        EXPECT_TRUE(found) << [&] {
            std::string all;
            for (const auto &f : findings)
                all += (f.error ? "error: " : "warning: ") + pack::FindingText(f) + "\n";
            return all;
        }();
    }
}

TEST(PackConfig, FindingsNameTheEntryAndItsRole) {
    // Entry 16 is row 1's FromHigh. The text must begin with the entry number, its role in
    // brackets and the quoted value; rfind at position 0 returning 0 is a prefix test.
    auto findings = pack::CheckConfigTable(Table({{16, "2.1.0"}}));
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(pack::FindingText(findings[0])
                  .rfind("configuration entry 16 (version range row 1 "
                         "FromHigh) \"2.1.0\" is not a version",
                         0),
              0u)
        << pack::FindingText(findings[0]);
}

TEST(PackConfig, NamesAreCheckedForTheLongestInstallDirectory) {
    pack::ConfigCheckOptions options;
    // With a 200-character install directory, the 67-character name in entry 9 ends past 259
    // characters even before any separator is counted. Run mode is set so that entry 9 is checked
    // as a required file, and exactly one finding means nothing else in the table reaches the
    // limit.
    options.installDirLength = 200;
    auto findings = pack::CheckConfigTable(
        Table({{1, "1"},
               {9, "data\\a-rather-long-required-file-name-for-the-install-directory.dat"}}),
        options);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].entry, 9);
    EXPECT_NE(pack::FindingText(findings[0]).find("exceed 259"), std::string::npos)
        << pack::FindingText(findings[0]);
}

} // namespace
