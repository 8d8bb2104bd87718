// Packed timestamps: the bit layout, calendar checks and local time from a Unix time.
#include "writer/timestamp.h"

#include <gtest/gtest.h>

using rivar::writer::PackedBytes;
using rivar::writer::PackedTime;
namespace w = rivar::writer;

TEST(PackedTimeTest, KnownBytes) {
    // The bytes of a shipped record: 10 July 2003, 19:51:00.
    PackedBytes bytes{0xC0, 0x3C, 0xD5, 0x4D, 0x1F};
    PackedTime t = w::UnpackTime(bytes);
    EXPECT_EQ(t, (PackedTime{2003, 7, 10, 19, 51, 0}));
    EXPECT_EQ(w::PackTime(t), bytes);
    EXPECT_EQ(w::FormatTime(t), "2003-07-10 19:51:00");
}

TEST(PackedTimeTest, RoundTripOverTheFieldRanges) {
    // Each field at its limits, including years that need the fifth byte.
    for (PackedTime t : {PackedTime{1601, 1, 1, 0, 0, 0}, PackedTime{1999, 12, 31, 23, 59, 59},
                         PackedTime{2000, 2, 29, 12, 30, 45}, PackedTime{16383, 12, 31, 23, 59, 59},
                         PackedTime{2038, 1, 19, 3, 14, 8}}) {
        SCOPED_TRACE(w::FormatTime(t));
        EXPECT_TRUE(w::IsValidTime(t));
        EXPECT_EQ(w::UnpackTime(w::PackTime(t)), t);
    }
    // Year 2003 = 31 * 64 + 19: the low six bits sit at the top of the 32-bit word.
    PackedBytes b = w::PackTime({2003, 1, 1, 0, 0, 0});
    EXPECT_EQ(b[4], 31);
    EXPECT_EQ(b[3] >> 2, 19);
}

TEST(PackedTimeTest, CalendarChecks) {
    struct Case {
        PackedTime t;
        bool valid;
    } cases[] = {
        {{2004, 2, 29, 0, 0, 0}, true},      {{2003, 2, 29, 0, 0, 0}, false},
        {{1600, 12, 31, 23, 59, 59}, false}, // before 1601
        {{2100, 2, 29, 0, 0, 0}, false},     {{2000, 2, 29, 0, 0, 0}, true},
        {{2003, 4, 31, 0, 0, 0}, false},     {{2003, 0, 10, 0, 0, 0}, false},
        {{2003, 13, 10, 0, 0, 0}, false},    {{2003, 7, 0, 0, 0, 0}, false},
        {{2003, 7, 10, 24, 0, 0}, false},    {{2003, 7, 10, 23, 60, 0}, false},
        {{2003, 7, 10, 23, 59, 60}, false},  {{16384, 1, 1, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(w::FormatTime(c.t));
        EXPECT_EQ(w::IsValidTime(c.t), c.valid);
        EXPECT_EQ(w::CheckTime(c.t).has_value(), !c.valid);
    }
    // Five bytes can hold values no calendar has: they unpack, but are not valid.
    PackedTime zero = w::UnpackTime(PackedBytes{0, 0, 0, 0, 0});
    EXPECT_FALSE(w::IsValidTime(zero));
}

TEST(PackedTimeTest, ParseAndFormat) {
    EXPECT_EQ(w::ParseTime("2003-07-10 19:51:00"), (PackedTime{2003, 7, 10, 19, 51, 0}));
    EXPECT_EQ(w::ParseTime("2003-07-10T19:51:00"), (PackedTime{2003, 7, 10, 19, 51, 0}));
    for (const char *bad :
         {"", "2003-07-10", "2003-02-30 00:00:00", "2003-07-10 19:51:00x", "2003/07/10 19:51:00"})
        EXPECT_FALSE(w::ParseTime(bad).has_value()) << bad;
}

TEST(PackedTimeTest, LocalTimeInAZone) {
    // 2003-07-10 10:51:00 UTC.
    const std::int64_t when = 1057834260;
    EXPECT_EQ(w::LocalTimeFromUnix(when, "Asia/Tokyo"), (PackedTime{2003, 7, 10, 19, 51, 0}));
    EXPECT_EQ(w::LocalTimeFromUnix(when, "UTC"), (PackedTime{2003, 7, 10, 10, 51, 0}));
    EXPECT_EQ(w::LocalTimeFromUnix(when, "JST-9"), (PackedTime{2003, 7, 10, 19, 51, 0}));
    // Summer time where the zone has it.
    EXPECT_EQ(w::LocalTimeFromUnix(when, "Europe/Berlin"), (PackedTime{2003, 7, 10, 12, 51, 0}));
    EXPECT_FALSE(w::LocalTimeFromUnix(when, "Nowhere/Atlantis").has_value());
    EXPECT_FALSE(w::IsKnownTimeZone("../etc/passwd"));
    // The machine's own zone answers something valid and leaves TZ as it was.
    const char *before = std::getenv("TZ");
    std::string saved = before ? before : "<unset>";
    EXPECT_TRUE(w::LocalTimeFromUnix(when).has_value());
    const char *after = std::getenv("TZ");
    EXPECT_EQ(after ? after : "<unset>", saved);
}
