// Packed archive timestamps: a local date and time in 40 bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace rivar::writer {

// A local wall-clock date and time, as stored in a record header.
struct PackedTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    bool operator==(const PackedTime &) const = default;
};

using PackedBytes = std::array<std::uint8_t, 5>;

// True for a real calendar date and time that the program can convert to a file time:
// year 1601..16383 (14 bits), month 1..12, day within the month (leap years counted),
// hour 0..23, minute 0..59, second 0..59.
bool IsValidTime(const PackedTime &time);
// Reason why a time is not valid, or nothing.
std::optional<std::string> CheckTime(const PackedTime &time);

// Packs the fields without checking them; each field is masked to its bit width.
PackedBytes PackTime(const PackedTime &time);
// Unpacks five bytes (any value; the result may be an invalid date).
PackedTime UnpackTime(const std::uint8_t *bytes);
inline PackedTime UnpackTime(const PackedBytes &bytes) {
    return UnpackTime(bytes.data());
}

// Local time of a Unix time (seconds since 1970 UTC) in a time zone: a zone name such as
// "Asia/Tokyo", a POSIX rule such as "JST-9", or empty for the machine's own zone.
// Nothing when the zone is unknown or the result is not a valid packed time.
std::optional<PackedTime> LocalTimeFromUnix(std::int64_t unixSeconds,
                                            const std::string &timeZone = "");
// Seconds by which local time in a zone is ahead of UTC at a Unix time; unlike the local
// time itself, also at times outside the years a packed time holds. Nothing when the zone
// is unknown.
std::optional<std::int64_t> UtcOffsetAt(std::int64_t unixSeconds, const std::string &timeZone = "");
// True when `timeZone` names a zone this machine knows (empty: the machine's own).
bool IsKnownTimeZone(const std::string &timeZone);

// "YYYY-MM-DD hh:mm:ss".
std::string FormatTime(const PackedTime &time);
// Parses "YYYY-MM-DD hh:mm:ss" (or 'T' between the parts); nothing when malformed or invalid.
std::optional<PackedTime> ParseTime(const std::string &text);

} // namespace rivar::writer
