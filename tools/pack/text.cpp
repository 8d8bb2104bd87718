/*
 * Turns text into forms shown to a user: UTF-16 as UTF-8, UTF-8 with control characters and
 * direction marks escaped, stored code page 932 names through the host converter with a
 * byte-escape fallback, and JSON string literals. DisplayName passes converted names through
 * EscapeControls; the other functions stand alone, and none keeps state.
 */
#include "pack/text.h"

#include "hostlib/cp932.h"

#include <algorithm>
#include <cstdio>

namespace pack {

std::string Utf16ToUtf8(const std::u16string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned long c = s[i];
        // A high surrogate followed by a low one becomes one code point, and the low unit is
        // consumed: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Encoded in one to four bytes by range; a combined pair is at most 0x10FFFF, so a
        // four-byte lead stays within 0xF0..0xF4.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string EscapeControls(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        // The lead byte alone decides the length, so a stray continuation byte counts as one byte;
        // the length is clipped where the text ends early.
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        length = std::min(length, utf8.size() - i);
        // The lead keeps only its payload bits: for length 3 the mask is 0x7F >> 3 = 0x0F, for
        // length 2 it is 0x1F.
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        char hex[16];
        if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(cp));
            out += hex;
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
                   (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
            // C1 controls and the marks that reorder text on a terminal.
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(cp));
            out += hex;
        } else {
            // Sequences not escaped are copied as their original bytes, not re-encoded from cp.
            out.append(utf8, i, length);
        }
        i += length;
    }
    return out;
}

std::string DisplayName(const std::string &name) {
    // A name that does not convert keeps printable ASCII and escapes every other byte, so bytes 41
    // FF would show as A\xFF.
    if (auto utf8 = cp932::ToUtf8(name))
        return EscapeControls(*utf8);
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Json(const std::string &s) {
    std::string out = "\"";
    // Bytes of 0x80 and above pass through, so multibyte UTF-8 stays as it is; DEL is not escaped
    // here.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace pack
