// Text forms the publisher's tool shows: UTF-16 string resources as UTF-8, and stored
// names. Conversions between code page 932, UTF-8 and UTF-16 are the host's
// (hostlib/cp932.h).
#pragma once

#include <string>

namespace pack {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string &utf16);

// A name in code page 932 shown as UTF-8, or with \xNN escapes where it is not valid;
// control characters are escaped either way (EscapeControls), so a name can neither break
// a line of output nor send a terminal an escape sequence.
std::string DisplayName(const std::string &cp932);
// UTF-8 text with C0 and C1 controls, DEL and the bidirectional marks written as \xNN or
// \uNNNN.
std::string EscapeControls(const std::string &utf8);
// A JSON string literal of UTF-8 text: quotes and backslashes escaped, C0 controls as \u00NN.
std::string Json(const std::string &s);

} // namespace pack
