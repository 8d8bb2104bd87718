// The registry file's text: parsing REGEDIT4 into keys and values, and writing it back.
#include "platform/posix/regfile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/internal.h"

namespace posix::regfile {

using namespace detail;

namespace {

// Registry type numbers, as they appear in hex(N) and dword lines.
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;
// Seen before the first section, this line marks a Unicode export, whose hex string data is then
// read as UTF-16LE.
constexpr const char *kUnicodeHeader = "Windows Registry Editor Version 5.00";

// Encodes one code point in one to four bytes; for U+00E9, 0xE9 >> 6 = 3 gives 0xC3 and 0xE9 &
// 0x3F = 0x29 gives 0xA9.
void AppendUtf8(std::string &out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16LE code units to UTF-8; nothing for an odd number of bytes or a lone surrogate.
std::optional<std::string> Utf16LeToUtf8(const std::string &bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = static_cast<unsigned char>(bytes[i]) |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                 << 8;
        // A low surrogate with no high one before it is refused.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        // A high surrogate needs a low one right after it; D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            std::uint32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3]))
                                    << 8;
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low unit; the loop's own step then moves past the pair.
            i += 2;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

bool IsRoot(const std::string &path) {
    return path.find('\\') == std::string::npos;
}

// Only backslash and double quote are escaped, the two escapes that ReadQuoted turns back.
std::string Escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> ReadQuoted(const std::string &text, std::size_t &pos) {
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"'))
            c = text[++pos];
        out += c;
    }
    // With no closing quote the answer is nothing, and pos is left at the end of the text.
    return std::nullopt;
}

// Each byte is one or two hex digits ended by a comma or by the end; blanks and backslashes are
// skipped. "0a, ff" gives 0x0A 0xFF, "abc" (three digits) and "," (no digits) fail, and empty text
// gives no bytes.
std::optional<std::string> ReadHexBytes(const std::string &text) {
    std::string out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
            if (digits.size() > 2)
                return std::nullopt;
        } else if (c == ',') {
            if (digits.empty())
                return std::nullopt;
            out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
            digits.clear();
        } else if (c != ' ' && c != '\t' && c != '\\') {
            return std::nullopt;
        }
    }
    if (!digits.empty())
        out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
    return out;
}

// The registry editor's Unicode export keeps string data in hex form as UTF-16LE; the
// program sees it in code page 932, as through the ANSI calls.
void NarrowUnicodeStrings(Value &value) {
    // Other types keep their hex bytes as they are.
    if (value.type != REG_SZ && value.type != kRegExpandSz && value.type != kRegMultiSz)
        return;
    std::string units = value.data;
    // An odd count gets a NUL appended so that the last byte still pairs into a unit.
    if (units.size() % 2 == 1)
        units += '\0';
    // Data that is not valid UTF-16LE stays as the raw bytes.
    if (auto utf8 = Utf16LeToUtf8(units))
        value.data = cp932::FromUtf8Replacing(*utf8);
}

// One value line. `unicodeStrings`: string data in hex form is UTF-16LE, as in the
// registry editor's Unicode export.
std::optional<Value> ParseValue(const std::string &line, bool unicodeStrings) {
    // Parse calls this only for a line starting with '"' or '@', so line[0] exists; '@' is the
    // default value, which keeps the empty name.
    Value value{"", REG_SZ, ""};
    std::size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else {
        auto name = ReadQuoted(line, pos);
        if (!name)
            return std::nullopt;
        value.name = *name;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return std::nullopt;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    std::string rest = line.substr(pos);
    // Quoted text is UTF-8 in the file; it is stored in code page 932 with a terminating NUL, the
    // form the ANSI calls return.
    if (!rest.empty() && rest[0] == '"') {
        std::size_t p = 0;
        auto text = ReadQuoted(rest, p);
        if (!text)
            return std::nullopt;
        value.data = cp932::FromUtf8Replacing(*text) + '\0';
        return value;
    }
    std::string lower = LowerAscii(rest);
    // lower only matches the prefixes; the bytes are read from rest, and hex digits mean the same
    // in either case.
    if (lower.rfind("hex(", 0) == 0) {
        std::size_t close = lower.find("):");
        if (close == std::string::npos)
            return std::nullopt;
        char *end = nullptr;
        // The type is the hex number between "hex(" and "):" and must fill that gap exactly;
        // "hex(2):41,00" gives type 2 and data 41 00.
        unsigned long type = std::strtoul(lower.c_str() + 4, &end, 16);
        if (end != lower.c_str() + close)
            return std::nullopt;
        auto bytes = ReadHexBytes(rest.substr(close + 2));
        if (!bytes)
            return std::nullopt;
        value.type = static_cast<DWORD>(type);
        value.data = *bytes;
        // Only this form is narrowed, because quoted strings are already UTF-8 text.
        if (unicodeStrings)
            NarrowUnicodeStrings(value);
        return value;
    }
    if (lower.rfind("hex:", 0) == 0) {
        auto bytes = ReadHexBytes(rest.substr(4));
        if (!bytes)
            return std::nullopt;
        value.type = kRegBinary;
        value.data = *bytes;
        return value;
    }
    if (lower.rfind("dword:", 0) == 0) {
        char *end = nullptr;
        // Read as hex and stored little-endian in four bytes, so dword:00000102 gives 02 01 00 00.
        unsigned long number = std::strtoul(lower.c_str() + 6, &end, 16);
        if (end == lower.c_str() + 6)
            return std::nullopt;
        value.type = kRegDword;
        for (int i = 0; i < 4; ++i)
            value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return value;
    }
    // Any other data form fails, and Parse then keeps the line as it was.
    return std::nullopt;
}

// A REG_SZ that ends in NUL, has no byte below 0x20 and converts to UTF-8 and back unchanged is
// written as quoted text. A DWORD of exactly four bytes is written as dword:, and every other
// value as hex on a single line.
std::string FormatValue(const Value &v) {
    std::string line = v.name.empty() ? "@" : "\"" + Escape(v.name) + "\"";
    line += '=';
    if (v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0') {
        std::string body = v.data.substr(0, v.data.size() - 1);
        bool plain = true;
        for (char c : body)
            if (static_cast<unsigned char>(c) < 0x20)
                plain = false;
        auto utf8 = plain ? cp932::ToUtf8(body) : std::nullopt;
        // Only a text that comes back byte for byte is written as text.
        if (utf8 && cp932::FromUtf8(*utf8) == body)
            return line + "\"" + Escape(*utf8) + "\"";
    }
    if (v.type == kRegDword && v.data.size() == 4) {
        char text[16];
        unsigned number = 0;
        // Reading the bytes from last to first rebuilds the little-endian number, so 02 01 00 00
        // prints as dword:00000102.
        for (int i = 3; i >= 0; --i)
            number =
                (number << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
        std::snprintf(text, sizeof text, "dword:%08x", number);
        return line + text;
    }
    // REG_BINARY is written as hex:, any other type as hex(N): with N in hex, so a REG_SZ that
    // failed the text test becomes hex(1):. Format writes no Unicode header, so Parse reads those
    // bytes back raw.
    char head[32];
    if (v.type == kRegBinary)
        std::snprintf(head, sizeof head, "hex:");
    else
        std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(v.type));
    line += head;
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(v.data[i]));
        if (i)
            line += ',';
        line += byte;
    }
    return line;
}

} // namespace

