// Code page 932, the ANSI code page of a Japanese Windows system: which bytes begin and
// end its double-byte characters, and conversions between its bytes, UTF-8 and UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cp932 {

// First bytes of the double-byte characters.
constexpr bool IsLeadByte(std::uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Second bytes of the double-byte characters. They include 0x5C (the backslash) and 0x7C
// (the bar), which are no separator and no bar there; below 0x40 lie none of them.
constexpr bool IsTrailByte(std::uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Exact conversions: nothing when the input is not valid in its encoding or a character has
// no form in the other one. Safe to call from several threads.
std::optional<std::string> ToUtf8(std::string_view cp932);
std::optional<std::string> FromUtf8(std::string_view utf8);
// UTF-16 as LoadStringA and MultiByteToWideChar see it (code units, not bytes).
std::optional<std::u16string> ToUtf16(std::string_view cp932);
std::optional<std::string> FromUtf16(std::u16string_view utf16);

// Conversions that always give a text: a byte that is no character becomes U+FFFD; a
// character with no code page 932 form becomes '?', as Windows writes it.
std::string ToUtf8Replacing(std::string_view cp932);
std::string FromUtf8Replacing(std::string_view utf8);

} // namespace cp932
