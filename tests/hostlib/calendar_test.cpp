// The calendar: leap years, month lengths, and day counts against the C library's.
#include "hostlib/calendar.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The years cover every century rule: 1600, 2000 and 2400 divide by 400 and are leap; 1700, 1900
// and 2100 are centuries that are not; 2003 and 2004 are a plain common and leap year; 16383 is a
// common year at the far end.
TEST(Calendar, LeapYearsAndMonthLengths) {
    const struct {
        int year;
        bool leap;
    } years[] = {{1600, true},  {1601, false}, {1700, false}, {1900, false}, {2000, true},
                 {2003, false}, {2004, true},  {2100, false}, {2400, true},  {16383, false}};
    for (const auto &y : years) {
        EXPECT_EQ(calendar::IsLeapYear(y.year), y.leap) << y.year;
        EXPECT_EQ(calendar::DaysInMonth(y.year, 2), y.leap ? 29 : 28) << y.year;
    }
    const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2003 is a common year, so February is 28 here.
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(calendar::DaysInMonth(2003, month), lengths[month - 1]) << month;
}

// DaysFromCivil must count days from 1970-01-01 as timegm does, so dates before 1970 give negative
// counts; tm_year is years since 1900 and tm_mon is zero-based.
TEST(Calendar, DaysFromCivilCountsAsTheCLibrary) {
    // Every day of 1899 to 2101, and the first of every month from 1601 to 3000.
    auto check = [](int year, int month, int day) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        std::int64_t seconds = static_cast<std::int64_t>(timegm(&fields));
        // This ASSERT returns only from the lambda, so after a failure the loops go on checking
        // later dates.
        ASSERT_EQ(calendar::DaysFromCivil(year, month, day) * 86400, seconds)
            << year << "-" << month << "-" << day;
    };
    for (int year = 1899; year <= 2101; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= calendar::DaysInMonth(year, month); ++day)
                check(year, month, day);
    for (int year = 1601; year <= 3000; ++year)
        for (int month = 1; month <= 12; ++month)
            check(year, month, 1);
    // DaysSince1601 puts 1601-01-01 at 0; 1601 is a common year, so 1602-01-01 is 365.
    EXPECT_EQ(calendar::DaysSince1601(1601, 1, 1), 0);
    EXPECT_EQ(calendar::DaysSince1601(1602, 1, 1), 365);
}

} // namespace
