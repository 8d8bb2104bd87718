/*
 * Converts between the 40-bit packed record time and its fields, validates them, derives local
 * times from Unix times in a chosen zone, and reads and writes the text form. PackTime and
 * UnpackTime never check values. LocalTimeFromUnix and ParseTime pass their results through
 * CheckTime before returning them. Zone lookups set the process-wide TZ variable under a mutex and
 * restore it afterwards.
 */
#include "writer/timestamp.h"

#include "archive/format.h"
#include "hostlib/calendar.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace rivar::writer {

namespace {

// localtime_r reads TZ from the environment; changing it is process-wide.
std::mutex timeZoneMutex;

} // namespace

std::optional<std::string> CheckTime(const PackedTime &t) {
    if (t.year < 1601 || t.year > 16383)
        return "year " + std::to_string(t.year) + " is outside 1601..16383";
    if (t.month < 1 || t.month > 12)
        return "month " + std::to_string(t.month) + " is outside 1..12";
    // A day of 0 or one past the month's last day is refused, e.g. 31 in April.
    if (t.day < 1 || t.day > calendar::DaysInMonth(t.year, t.month))
        return "day " + std::to_string(t.day) + " does not exist in " + std::to_string(t.year) +
               "-" + std::to_string(t.month);
    if (t.hour < 0 || t.hour > 23)
        return "hour " + std::to_string(t.hour) + " is outside 0..23";
    if (t.minute < 0 || t.minute > 59)
        return "minute " + std::to_string(t.minute) + " is outside 0..59";
    if (t.second < 0 || t.second > 59)
        return "second " + std::to_string(t.second) + " is outside 0..59";
    return std::nullopt;
}

bool IsValidTime(const PackedTime &time) {
    return !CheckTime(time);
}

PackedBytes PackTime(const PackedTime &t) {
    using namespace rivar_format;
    // The low six bits of the year go into the word at TIME_YEAR_SHIFT and the rest into the fifth
    // byte; 2024 is 31 * 64 + 40, giving 40 in the word and 31 in byte 4.
    std::uint32_t w = (std::uint32_t(t.second) & TIME_SECOND_MASK) << TIME_SECOND_SHIFT |
                      (std::uint32_t(t.minute) & TIME_MINUTE_MASK) << TIME_MINUTE_SHIFT |
                      (std::uint32_t(t.hour) & TIME_HOUR_MASK) << TIME_HOUR_SHIFT |
                      (std::uint32_t(t.day) & TIME_DAY_MASK) << TIME_DAY_SHIFT |
                      (std::uint32_t(t.month) & TIME_MONTH_MASK) << TIME_MONTH_SHIFT |
                      (std::uint32_t(t.year) & 63) << TIME_YEAR_SHIFT;
    // The word is stored least significant byte first.
    return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24),
            std::uint8_t((std::uint32_t(t.year) >> 6) & 0xFF)};
}

PackedTime UnpackTime(const std::uint8_t *b) {
    using namespace rivar_format;
    std::uint32_t w = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                      std::uint32_t(b[3]) << 24;
    PackedTime t;
    t.second = int((w >> TIME_SECOND_SHIFT) & TIME_SECOND_MASK);
    t.minute = int((w >> TIME_MINUTE_SHIFT) & TIME_MINUTE_MASK);
    t.hour = int((w >> TIME_HOUR_SHIFT) & TIME_HOUR_MASK);
    t.day = int((w >> TIME_DAY_SHIFT) & TIME_DAY_MASK);
    t.month = int((w >> TIME_MONTH_SHIFT) & TIME_MONTH_MASK);
    // Rebuilds the year from the fifth byte and the word; the 2024 example gives 31 * 64 + 40
    // back.
    t.year = int(b[4]) * 64 + int(w >> TIME_YEAR_SHIFT);
    return t;
}

bool IsKnownTimeZone(const std::string &tz) {
    if (tz.empty())
        return true;
    // A leading ':' is dropped before the name is checked.
    std::string name = tz[0] == ':' ? tz.substr(1) : tz;
    // Names with ".." are refused before any path is built from them.
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    // A POSIX rule such as "JST-9" carries its offset in digits.
    if (name.find_first_of("0123456789") != std::string::npos && name[0] != '/' &&
        name.find('/') == std::string::npos)
        return true;
    std::error_code ec;
    if (name[0] == '/')
        return std::filesystem::is_regular_file(name, ec);
    const char *dir = std::getenv("TZDIR");
    // TZDIR is used only when set and non-empty.
    std::filesystem::path base = dir && *dir ? dir : "/usr/share/zoneinfo";
    return std::filesystem::is_regular_file(base / name, ec);
}

namespace {

// The broken-down local time of a Unix time in a zone (empty: the machine's own).
bool LocalFields(std::int64_t unixSeconds, const std::string &tz, std::tm &fields) {
    std::time_t when = static_cast<std::time_t>(unixSeconds);
    fields = std::tm{};
    // The lock covers setting TZ, tzset, localtime_r and the restore, so two calls with different
    // zones cannot interleave.
    std::lock_guard<std::mutex> lock(timeZoneMutex);
    if (tz.empty()) {
        tzset();
        return localtime_r(&when, &fields) != nullptr;
    }
    // The old value is copied before setenv, which may replace the string getenv returned.
    const char *old = std::getenv("TZ");
    std::optional<std::string> saved;
    if (old)
        saved = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
    bool ok = localtime_r(&when, &fields) != nullptr;
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    // Calling tzset again after the restore makes later local-time calls use the machine's zone,
    // not the one asked for.
    tzset();
    return ok;
}

} // namespace

std::optional<PackedTime> LocalTimeFromUnix(std::int64_t unixSeconds, const std::string &tz) {
    if (!IsKnownTimeZone(tz))
        return std::nullopt;
    std::tm fields;
    if (!LocalFields(unixSeconds, tz, fields))
        return std::nullopt;
    PackedTime t{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                 fields.tm_hour,        fields.tm_min,     fields.tm_sec};
    // A leap second is clamped so the result still passes the 0..59 check.
    if (t.second == 60) // a leap second in a "right/" zone
        t.second = 59;
    // Unix times that land before 1601 or after 16383 give nothing here, though UtcOffsetAt still
    // answers for them.
    if (!IsValidTime(t))
        return std::nullopt;
    return t;
}

std::optional<std::int64_t> UtcOffsetAt(std::int64_t unixSeconds, const std::string &tz) {
    if (!IsKnownTimeZone(tz))
        return std::nullopt;
    std::tm fields;
    if (!LocalFields(unixSeconds, tz, fields))
        return std::nullopt;
    // "JST-9" gives 32400, nine hours ahead of UTC.
    return std::int64_t(fields.tm_gmtoff);
}

std::string FormatTime(const PackedTime &t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::optional<PackedTime> ParseTime(const std::string &text) {
    PackedTime t;
    char sep = 0;
    int used = 0;
    // The widths are maxima, so "2024-1-5 1:2:3" parses too; %n is not counted in sscanf's result,
    // which makes seven the full match.
    if (std::sscanf(text.c_str(), "%5d-%2d-%2d%c%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &sep,
                    &t.hour, &t.minute, &t.second, &used) != 7)
        return std::nullopt;
    // Comparing the consumed count with the length refuses trailing text: "2024-01-05T10:00:00Z"
    // stops at 19 of 20 characters.
    if ((sep != ' ' && sep != 'T') || std::size_t(used) != text.size() || !IsValidTime(t))
        return std::nullopt;
    return t;
}

} // namespace rivar::writer
