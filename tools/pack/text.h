// Text conversions between the publisher's UTF-8 and the forms the program meets:
// code page 932 bytes (names, LoadStringA results) and UTF-16 (string resources).
#pragma once

#include <string>

namespace pack {

// UTF-8 to code page 932; false for text with no such form.
bool Utf8ToCp932(const std::string &utf8, std::string &cp932);
// Code page 932 to UTF-16 (little-endian code units); false for invalid byte sequences.
bool Cp932ToUtf16(const std::string &cp932, std::u16string &utf16);
// Code page 932 to UTF-8; false for invalid byte sequences.
bool Cp932ToUtf8(const std::string &cp932, std::string &utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string &utf16);
// UTF-16 to code page 932, as LoadStringA hands a string resource to the program;
// false when a character has no such form.
bool Utf16ToCp932(const std::u16string &utf16, std::string &cp932);

// A name in code page 932 shown as UTF-8, or with \xNN escapes where it is not valid;
// control characters are escaped either way (EscapeControls), so a name can neither break
// a line of output nor send a terminal an escape sequence.
std::string DisplayName(const std::string &cp932);
// UTF-8 text with C0 and C1 controls, DEL and the bidirectional marks written as \xNN or
// \uNNNN.
std::string EscapeControls(const std::string &utf8);

} // namespace pack
