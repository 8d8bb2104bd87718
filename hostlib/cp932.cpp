/*
 * Converts code page 932 text to and from UTF-8 and UTF-16, either exactly or by replacing what
 * cannot be converted. On Windows every conversion goes through UTF-16 with MultiByteToWideChar
 * and WideCharToMultiByte. Elsewhere each direction has its own iconv converter, kept per thread.
 * The exact forms answer nothing on any failure. The replacing forms try the whole text exactly
 * first, and only if that fails do they convert it piece by piece.
 */
#include "hostlib/cp932.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace cp932 {

namespace {

#ifdef _WIN32

// The first call only measures the UTF-16 length and the second fills the buffer.
// MB_ERR_INVALID_CHARS makes an invalid sequence fail instead of becoming a default character.
// Empty input returns early because its measured length of 0 would otherwise read as failure.
bool ToWide(std::string_view in, unsigned codePage, std::wstring &out) {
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

bool FromWide(std::wstring_view in, unsigned codePage, std::string &out) {
    out.clear();
    if (in.empty())
        return true;
    BOOL lossy = FALSE;
    // For CP_UTF8 the API accepts neither the used-default pointer nor best-fit flags, so both are
    // only set for other code pages.
    BOOL *plossy = codePage == CP_UTF8 ? nullptr : &lossy;
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, in.data(), (int)in.size(), nullptr, 0, nullptr,
                                plossy);
    // The lossy flag is also checked after measuring, so a character with no exact form fails
    // before any output is allocated.
    if (n <= 0 || lossy)
        return false;
    out.resize(n);
    return WideCharToMultiByte(codePage, flags, in.data(), (int)in.size(), out.data(), n, nullptr,
                               plossy) == n &&
           !lossy;
}

// Both halves must succeed, so a failure on either side of the UTF-16 step answers nothing.
std::optional<std::string> Convert(std::string_view in, unsigned from, unsigned to) {
    std::wstring wide;
    std::string out;
    if (!ToWide(in, from, wide) || !FromWide(wide, to, out))
        return std::nullopt;
    return out;
}

std::optional<std::string> ToUtf8Exact(std::string_view in) {
    return Convert(in, 932, CP_UTF8);
}

std::optional<std::string> FromUtf8Exact(std::string_view in) {
    return Convert(in, CP_UTF8, 932);
}

#else

// A converter for one direction, opened on first use in each thread and kept: opening one
// is costly, and the Linux stand-in of the platform converts a path at every file call.
class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != Failed())
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // The whole input converted; nothing when a byte sequence is invalid or cut short, or a
    // character has no exact form in the target (iconv counts such substitutions).
    std::optional<std::string> Run(std::string_view in) {
        if (cd_ == Failed())
            return std::nullopt;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        // The buffer holds four bytes per input byte plus 16; for example, 10 input bytes get 56.
        // Output that does not fit makes iconv answer -1, which answers nothing.
        std::string out(in.size() * 4 + 16, '\0');
        char *src = const_cast<char *>(in.data());
        std::size_t srcLeft = in.size();
        char *dst = out.data();
        std::size_t dstLeft = out.size();
        std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
        // A positive rc counts characters iconv replaced with an approximation, so any of them
        // makes the result inexact.
        if (rc == static_cast<std::size_t>(-1) || srcLeft != 0 || rc > 0)
            return std::nullopt;
        // The result is trimmed to the bytes actually written.
        out.resize(out.size() - dstLeft);
        return out;
    }

  private:
    static iconv_t Failed() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

std::optional<std::string> ToUtf8Exact(std::string_view in) {
    // Each thread gets its own descriptor, because an iconv descriptor carries shift state that
    // calls from two threads would disturb.
    thread_local Converter converter("UTF-8", "CP932");
    return converter.Run(in);
}

std::optional<std::string> FromUtf8Exact(std::string_view in) {
    thread_local Converter converter("CP932", "UTF-8");
    return converter.Run(in);
}

std::optional<std::string> ToUtf16Bytes(std::string_view in) {
    thread_local Converter converter("UTF-16LE", "CP932");
    return converter.Run(in);
}

std::optional<std::string> FromUtf16Bytes(std::string_view in) {
    thread_local Converter converter("CP932", "UTF-16LE");
    return converter.Run(in);
}

#endif

} // namespace

std::optional<std::string> ToUtf8(std::string_view text) {
    return ToUtf8Exact(text);
}

std::optional<std::string> FromUtf8(std::string_view text) {
    return FromUtf8Exact(text);
}

std::optional<std::u16string> ToUtf16(std::string_view text) {
#ifdef _WIN32
    std::wstring wide;
    if (!ToWide(text, 932, wide))
        return std::nullopt;
    return std::u16string(wide.begin(), wide.end());
#else
    auto bytes = ToUtf16Bytes(text);
    if (!bytes)
        return std::nullopt;
    std::u16string out;
    out.reserve(bytes->size() / 2);
    // iconv delivers UTF-16LE bytes, so each code unit is built low byte first; for example, bytes
    // 0x42 0x30 give U+3042.
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                     static_cast<unsigned char>((*bytes)[i + 1]) << 8);
    return out;
#endif
}

std::optional<std::string> FromUtf16(std::u16string_view text) {
#ifdef _WIN32
    std::string out;
    if (!FromWide(std::wstring(text.begin(), text.end()), 932, out))
        return std::nullopt;
    return out;
#else
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // Each code unit is split low byte then high byte, matching the UTF-16LE input the converter
    // expects.
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return FromUtf16Bytes(bytes);
#endif
}

std::string ToUtf8Replacing(std::string_view text) {
    if (auto exact = ToUtf8(text))
        return *exact;
    // Character by character.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A lead byte is tried together with the byte after it; a lead byte at the very end is
        // tried alone.
        std::size_t length =
            IsLeadByte(static_cast<std::uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
        auto part = ToUtf8(text.substr(i, length));
        // When the pair fails, only the lead byte is retried alone, so the byte after it is read
        // again as the next character and is not lost.
        if (!part && length == 2) {
            length = 1;
            part = ToUtf8(text.substr(i, 1));
        }
        out += part ? *part : std::string("\xEF\xBF\xBD");
        i += length;
    }
    return out;
}

std::string FromUtf8Replacing(std::string_view text) {
    if (auto exact = FromUtf8(text))
        return *exact;
    // Character by character, each as long as its first byte says.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The piece length follows the UTF-8 first byte; for example, 0xE3 starts a 3-byte piece.
        // A continuation byte 0x80–0xBF counts as one byte, and a piece cut short by the end of
        // the text shrinks to one byte.
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + length > text.size())
            length = 1;
        auto part = FromUtf8(text.substr(i, length));
        out += part ? *part : std::string("?");
        i += length;
    }
    return out;
}

} // namespace cp932
