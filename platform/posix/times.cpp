// Calendar and time-zone conversions of FILETIME values (100 ns units since 1601-01-01 UTC)
// and the lead-byte test of code page 932.
#include "hostlib/calendar.h"
#include "platform/posix/internal.h"
#include "platform/posix/standin.h"

#include <ctime>

using namespace posix::detail;

namespace {

// One second in FILETIME units of 100 ns; a millisecond is 10000 of these units, the factor used
// in SystemTimeToFileTime.
constexpr std::int64_t kUnitsPerSecond = 10000000;

// Rebuilds the 64-bit count as high << 32 | low; for example, high 1 and low 2 give 4294967298.
std::uint64_t Join(const FILETIME &ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME Split(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// The offset of local time from UTC in force now, in seconds (east positive).
std::int64_t CurrentOffset() {
    // tzset runs on every call, so a change of TZ is picked up. The offset is the one in force
    // now, not at the time being converted, so a time across a daylight-saving change is shifted
    // by today's offset.
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    // If localtime_r fails, the offset is zero and both conversions return the time unchanged.
    if (!localtime_r(&now, &local))
        return 0;
    return local.tm_gmtoff;
}

// Shift a FILETIME by `seconds`; fails when the result leaves the valid range.
bool Shift(const FILETIME *in, std::int64_t seconds, LPFILETIME out) {
    if (!in || !out)
        return false;
    std::uint64_t value = Join(*in);
    // Counts above INT64_MAX are refused, so the signed addition below starts from a non-negative
    // value.
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    std::int64_t shifted = static_cast<std::int64_t>(value) + seconds * kUnitsPerSecond;
    // A result before 1601 is refused; for example, a zero FILETIME shifted by -3600 s gives
    // -36000000000 and fails.
    if (shifted < 0)
        return false;
    *out = Split(static_cast<std::uint64_t>(shifted));
    return true;
}

} // namespace

namespace posix::standin {

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, LPFILETIME fileTime) {
    if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
        st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > calendar::DaysInMonth(st->wYear, st->wMonth) || st->wHour >= 24 ||
        st->wMinute >= 60 || st->wSecond >= 60 || st->wMilliseconds >= 1000)
        return FALSE;
    std::int64_t days = calendar::DaysSince1601(st->wYear, st->wMonth, st->wDay);
    // For example, a day count of 1 at 12:00:00.500 gives 129600 seconds and 1296005000000 units.
    std::int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    std::int64_t units = seconds * kUnitsPerSecond + st->wMilliseconds * 10000;
    *fileTime = Split(static_cast<std::uint64_t>(units));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME *localFileTime, LPFILETIME fileTime) {
    // Local to UTC subtracts the offset, so with an offset of +3600 one hour is taken off.
    return Shift(localFileTime, -CurrentOffset(), fileTime);
}

BOOL FileTimeToLocalFileTime(const FILETIME *fileTime, LPFILETIME localFileTime) {
    return Shift(fileTime, CurrentOffset(), localFileTime);
}

LONG CompareFileTime(const FILETIME *fileTime1, const FILETIME *fileTime2) {
    // A null argument compares as equal.
    if (!fileTime1 || !fileTime2)
        return 0;
    std::uint64_t a = Join(*fileTime1), b = Join(*fileTime2);
    return a < b ? -1 : a > b ? 1 : 0;
}

BOOL IsDBCSLeadByte(BYTE testChar) {
    return cp932::IsLeadByte(testChar);
}

} // namespace posix::standin
