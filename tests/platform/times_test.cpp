// Calendar conversion, local time with the offset in force now, comparison, lead bytes.
#include "support/world.h"

#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace {

// Joins the two 32-bit halves into one count: the high half is shifted up 32 bits and the low half
// ORed in.
std::uint64_t Value(const FILETIME &ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Inverse of Value: the low 32 bits become dwLowDateTime and the rest become dwHighDateTime.
FILETIME Make(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Builds a SYSTEMTIME with every other field, wDayOfWeek included, left at zero. The fields are
// WORDs, so each argument is narrowed.
SYSTEMTIME Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

// Units since 1601 of a UTC calendar time, computed with the C library.
std::uint64_t Expected(int y, int mo, int d, int h, int mi, int s, int ms) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads t as UTC, so no zone is involved. Adding 11644473600 seconds moves the count's
    // start from 1970 to 1601; times 10^7 units per second, that gives the 116444736000000000 of
    // the 1970 case. Each millisecond adds 10000 units.
    std::int64_t seconds = static_cast<std::int64_t>(timegm(&t)) + 11644473600LL;
    return static_cast<std::uint64_t>(seconds) * 10000000ull +
           static_cast<std::uint64_t>(ms) * 10000ull;
}

TEST(TimesTest, SystemTimeToFileTimeCountsFrom1601) {
    FILETIME ft;
    SYSTEMTIME st = Date(1601, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(Value(ft), 0u);
    st = Date(1970, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(Value(ft), 116444736000000000ull);
    const int cases[][7] = {{2000, 2, 29, 12, 34, 56, 789},
                            {2024, 12, 31, 23, 59, 59, 999},
                            {1999, 3, 1, 0, 0, 0, 0},
                            {2107, 12, 31, 23, 59, 58, 0}};
    for (const auto &c : cases) {
        st = Date(c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
        st.wDayOfWeek = 6; // not looked at
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft)) << c[0] << "-" << c[1] << "-" << c[2];
        EXPECT_EQ(Value(ft), Expected(c[0], c[1], c[2], c[3], c[4], c[5], c[6]));
    }
    // The last moment the conversion accepts. One day later, in 30828, is refused by the next
    // test.
    st = Date(30827, 12, 31, 23, 59, 59, 999);
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
}

TEST(TimesTest, SystemTimeToFileTimeRefusesInvalidDates) {
    // Covers the month bounds, each month's day count, the leap rules for 2001, 1900 and 2020, the
    // years just outside 1601..30827, and each time field one past its maximum.
    const SYSTEMTIME invalid[] = {Date(2020, 0, 1),           Date(2020, 13, 1),
                                  Date(2020, 1, 0),           Date(2020, 1, 32),
                                  Date(2020, 4, 31),          Date(2001, 2, 29),
                                  Date(1900, 2, 29),          Date(2020, 2, 30),
                                  Date(1600, 12, 31),         Date(30828, 1, 1),
                                  Date(2020, 1, 1, 24),       Date(2020, 1, 1, 0, 60),
                                  Date(2020, 1, 1, 0, 0, 60), Date(2020, 1, 1, 0, 0, 0, 1000)};
    for (const SYSTEMTIME &st : invalid) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft))
            << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":"
            << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    }
}

// Saves TZ before each test and puts it back afterwards, calling tzset so the C library rereads
// the zone. Zone changes TZ for the current test only.
class LocalTimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        if (tz)
            savedTz = tz;
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Seconds east of UTC in force at this moment in the current zone, taken from tm_gmtoff.
    static std::int64_t OffsetNow() {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        return local.tm_gmtoff;
    }
    bool hadTz = false;
    std::string savedTz;
};

TEST_F(LocalTimeTest, ConversionsApplyTheZone) {
    Zone("Asia/Tokyo");
    // Tokyo is 9 hours east of UTC: 9 × 3600 seconds × 10^7 units per second gives 324000000000
    // units.
    const std::uint64_t nineHours = 9ull * 3600 * 10000000;
    SYSTEMTIME st = Date(2023, 1, 15, 10, 0, 0);
    FILETIME local, utc, back;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(Value(utc), Value(local) - nineHours);
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
    EXPECT_EQ(Value(back), Value(local));

    Zone("UTC");
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
    EXPECT_EQ(Value(back), Value(utc));
}

TEST_F(LocalTimeTest, TheOffsetInForceNowIsUsedForEveryDate) {
    // Whatever season it is now, winter and summer timestamps shift by the same amount.
    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        Zone(zone);
        // The current offset in 100-nanosecond units, taken once and used for both months.
        const std::int64_t offset = OffsetNow() * 10000000;
        for (int month : {1, 7}) {
            SYSTEMTIME st = Date(2022, month, 10, 12, 0, 0);
            FILETIME local, utc, back;
            ASSERT_TRUE(SystemTimeToFileTime(&st, &local));
            ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
            // January and July must both differ from UTC by this same amount, even though daylight
            // saving time applies in one of them in these zones.
            EXPECT_EQ(static_cast<std::int64_t>(Value(local) - Value(utc)), offset)
                << zone << " month " << month;
            ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
            EXPECT_EQ(Value(back), Value(local));
        }
    }
}

TEST(TimesTest, CompareFileTimeOrdersAsUnsigned64Bit) {
    const struct {
        std::uint64_t a, b;
        LONG expected;
    } cases[] = {{5, 5, 0},
                 {4, 5, -1},
                 {6, 5, 1},
                 {0x80000000ull, 1, 1},              // low part compared unsigned
                 {0x100000000ull, 0xFFFFFFFFull, 1}, // high part first
                 {0x1FFFFFFFFull, 0x200000000ull, -1}};
    for (const auto &c : cases) {
        // Make splits each case into its two 32-bit halves. In the 0x80000000 case, the low half
        // would order wrongly against 1 if it were compared as signed.
        FILETIME a = Make(c.a), b = Make(c.b);
        EXPECT_EQ(CompareFileTime(&a, &b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(TimesTest, LeadBytesOfCodePage932) {
    for (int byte = 0; byte < 256; ++byte) {
        // The lead bytes of code page 932 lie in 0x81..0x9F and 0xE0..0xFC. Every byte value from
        // 0 to 255 is checked against these two ranges.
        bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(byte)) != 0, lead) << byte;
    }
}

} // namespace
