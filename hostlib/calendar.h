// The proleptic Gregorian calendar, as Windows counts it: leap years, month lengths, and
// days between dates.
#pragma once

#include <cstdint>

namespace calendar {

constexpr bool IsLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in `month` (1..12) of `year`.
constexpr int DaysInMonth(std::int64_t year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date (negative before it). Years are counted in eras of 400
// years (146097 days), each starting on 1 March so that the leap day ends its year.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Days from 1601-01-01, where FILETIME values count from, to the date.
constexpr std::int64_t DaysSince1601(std::int64_t year, unsigned month, unsigned day) {
    return DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysSince1601(1970, 1, 1) == 134774);

} // namespace calendar
