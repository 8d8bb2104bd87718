#include "pack/text.h"

#include "rc/rcscript.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace pack {
namespace {

#ifdef _WIN32
bool ToWide(const std::string &in, unsigned codePage, std::wstring &out) {
    out.clear();
    if (in.empty())
        return true;
    int n =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(n);
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(),
                               out.data(), n) == n;
}
bool FromWide(const std::wstring &in, unsigned codePage, std::string &out) {
    out.clear();
    if (in.empty())
        return true;
    BOOL lossy = FALSE;
    BOOL *plossy = codePage == CP_UTF8 ? nullptr : &lossy;
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, in.data(), (int)in.size(), nullptr, 0, nullptr,
                                plossy);
    if (n <= 0 || lossy)
        return false;
    out.resize(n);
    return WideCharToMultiByte(codePage, flags, in.data(), (int)in.size(), out.data(), n, nullptr,
                               plossy) == n &&
           !lossy;
}
#else
// Whole-string conversion with iconv; false on any invalid or unconvertible input.
bool Convert(const char *to, const char *from, const std::string &in, std::string &out) {
    out.clear();
    if (in.empty())
        return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    std::string src = in;
    std::vector<char> buf(src.size() * 4 + 16);
    char *ip = src.data();
    size_t il = src.size();
    char *op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1 || il != 0)
        return false;
    out.assign(buf.data(), op - buf.data());
    return true;
}
#endif

std::string U16Bytes(const std::u16string &s) {
    std::string b;
    b.reserve(s.size() * 2);
    for (char16_t c : s) {
        b += static_cast<char>(c & 0xFF);
        b += static_cast<char>(c >> 8);
    }
    return b;
}

} // namespace

bool Utf8ToCp932(const std::string &utf8, std::string &cp932) {
    return rc::Utf8ToCp932(utf8, cp932);
}

bool Cp932ToUtf16(const std::string &cp932, std::u16string &utf16) {
    utf16.clear();
#ifdef _WIN32
    std::wstring w;
    if (!ToWide(cp932, 932, w))
        return false;
    utf16.assign(w.begin(), w.end());
    return true;
#else
    std::string bytes;
    if (!Convert("UTF-16LE", "CP932", cp932, bytes))
        return false;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        utf16 +=
            static_cast<char16_t>((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
    return true;
#endif
}

bool Cp932ToUtf8(const std::string &cp932, std::string &utf8) {
#ifdef _WIN32
    std::wstring w;
    return ToWide(cp932, 932, w) && FromWide(w, CP_UTF8, utf8);
#else
    return Convert("UTF-8", "CP932", cp932, utf8);
#endif
}

bool Utf16ToCp932(const std::u16string &utf16, std::string &cp932) {
#ifdef _WIN32
    return FromWide(std::wstring(utf16.begin(), utf16.end()), 932, cp932);
#else
    return Convert("CP932", "UTF-16LE", U16Bytes(utf16), cp932);
#endif
}

std::string Utf16ToUtf8(const std::u16string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned long c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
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
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        length = std::min(length, utf8.size() - i);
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
            out.append(utf8, i, length);
        }
        i += length;
    }
    return out;
}

std::string DisplayName(const std::string &cp932) {
    std::string utf8;
    if (Cp932ToUtf8(cp932, utf8))
        return EscapeControls(utf8);
    std::string out;
    for (unsigned char c : cp932) {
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

} // namespace pack