// ---- Key paths ------------------------------------------------------------------------

const char *const kRootNames[7] = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

std::vector<std::string> SplitKeyPath(const std::string &path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

std::string JoinKeyPath(const std::vector<std::string> &parts) {
    std::string path;
    for (const std::string &p : parts) {
        if (!path.empty())
            path += '\\';
        path += p;
    }
    return path;
}

// A full key path in UTF-8 with its root spelled out; nothing when the root is unknown.
std::optional<std::string> NormalizeFullPath(const std::string &path) {
    std::vector<std::string> parts = SplitKeyPath(path);
    if (parts.empty())
        return std::nullopt;
    // The root is matched ignoring case and then respelled, so hkey_current_user\Software becomes
    // HKEY_CURRENT_USER\Software.
    for (const char *root : kRootNames) {
        if (EqualsNoCase(parts[0], root)) {
            parts[0] = root;
            return JoinKeyPath(parts);
        }
    }
    return std::nullopt;
}

Key *FindKey(Hive &hive, const std::string &path) {
    // Sections that name no key have an empty path and are passed over; the first match wins.
    for (Key &k : hive.keys)
        if (!k.path.empty() && EqualsNoCase(k.path, path))
            return &k;
    return nullptr;
}

bool KeyExists(const Hive &hive, const std::string &path) {
    // A path with no backslash is a root alone.
    if (IsRoot(path))
        return true;
    // The trailing backslash keeps A\B from counting as a parent of A\BC.
    std::string prefix = LowerAscii(path) + "\\";
    for (const Key &k : hive.keys) {
        if (k.path.empty())
            continue;
        if (EqualsNoCase(k.path, path))
            return true;
        if (LowerAscii(k.path).compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

Key &MakeKey(Hive &hive, const std::string &path) {
    if (Key *k = FindKey(hive, path))
        return *k;
    // A new key is appended with no values; the reference holds only until the next key is added,
    // because the vector may move.
    hive.keys.push_back(Key{path, "", {}, {}});
    return hive.keys.back();
}

Value *FindValue(Key *key, const std::string &name) {
    if (!key)
        return nullptr;
    // Names are compared ignoring ASCII case; an empty name finds the default value.
    for (Value &v : key->values)
        if (EqualsNoCase(v.name, name))
            return &v;
    return nullptr;
}

// ---- Text -----------------------------------------------------------------------------

namespace {

// Whether a line is a value whose data is hex, the only kind that goes on over lines that
// end in a backslash.
bool StartsHexValue(const std::string &line) {
    std::size_t pos = 0;
    if (line.empty())
        return false;
    if (line[0] == '@')
        pos = 1;
    else if (line[0] != '"' || !ReadQuoted(line, pos))
        return false;
    // Blanks may stand on either side of '='; the data must then start with hex, which covers both
    // hex: and hex(N):.
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos || line[pos] != '=')
        return false;
    pos = line.find_first_not_of(" \t", pos + 1);
    return pos != std::string::npos && LowerAscii(line.substr(pos, 3)) == "hex";
}

// The file's lines, with hex data continued over several lines ("...,\") joined into one.
// A line that starts with '[' or ';' is never taken into the data before it.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string pending;
    // A UTF-8 byte-order mark at the start is skipped; a CR before each LF is dropped below.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!pending.empty()) {
            if (!line.empty() && (line[0] == '[' || line[0] == ';')) {
                lines.push_back(pending);
            } else {
                std::size_t b = line.find_first_not_of(" \t");
                line = pending + (b == std::string::npos ? "" : line.substr(b));
            }
            pending.clear();
        }
        // The check runs after the join, so a value can go on over any number of lines.
        if (!line.empty() && line.back() == '\\' && StartsHexValue(line)) {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        lines.push_back(line);
    }
    if (!pending.empty())
        lines.push_back(pending);
    return lines;
}

// Removes `path` and every key below it.
void DeleteKeyTree(Hive &hive, const std::string &path) {
    // Sections that name no key are never removed, and only keys already read are affected.
    std::string prefix = LowerAscii(path) + "\\";
    std::erase_if(hive.keys, [&](const Key &k) {
        return !k.path.empty() && (EqualsNoCase(k.path, path) ||
                                   LowerAscii(k.path).compare(0, prefix.size(), prefix) == 0);
    });
}

} // namespace

Hive Parse(const std::string &text) {
    Hive hive;
    bool unicodeExport = false;
    // An index rather than a pointer, since adding sections may move the vector.
    std::size_t current = 0; // index + 1 of the section being read, 0 before the first
    for (const std::string &line : Lines(text)) {
        if (line.empty())
            continue;
        if (line[0] == '[') {
            // Every such line starts a section of its own. One that names a key gathers
            // that key's values; any other (a deletion, a root we do not know, a line cut
            // short) keeps its lines as they are, and no value in it belongs to a key.
            std::string header = line.substr(0, line.find_last_not_of(" \t") + 1);
            std::optional<std::string> path;
            bool deletion = header.size() > 2 && header[1] == '-' && header.back() == ']';
            // The header has had its trailing blanks cut; one without a closing ']' or with an
            // unknown root gets no path.
            if (header.size() > 2 && header.back() == ']')
                path = NormalizeFullPath(
                    header.substr(deletion ? 2 : 1, header.size() - (deletion ? 3 : 2)));
            if (path && !deletion) {
                // A key named a second time reuses its earlier section, so the values after the
                // second header join the first.
                Key *key = &MakeKey(hive, *path);
                current = static_cast<std::size_t>(key - hive.keys.data()) + 1;
                continue;
            }
            if (path)
                DeleteKeyTree(hive, *path);
            // A deletion or unknown header stays a section of its own, so Format writes it out
            // again.
            hive.keys.push_back(Key{"", line, {}, {}});
            current = hive.keys.size();
            continue;
        }
        Key *key = current ? &hive.keys[current - 1] : nullptr;
        // A value line that does not parse falls through and is kept as another line.
        if (key && !key->path.empty() && (line[0] == '"' || line[0] == '@')) {
            if (auto value = ParseValue(line, unicodeExport)) {
                // A name seen again in the same key replaces the earlier value in place.
                if (Value *old = FindValue(key, value->name))
                    *old = *value;
                else
                    key->values.push_back(*value);
                continue;
            }
        }
        // Before the first section, the Unicode header only switches hex strings to UTF-16LE and
        // REGEDIT4 is dropped, because Format writes it itself; neither goes into the preamble.
        if (key) {
            key->otherLines.push_back(line);
        } else if (line == kUnicodeHeader) {
            unicodeExport = true;
        } else if (line != "REGEDIT4") {
            hive.preamble.push_back(line);
        }
    }
    return hive;
}

std::string Format(const Hive &hive) {
    std::string text = "REGEDIT4\n\n";
    for (const std::string &line : hive.preamble)
        text += line + "\n";
    // Each section's values come before its kept lines, and a blank line follows each section.
    for (const Key &k : hive.keys) {
        text += (k.path.empty() ? k.header : "[" + k.path + "]") + "\n";
        for (const Value &v : k.values)
            text += FormatValue(v) + "\n";
        for (const std::string &line : k.otherLines)
            text += line + "\n";
        text += "\n";
    }
    return text;
}

std::optional<std::string> DecodeFile(const std::string &bytes, std::string &problem) {
    // The UTF-16LE byte-order mark is dropped before decoding; a UTF-8 mark is left for Parse to
    // skip.
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
        std::optional<std::string> text = Utf16LeToUtf8(bytes.substr(2));
        if (!text)
            problem = "its UTF-16 text is broken (an odd number of bytes or a lone surrogate)";
        return text;
    }
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
        problem = "it is UTF-16 big-endian; save it as UTF-8 or as UTF-16LE";
        return std::nullopt;
    }
    if (bytes.find('\0') != std::string::npos) {
        problem = "it holds NUL bytes but no UTF-16 byte-order mark";
        return std::nullopt;
    }
    // Any other bytes are taken as UTF-8 without checking.
    return bytes;
}

} // namespace posix::regfile
