/*
 * Reads and writes the Windows version resource, a tree of length-prefixed blocks, each with a
 * 6-byte header, a NUL-terminated UTF-16 key, a value at the next 4-byte boundary and aligned
 * children. ParseVersionInfo walks the tree with ReadNode and ReadChildren into a VersionInfo;
 * BuildVersionInfo writes it back with BeginNode and EndNode, patching each length once its
 * children are written. FillVersionInfo joins these to the packer: it takes the target version and
 * strings 3 and 4 from the configuration table plus the options, makes a resource when the stub
 * has none, and replaces each matching resource's bytes only when they differ. FindVersionInfo and
 * the print functions serve read-only listing.
 */
#include "pack/versioninfo.h"
#include "pack/text.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace pack {
namespace {

// The fixed part's first two fields; parsing checks only the signature, building writes both.
constexpr std::uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr std::uint32_t FIXED_STRUCT_VERSION = 0x00010000;
// VS_FIXEDFILEINFO is 13 fields of 32 bits.
constexpr size_t FIXED_SIZE = 52;
constexpr std::uint16_t TYPE_BINARY = 0, TYPE_TEXT = 1;
constexpr size_t HEADER_SIZE = 6; // wLength, wValueLength, wType

// Little-endian reads with no bounds checks; each caller checks the offset against a block end
// first.
std::uint32_t Get16(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t Get32(const Bytes &b, size_t at) {
    return Get16(b, at) | (Get16(b, at + 2) << 16);
}
void Add16(Bytes &b, std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void Add32(Bytes &b, std::uint32_t v) {
    Add16(b, v & 0xFFFF);
    Add16(b, v >> 16);
}
// Overwrites in place; EndNode uses it to patch a length first written as zero.
void Put16(Bytes &b, size_t at, std::uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Align4(Bytes &b) {
    while (b.size() % 4)
        b.push_back(0);
}
// Rounds up to a multiple of 4: 13 gives 16, 16 stays 16.
size_t Aligned(size_t at) {
    return (at + 3) & ~size_t(3);
}

// One block of the tree: [start, end) in the data, its key, and where its value and its
// children begin.
struct Node {
    size_t start = 0, end = 0;
    // valueLength is kept as stored; text values are read up to a NUL or the block end, not by
    // this count.
    std::uint32_t valueLength = 0, type = 0;
    std::u16string key;
    // First byte after the key's padding, clamped to the block end; also where children begin when
    // the value is empty.
    size_t valueAt = 0;
};

// Reads the block at `at`, which must end by `limit`. Children of a node follow its value
// at 4-byte boundaries.
bool ReadNode(const Bytes &b, size_t at, size_t limit, Node &node, std::string &error) {
    if (at + HEADER_SIZE > limit) {
        error = "version information: a block runs past its parent";
        return false;
    }
    std::uint32_t length = Get16(b, at);
    // A block must hold its header and at least an empty key's NUL, 8 bytes, and must end within
    // its parent.
    if (length < HEADER_SIZE + 2 || at + length > limit) {
        error = "version information: a block has a bad length";
        return false;
    }
    node.start = at;
    node.end = at + length;
    node.valueLength = Get16(b, at + 2);
    node.type = Get16(b, at + 4);
    node.key.clear();
    size_t p = at + HEADER_SIZE;
    // The key is read one UTF-16 unit at a time up to its NUL, never past the block's own end.
    for (;; p += 2) {
        if (p + 2 > node.end) {
            error = "version information: a key is not terminated";
            return false;
        }
        std::uint32_t c = Get16(b, p);
        if (!c)
            break;
        node.key += static_cast<char16_t>(c);
    }
    // The value starts at the next 4-byte boundary after the NUL: a key "AB" at offset 0 has its
    // NUL at 10, so the value starts at Aligned(12) = 12.
    node.valueAt = std::min(Aligned(p + 2), node.end);
    return true;
}

// The children of a node, from `from` to its end.
bool ReadChildren(const Bytes &b, size_t from, const Node &parent, std::vector<Node> &children,
                  std::string &error) {
    children.clear();
    // Each next child starts at the aligned end of the previous one, since stored lengths leave
    // out trailing padding; the loop stops when less than a header is left.
    for (size_t at = Aligned(from); at + HEADER_SIZE <= parent.end;) {
        // Some writers pad a block's end with zeros.
        if (Get16(b, at) == 0)
            break;
        Node child;
        if (!ReadNode(b, at, parent.end, child, error))
            return false;
        children.push_back(child);
        at = Aligned(child.end);
    }
    return true;
}

std::u16string TextValue(const Bytes &b, const Node &node) {
    std::u16string value;
    // Reads UTF-16 units up to a NUL or the block end, whatever valueLength says.
    for (size_t p = node.valueAt; p + 2 <= node.end; p += 2) {
        std::uint32_t c = Get16(b, p);
        if (!c)
            break;
        value += static_cast<char16_t>(c);
    }
    return value;
}

// Starts a block: header with a length to be patched, key, padding.
size_t BeginNode(Bytes &out, std::uint32_t valueLength, std::uint16_t type,
                 const std::u16string &key) {
    // Aligning before the header gives the padding between siblings that EndNode leaves out of
    // lengths.
    Align4(out);
    size_t start = out.size();
    // Placeholder length, patched by EndNode once the block's contents are written.
    Add16(out, 0);
    Add16(out, valueLength);
    Add16(out, type);
    for (char16_t c : key)
        Add16(out, c);
    Add16(out, 0);
    Align4(out);
    return start;
}

// Ends a block: its length runs to the end of its last child, without trailing padding.
bool EndNode(Bytes &out, size_t start, std::string &error) {
    // Measured to the current end, so it must run after all children are written, an inner block
    // before its parent.
    size_t length = out.size() - start;
    if (length > 0xFFFF) {
        error = "the version information would exceed 64 KiB";
        return false;
    }
    Put16(out, start, static_cast<std::uint32_t>(length));
    return true;
}

// ms holds the first two numbers, high word first: 0x00010004 and 0 give 1.4.0.0.
VersionNumbers Split(std::uint32_t ms, std::uint32_t ls) {
    return {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
            static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The numbers of a configuration version string (digit, point, one or two digits, as the
// program reads them): 1.04 gives 1.4.0.0, 1.0 gives 1.0.0.0. Nothing for another text.
std::optional<VersionNumbers> ConfigVersionNumbers(const std::u16string &text) {
    if (text.size() < 3 || !IsDigit(text[0]) || text[1] != u'.' || !IsDigit(text[2]))
        return std::nullopt;
    std::uint16_t minor = text[2] - u'0';
    if (text.size() > 3) {
        char16_t c = text[3];
        // The program takes byte 3 as a signed number: a control byte or a byte of a
        // double-byte character ends a two-digit version, a digit makes a three-digit one.
        if (IsDigit(c))
            minor = static_cast<std::uint16_t>(minor * 10 + (c - u'0'));
        else if (c >= 0x20 && c < 0x80)
            return std::nullopt;
    }
    return VersionNumbers{static_cast<std::uint16_t>(text[0] - u'0'), minor, 0, 0};
}

// Cut at the first control character, and an asterisk replaced by the base name, as the
// program treats strings 3 and 4 at start-up.
std::u16string CutAndExpand(const std::u16string &text, const std::u16string &baseName) {
    std::u16string out;
    // Every asterisk is replaced: "*.exe" with base name Setup gives "Setup.exe".
    for (char16_t c : text) {
        if (c < 0x20)
            break;
        if (c == u'*')
            out += baseName;
        else
            out += c;
    }
    return out;
}

bool Utf8ToUtf16(const std::string &in, std::u16string &out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char c = in[i];
        // The lead byte picks the count of continuation bytes; 0x80..0xBF and 0xF8 and above are
        // rejected.
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        // A sequence cut short by the end of the input fails.
        if (extra < 0 || i + extra >= in.size())
            return false;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = in[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values
        // past 0x10FFFF and surrogate code points.
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Above U+FFFF a surrogate pair is written: 0x1F600 - 0x10000 = 0xF600 gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += 1 + extra;
    }
    return true;
}

// The base name the program would see: the file name after the last separator, cut at its
// first point.
std::u16string BaseNameOf(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::u16string out;
    // Both separators count: "out/Setup.v2.exe" gives "Setup". A name that is not valid UTF-8
    // gives an empty base name, so asterisks then expand to nothing.
    if (!Utf8ToUtf16(name.substr(0, name.find('.')), out))
        out.clear();
    return out;
}

} // namespace

// Only the first table is searched; the pointer refers into `tables` and lasts only while they are
// unchanged.
const std::u16string *VersionInfo::Find(const std::u16string &key) const {
    if (tables.empty())
        return nullptr;
    for (const auto &[k, v] : tables[0].strings)
        if (k == key)
            return &v;
    return nullptr;
}

void VersionInfo::Set(const std::u16string &key, const std::u16string &value) {
    // The fresh table's key is language 0411 with code page 04B0, the same pair as the translation
    // FillVersionInfo gives a new resource.
    if (tables.empty())
        tables.push_back({u"041104B0", {}});
    // An existing entry is updated in place, keeping the stored order; a missing one is appended
    // at the end of that table.
    for (auto &table : tables) {
        auto it = std::find_if(table.strings.begin(), table.strings.end(),
                               [&](const auto &s) { return s.first == key; });
        if (it != table.strings.end())
            it->second = value;
        else
            table.strings.emplace_back(key, value);
    }
}

bool ParseVersionInfo(const Bytes &data, VersionInfo &info, std::string &error) {
    // Starting from defaults means fields the data lacks keep the struct's defaults.
    info = VersionInfo{};
    Node root;
    if (!ReadNode(data, 0, data.size(), root, error))
        return false;
    if (root.key != u"VS_VERSION_INFO") {
        error = "version information: the root is not VS_VERSION_INFO";
        return false;
    }
    size_t childrenAt = root.valueAt;
    // A root without a value has no fixed part; its children then start at valueAt and the fixed
    // fields stay at their defaults.
    if (root.valueLength) {
        if (root.valueLength < FIXED_SIZE || root.valueAt + FIXED_SIZE > root.end ||
            Get32(data, root.valueAt) != FIXED_SIGNATURE) {
            error = "version information: bad fixed part";
            return false;
        }
        size_t f = root.valueAt;
        // Offsets within the fixed part: 0 signature, 4 structure version (not checked), 8 and 12
        // the file version, 16 and 20 the product version, then the remaining fields in order.
        info.fileVersion = Split(Get32(data, f + 8), Get32(data, f + 12));
        info.productVersion = Split(Get32(data, f + 16), Get32(data, f + 20));
        info.fileFlagsMask = Get32(data, f + 24);
        info.fileFlags = Get32(data, f + 28);
        info.fileOs = Get32(data, f + 32);
        info.fileType = Get32(data, f + 36);
        info.fileSubtype = Get32(data, f + 40);
        info.fileDateMs = Get32(data, f + 44);
        info.fileDateLs = Get32(data, f + 48);
        // Children follow the whole stated value, which may be longer than 52 bytes; ReadChildren
        // aligns the offset.
        childrenAt = root.valueAt + root.valueLength;
    }
    std::vector<Node> blocks;
    if (!ReadChildren(data, childrenAt, root, blocks, error))
        return false;
    // Top-level blocks other than StringFileInfo and VarFileInfo are kept whole, header included,
    // for BuildVersionInfo to append.
    for (const Node &block : blocks) {
        std::vector<Node> children;
        if (block.key == u"StringFileInfo") {
            if (!ReadChildren(data, block.valueAt, block, children, error))
                return false;
            for (const Node &t : children) {
                VersionStringTable table{t.key, {}};
                std::vector<Node> strings;
                if (!ReadChildren(data, t.valueAt, t, strings, error))
                    return false;
                for (const Node &s : strings)
                    table.strings.emplace_back(s.key, TextValue(data, s));
                info.tables.push_back(std::move(table));
            }
        } else if (block.key == u"VarFileInfo") {
            if (!ReadChildren(data, block.valueAt, block, children, error))
                return false;
            for (const Node &v : children) {
                if (v.key != u"Translation")
                    continue;
                // The count is capped by the bytes present: valueLength 8 with only 4 bytes before
                // the block end gives one translation.
                size_t n = std::min<size_t>(v.valueLength, v.end - v.valueAt) / 4;
                for (size_t i = 0; i < n; ++i)
                    info.translations.push_back(Get32(data, v.valueAt + 4 * i));
            }
        } else {
            info.others.emplace_back(data.begin() + block.start, data.begin() + block.end);
        }
    }
    return true;
}

bool BuildVersionInfo(const VersionInfo &info, Bytes &out, std::string &error) {
    out.clear();
    // A 52-byte fixed part is written each time, so a parsed root without one gains it.
    size_t root = BeginNode(out, FIXED_SIZE, TYPE_BINARY, u"VS_VERSION_INFO");
    Add32(out, FIXED_SIGNATURE);
    Add32(out, FIXED_STRUCT_VERSION);
    auto numbers = [&](const VersionNumbers &v) {
        Add32(out, (std::uint32_t(v[0]) << 16) | v[1]);
        Add32(out, (std::uint32_t(v[2]) << 16) | v[3]);
    };
    numbers(info.fileVersion);
    numbers(info.productVersion);
    for (std::uint32_t v : {info.fileFlagsMask, info.fileFlags, info.fileOs, info.fileType,
                            info.fileSubtype, info.fileDateMs, info.fileDateLs})
        Add32(out, v);
    // An empty section is left out entirely, while an empty table inside a non-empty list still
    // gets its block.
    if (!info.tables.empty()) {
        size_t block = BeginNode(out, 0, TYPE_TEXT, u"StringFileInfo");
        for (const auto &table : info.tables) {
            size_t t = BeginNode(out, 0, TYPE_TEXT, table.key);
            for (const auto &[key, value] : table.strings) {
                // The value's length counts characters with the terminating NUL.
                size_t s = BeginNode(
                    out, static_cast<std::uint32_t>(std::min<size_t>(value.size() + 1, 0xFFFF)),
                    TYPE_TEXT, key);
                for (char16_t c : value)
                    Add16(out, c);
                Add16(out, 0);
                if (!EndNode(out, s, error))
                    return false;
            }
            if (!EndNode(out, t, error))
                return false;
        }
        if (!EndNode(out, block, error))
            return false;
    }
    if (!info.translations.empty()) {
        size_t block = BeginNode(out, 0, TYPE_TEXT, u"VarFileInfo");
        // Translation's value length counts bytes, 4 per entry.
        size_t v = BeginNode(
            out, static_cast<std::uint32_t>(std::min<size_t>(4 * info.translations.size(), 0xFFFF)),
            TYPE_BINARY, u"Translation");
        for (std::uint32_t t : info.translations)
            Add32(out, t);
        // The inner block is ended first, so the outer length includes it.
        if (!EndNode(out, v, error) || !EndNode(out, block, error))
            return false;
    }
    // Kept blocks are appended after the rebuilt sections, so their order relative to
    // StringFileInfo and VarFileInfo can differ from the input.
    for (const auto &other : info.others) {
        Align4(out);
        out.insert(out.end(), other.begin(), other.end());
    }
    // The root length is patched last and covers everything written.
    return EndNode(out, root, error);
}

std::optional<VersionNumbers> ParseVersionNumbers(const std::string &text) {
    VersionNumbers numbers{};
    size_t count = 0, at = 0;
    // Each dot-separated part must be 1 to 5 digits and at most 65535; a fifth part, an empty part
    // ("1..2" or a trailing dot) or any other character gives nothing. Missing parts stay 0: "1.4"
    // gives 1.4.0.0.
    while (true) {
        size_t dot = text.find('.', at);
        std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part.empty() || part.size() > 5 ||
            part.find_first_not_of("0123456789") != std::string::npos || count == 4)
            return std::nullopt;
        // The part is 1 to 5 digits here, so std::stoul cannot throw.
        unsigned long value = std::stoul(part);
        if (value > 0xFFFF)
            return std::nullopt;
        numbers[count++] = static_cast<std::uint16_t>(value);
        if (dot == std::string::npos)
            return numbers;
        at = dot + 1;
    }
}

std::string FormatVersionNumbers(const VersionNumbers &v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

std::optional<std::pair<int, std::u16string>>
TargetVersion(const std::map<int, std::u16string> &table, std::vector<std::u16string> *others) {
    std::optional<std::pair<int, std::u16string>> found;
    // Row r's ToLow is entry 13 + 4r, so rows 0 to 9 read entries 13 to 49; missing rows and rows
    // without a version string are skipped.
    for (int row = 0; row < 10; ++row) {
        auto it = table.find(13 + 4 * row);
        if (it == table.end() || !ConfigVersionNumbers(it->second))
            continue;
        // Only the first match is returned; later texts that differ from it are collected once
        // each.
        if (!found)
            found = std::make_pair(row, it->second);
        else if (others && it->second != found->second &&
                 std::find(others->begin(), others->end(), it->second) == others->end())
            others->push_back(it->second);
    }
    return found;
}

bool FillVersionInfo(std::vector<Resource> &resources, const std::map<int, std::u16string> &table,
                     const VersionOptions &options, bool &changed,
                     std::vector<std::string> &warnings, std::string &error) {
    changed = false;
    std::u16string company, description;
    // Options are checked before anything is touched, so a bad option leaves the resources
    // unchanged.
    if (!Utf8ToUtf16(options.company, company) || !Utf8ToUtf16(options.description, description)) {
        error = "--company and --description need UTF-8 text";
        return false;
    }
    std::optional<VersionNumbers> fileNumbers;
    if (!options.fileVersion.empty()) {
        fileNumbers = ParseVersionNumbers(options.fileVersion);
        if (!fileNumbers) {
            error = "--file-version needs one to four numbers from 0 to 65535 with dots, e.g. "
                    "1.4.0.0";
            return false;
        }
    }
    std::u16string baseName = BaseNameOf(options.outputPath);

    std::vector<std::u16string> otherTargets;
    auto target = TargetVersion(table, &otherTargets);
    // These are only warnings; with several targets the first row wins. An empty table warns of
    // nothing.
    if (target && !otherTargets.empty()) {
        std::string list;
        for (const auto &t : otherTargets)
            list += ", " + Utf16ToUtf8(t);
        warnings.push_back("the range table names more than one target version (" +
                           Utf16ToUtf8(target->second) + list + "); the product version is row " +
                           std::to_string(target->first) + "'s " + Utf16ToUtf8(target->second));
    } else if (!target && !table.empty()) {
        warnings.push_back("no row of the range table has a target version (ToLow); the "
                           "product version stays the stub's");
    }

    std::vector<Resource *> found;
    // Matches numeric type 16 and numeric name 1 only; every such resource is filled, whatever its
    // language.
    for (auto &r : resources)
        if (r.type.text.empty() && r.type.id == RT_VERSION_TYPE && r.name.text.empty() &&
            r.name.id == 1)
            found.push_back(&r);
    if (found.empty()) {
        // A stub without version information gets it only when there is something to say.
        if (!target && !table.count(3) && !table.count(4) && !options.Given())
            return true;
        Resource fresh;
        fresh.type.id = RT_VERSION_TYPE;
        fresh.name.id = 1;
        fresh.language = LANGUAGE_JAPANESE;
        VersionInfo blank;
        // Language 0411 in the low word and code page 04B0 in the high word, as the Translation
        // value stores them.
        blank.translations.push_back(0x04B00411); // Japanese, Unicode
        // The fresh resource is parsed back by the loop below, so a new resource and an existing
        // one are filled the same way.
        if (!BuildVersionInfo(blank, fresh.data, error))
            return false;
        resources.push_back(std::move(fresh));
        found.push_back(&resources.back());
        changed = true;
    }
    for (Resource *r : found) {
        VersionInfo info;
        if (!ParseVersionInfo(r->data, info, error)) {
            error = "the stub's " + error;
            return false;
        }
        // Strings 3 and 4 are cut and expanded as the program does; a --description option wins
        // over string 4.
        if (table.count(3))
            info.Set(u"ProductName", CutAndExpand(table.at(3), baseName));
        if (!description.empty())
            info.Set(u"FileDescription", description);
        else if (table.count(4))
            info.Set(u"FileDescription", CutAndExpand(table.at(4), baseName));
        if (!company.empty())
            info.Set(u"CompanyName", company);
        if (target) {
            info.Set(u"ProductVersion", target->second);
            // TargetVersion only returns a text ConfigVersionNumbers accepts, so the optional
            // holds a value here.
            info.productVersion = *ConfigVersionNumbers(target->second);
        }
        if (fileNumbers) {
            std::u16string text;
            // The option passed ParseVersionNumbers, so it is ASCII digits and dots and converts;
            // the string keeps the text as typed, e.g. "1.4", while the fixed numbers are 1.4.0.0.
            Utf8ToUtf16(options.fileVersion, text);
            info.Set(u"FileVersion", text);
            info.fileVersion = *fileNumbers;
        } else if (target) {
            info.Set(u"FileVersion", target->second);
            // Without the option, both the FileVersion string and the fixed file version follow
            // the target version.
            info.fileVersion = info.productVersion;
        }
        Bytes data;
        if (!BuildVersionInfo(info, data, error))
            return false;
        // A rebuilt resource equal to the stored bytes leaves `changed` as it was.
        if (data != r->data) {
            r->data = std::move(data);
            changed = true;
        }
    }
    return true;
}

bool FindVersionInfo(const std::vector<Resource> &resources, std::optional<VersionInfo> &info,
                     std::string &error) {
    info.reset();
    // The first match decides; a malformed one fails instead of falling through to a later match.
    for (const auto &r : resources) {
        if (!r.type.text.empty() || r.type.id != RT_VERSION_TYPE || !r.name.text.empty() ||
            r.name.id != 1)
            continue;
        VersionInfo parsed;
        if (!ParseVersionInfo(r.data, parsed, error))
            return false;
        info = std::move(parsed);
        return true;
    }
    return true;
}

void PrintVersionInfo(const VersionInfo &info, std::ostream &out) {
    out << "version information";
    if (!info.tables.empty())
        out << " (" << Utf16ToUtf8(info.tables[0].key) << ")";
    out << ":\n";
    if (!info.tables.empty()) {
        // Keys are padded to the longest key plus two spaces, width counted in UTF-16 units.
        size_t width = 0;
        for (const auto &s : info.tables[0].strings)
            width = std::max(width, s.first.size());
        for (const auto &[key, value] : info.tables[0].strings)
            out << "  " << Utf16ToUtf8(key) << std::string(width + 2 - key.size(), ' ')
                << Utf16ToUtf8(value) << "\n";
    }
    // The fixed numbers are printed even when the resource had no fixed part, as their defaults.
    out << "  fixed file version " << FormatVersionNumbers(info.fileVersion) << ", product version "
        << FormatVersionNumbers(info.productVersion) << "\n";
}

std::string VersionInfoJson(const VersionInfo &info) {
    std::string s =
        "{\"fileVersion\": " + Json(FormatVersionNumbers(info.fileVersion)) +
        ", \"productVersion\": " + Json(FormatVersionNumbers(info.productVersion)) +
        ", \"table\": " + (info.tables.empty() ? "null" : Json(Utf16ToUtf8(info.tables[0].key))) +
        ", \"strings\": {";
    if (!info.tables.empty()) {
        bool first = true;
        for (const auto &[key, value] : info.tables[0].strings) {
            s += (first ? "" : ", ") + Json(Utf16ToUtf8(key)) + ": " + Json(Utf16ToUtf8(value));
            first = false;
        }
    }
    return s + "}}";
}

bool PrintFileVersionInfo(const std::string &path, std::uint64_t imageLength, bool json,
                          std::ostream &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    // Only the first imageLength bytes are read; a file shorter than that fails the read.
    Bytes image(static_cast<size_t>(imageLength));
    if (!in || !in.read(reinterpret_cast<char *>(image.data()), image.size())) {
        error = "cannot read the image of " + path;
        return false;
    }
    std::optional<VersionInfo> info;
    ImageKind kind = DetectImage(image);
    // An image that is neither PE32 nor PE32+ is no error: info stays empty and the output is null
    // or nothing.
    if (kind == ImageKind::Pe32 || kind == ImageKind::Pe32Plus) {
        std::vector<Resource> resources;
        if (!ReadResources(image, resources, error) || !FindVersionInfo(resources, info, error)) {
            error = path + ": " + error;
            return false;
        }
    }
    if (json)
        out << (info ? VersionInfoJson(*info) : "null");
    else if (info)
        PrintVersionInfo(*info, out);
    return true;
}

} // namespace pack
