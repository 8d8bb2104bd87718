// Version strings and the range table lookups, called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modes/version.h"
#include "common/state.h"

namespace {

// Checks the version parser and the two range-table lookups by calling them directly on the shared
// table g_versionTable, which each range test fills through LoadTable before it looks anything up.
// ParseVersion reads a text in one form: form 2 (d.d, so "1.0" gives 10) or form 3 (d.dd, so
// "1.04" gives 104). It returns -1 when the text does not fit that form. ParseInstalledVersion
// reports form 2 or 3 by whichever parse succeeds, along with its value. FindFromRangeRow and
// FindToRangeRow compare that value with each row's entries read in the same form, and give the
// lowest matching row or -1.
struct Row {
    const char *fromLow, *fromHigh, *toLow, *toHigh;
};

// Loads rows 0.. from `rows`; every other row holds the placeholder "\".
void LoadTable(const std::vector<Row> &rows) {
    // All VERSION_ROWS rows are rewritten, so no row from an earlier case survives into the next.
    // Each slot is zeroed and gets at most VERSION_SLOT_SIZE - 1 bytes, which keeps a terminating
    // NUL even when an entry is cut short.
    for (int k = 0; k < VERSION_ROWS; k++) {
        Row r = k < (int)rows.size() ? rows[k] : Row{"\\", "\\", "\\", "\\"};
        const char *entries[4] = {r.fromLow, r.fromHigh, r.toLow, r.toHigh};
        for (int c = 0; c < 4; c++) {
            std::memset(g_versionTable[k * 4 + c], 0, VERSION_SLOT_SIZE);
            std::strncpy(g_versionTable[k * 4 + c], entries[c], VERSION_SLOT_SIZE - 1);
        }
    }
}

// The from-range runs from 1.00 up to but not including 1.04, and the to-range from 1.04 up to but
// not including 1.99, as the ShippedTable cases show.
const std::vector<Row> kShipped = {{"1.00", "1.04", "1.04", "1.99"}};

TEST(ParseVersion, Table) {
    struct Case {
        std::string text;
        int form2, form3;
    } cases[] = {
        {"1.04", -1, 104},
        {"1.0", 10, -1},
        {"9.99", -1, 999},
        {"0.0", 0, -1},
        {"0.00", -1, 0},
        {"1.045", -1, 104}, // the fifth byte is never looked at
        {"1.04a", -1, 104},
        {"1.0\n", 10, -1}, // a control byte ends form 2
        {"1.0\x1f", 10, -1},
        {"1.0\x80", 10, -1}, // bytes 0x80 to 0xFF count as below 0x20
        {"1.0\xff", 10, -1},
        {"1.0\x83\x41", 10, -1}, // followed by a double-byte character
        {"1.0 ", -1, -1},        // a blank is neither
        {"1.0a", -1, -1},
        {"\\", -1, -1},
        {"", -1, -1},
        {"1", -1, -1},
        {"1.", -1, -1},
        {"10.0", -1, -1},
        {".5", -1, -1},
        {"1,00", -1, -1},
        {"v1.00", -1, -1},
        {"\xb1.00", -1, -1}, // 0xB1 is not a digit, even as an unsigned
                             // 0xB1
        {"1.\xb0\x30", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(ParseVersion(c.text.c_str(), 2), c.form2);
        EXPECT_EQ(ParseVersion(c.text.c_str(), 3), c.form3);
        // Only forms 2 and 3 exist; any other form number gives -1 for every text.
        EXPECT_EQ(ParseVersion(c.text.c_str(), 1), -1);
        EXPECT_EQ(ParseVersion(c.text.c_str(), 4), -1);
        EXPECT_EQ(ParseVersion(c.text.c_str(), 0), -1);

        // -7 is a value that no parse gives, and value is checked only when the text parses in
        // some form.
        int value = -7;
        int form = ParseInstalledVersion(c.text.c_str(), &value);
        if (c.form2 != -1) {
            EXPECT_EQ(form, 2);
            EXPECT_EQ(value, c.form2);
        } else if (c.form3 != -1) {
            EXPECT_EQ(form, 3);
            EXPECT_EQ(value, c.form3);
        } else {
            EXPECT_EQ(form, VERSION_MALFORMED);
        }
    }
}

// No byte after a terminating NUL is read: each text sits in a heap block of exactly its
// own size, so a read past the NUL is caught by the address sanitizer.
TEST(ParseVersion, StopsAtTheNul) {
    struct Case {
        const char *text;
        int form2;
    } cases[] = {{"", -1}, {"1", -1}, {"1.", -1}, {"1.0", 10}, {"x", -1}, {"1x", -1}};
    for (const Case &c : cases) {
        // The vector holds the text and its NUL and nothing more: "1." takes 3 bytes, and form 2
        // must stop at the NUL where a digit would be.
        std::vector<char> exact(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_EQ(ParseVersion(exact.data(), 2), c.form2) << c.text;
        EXPECT_EQ(ParseVersion(exact.data(), 3), -1) << c.text;
    }
}

TEST(RangeTable, ShippedTable) {
    LoadTable(kShipped);
    struct Case {
        const char *installed;
        int fromRow, toRow;
    } cases[] = {
        {"1.00", 0, -1},  {"1.03", 0, -1},  {"1.04", -1, 0}, {"1.98", -1, 0}, {"1.99", -1, -1},
        {"0.99", -1, -1}, {"9.99", -1, -1}, {"1.0", -1, -1}, {"1.9", -1, -1},
    };
    // The shipped row's target 1.04 is readable in form 3, so requiring it (1) or not (0) gives
    // the same row. "1.0" and "1.9" are form 2 and find no form-3 row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.installed);
        int value = 0;
        int form = ParseInstalledVersion(c.installed, &value);
        ASSERT_NE(form, VERSION_MALFORMED);
        EXPECT_EQ(FindFromRangeRow(value, form, 1), c.fromRow);
        EXPECT_EQ(FindFromRangeRow(value, form, 0), c.fromRow);
        EXPECT_EQ(FindToRangeRow(value, form), c.toRow);
    }
}

// Ranges include their low end and exclude their high end: in the form 2 case, 9.9 lies outside
// [0.0, 9.9) and outside the empty [9.9, 9.9).
TEST(RangeTable, RowRules) {
    struct Case {
        const char *what;
        std::vector<Row> rows;
        const char *installed;
        int fromWithTarget, fromWithoutTarget, to;
    } cases[] = {
        // clang-format off
        {"row without a readable target is passed over only when the target is needed",
         {{"1.00", "1.04", "\\", "1.99"}, {"1.00", "1.10", "1.10", "1.99"}}, "1.02", 1, 0, -1},
        {"target of the other form counts as unreadable",
         {{"1.00", "1.04", "1.5", "1.99"}}, "1.02", -1, 0, -1},
        {"overlapping rows: the lowest row wins",
         {{"1.00", "1.04", "1.04", "1.99"}, {"1.02", "1.10", "1.10", "1.99"}}, "1.02", 0, 0, -1},
        {"from-range and to-range of different rows",
         {{"1.00", "1.02", "1.02", "1.50"}, {"1.03", "1.05", "1.05", "1.99"}}, "1.03", 1, 1, 0},
        {"empty from-range", {{"1.02", "1.02", "1.02", "1.99"}}, "1.02", -1, -1, 0},
        {"reversed ranges match nothing", {{"1.05", "1.00", "1.99", "1.02"}}, "1.02", -1, -1, -1},
        {"form 2 row used for a form 2 version", {{"1.0", "1.5", "1.5", "2.0"}}, "1.2", 0, 0, -1},
        {"form 2 row to-range", {{"1.0", "1.5", "1.5", "2.0"}}, "1.7", -1, -1, 0},
        {"form 2 row ignored for a form 3 version",
         {{"1.0", "1.5", "1.5", "2.0"}}, "1.20", -1, -1, -1},
        {"half-open bounds of form 2", {{"0.0", "9.9", "9.9", "9.9"}}, "9.9", -1, -1, -1},
        {"a match in the last row",
         {{"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"\\", "\\", "\\", "\\"}, {"2.00", "3.00", "3.00", "4.00"}}, "2.50", 9, 9, -1},
        {"entries with trailing text keep their value",
         {{"1.00xyz", "1.04 rc", "1.04beta", "1.99!"}}, "1.03", 0, 0, -1},
        {"an unreadable end skips the row",
         {{"x", "1.04", "1.04", "1.99"}, {"1.00", "x", "1.04", "1.99"}}, "1.02", -1, -1, -1},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadTable(c.rows);
        int value = 0;
        int form = ParseInstalledVersion(c.installed, &value);
        ASSERT_NE(form, VERSION_MALFORMED);
        // With 1, a row whose third entry does not parse in the version's form is passed over;
        // with 0 that row still matches, as the first case's 1 versus 0 shows.
        EXPECT_EQ(FindFromRangeRow(value, form, 1), c.fromWithTarget);
        EXPECT_EQ(FindFromRangeRow(value, form, 0), c.fromWithoutTarget);
        EXPECT_EQ(FindToRangeRow(value, form), c.to);
    }
}

} // namespace
