// The configuration table and the stub the archive is appended to.
#include "pack/pack.h"
#include "writer/archive_reader.h"
#include "pack/text.h"

#include "hostlib/cp932.h"

#include "archive/format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pack {

// Each capacity counts the terminating byte, so an entry keeps one byte less of text than its
// number: entries 3 and 4 keep 1023 bytes, and every entry from 11 on keeps 9.
std::size_t EntryCapacity(int id) {
    if (id == 1 || id == 2)
        return 256;
    if (id == 3 || id == 4)
        return 1024;
    if (id >= 5 && id <= 10)
        return 260;
    return 10;
}

// Called with ids 1 to 50 only. Ids 1 to 10 take their role from the table. Later ids fall into
// rows of four columns counted from 11: id 11 is row 0 FromLow, id 14 is row 0 ToHigh, and id 50
// gives (50-11)/4 = 9 and (50-11)%4 = 3, which is row 9 ToHigh.
std::string EntryRole(int id) {
    static const char *const roles[] = {"",
                                        "mode",
                                        "short program name",
                                        "product display name",
                                        "program title",
                                        "game executable base name",
                                        "game window class",
                                        "install directory locator",
                                        "installed version locator",
                                        "required file",
                                        "marker file"};
    if (id >= 1 && id <= 10)
        return roles[id];
    static const char *const columns[] = {"FromLow", "FromHigh", "ToLow", "ToHigh"};
    return "version range row " + std::to_string((id - 11) / 4) + " " + columns[(id - 11) % 4];
}

// Warnings are appended to the caller's list and never cleared; strings is cleared first. Ids
// outside 1 to 50 only warn. A missing, empty or unconvertible entry among 1 to 50 fails the whole
// table.
bool ConfigStrings(const rc::Script &script, std::map<int, std::u16string> &strings,
                   std::vector<std::string> &warnings, std::string &error) {
    strings.clear();
    for (const auto &[id, text] : script.strings)
        if (id < 1 || id > 50)
            warnings.push_back("string " + std::to_string(id) +
                               " is not a configuration entry (1 to 50) and is left out");
    for (int id = 1; id <= 50; ++id) {
        std::string label =
            "configuration entry " + std::to_string(id) + " (" + EntryRole(id) + ")";
        auto it = script.strings.find(id);
        if (it == script.strings.end()) {
            error = label + " is missing; an unused entry holds a single backslash";
            return false;
        }
        if (it->second.empty()) {
            error = label + " is empty; an unused entry holds a single backslash";
            return false;
        }
        // The UTF-8 text goes through code page 932 bytes and then to UTF-16. Any character
        // without a 932 form fails here, and the byte count used for the capacity check is the
        // count in 932.
        auto bytes = cp932::FromUtf8(it->second);
        auto utf16 = bytes ? cp932::ToUtf16(*bytes) : std::nullopt;
        if (!utf16) {
            error = label + " has characters with no code page 932 form";
            return false;
        }
        std::size_t capacity = EntryCapacity(id);
        // The +1 is the terminator: entry 5 of 260 bytes gives 261 > 260, so it warns that only
        // 259 bytes are kept. The text is still stored whole.
        if (bytes->size() + 1 > capacity)
            warnings.push_back(label + " is " + std::to_string(bytes->size()) +
                               " bytes in code page 932; the program keeps only the first " +
                               std::to_string(capacity - 1));
        strings[id] = *utf16;
    }
    // A language of -1 raises no warning; any other language except 1041 is warned about, because
    // the blocks are always built as 1041.
    if (script.language != -1 && script.language != LANGUAGE_JAPANESE)
        warnings.push_back("the script's string table has language " +
                           std::to_string(script.language) +
                           "; it is written as language 1041, which the program loads");
    return true;
}

// The trailer is the last TRAILER_SIZE bytes. Both magics must match and the reserved word must be
// zero. Fields are little-endian.
std::optional<TrailerInfo> FindTrailer(const Bytes &file) {
    using namespace rivar_format;
    if (file.size() < TRAILER_SIZE)
        return std::nullopt;
    const std::uint8_t *t = file.data() + file.size() - TRAILER_SIZE;
    auto u32 = [&](unsigned at) {
        // The top byte is cast to uint32 before the shift, so a byte of 0x80 or more does not
        // shift into the sign bit of int.
        return t[at] | (t[at + 1] << 8) | (t[at + 2] << 16) | ((std::uint32_t)t[at + 3] << 24);
    };
    if (std::memcmp(t + TRAILER_UPPER_MAGIC, UPPER_MAGIC, MAGIC_SIZE) != 0 ||
        std::memcmp(t + TRAILER_LOWER_MAGIC, LOWER_MAGIC, MAGIC_SIZE) != 0 ||
        u32(TRAILER_RESERVED) != 0)
        return std::nullopt;
    return TrailerInfo{u32(TRAILER_FIRST_RECORD), u32(TRAILER_RECORD_COUNT)};
}

// Answers false in two cases. If the file is unsigned, error is left untouched. If the signature
// is malformed, error is set. The file changes only when the answer is true, and callers tell the
// two false cases apart by whether error is empty.
bool StripSignature(Bytes &file, std::string &error) {
    namespace w = rivar::writer;
    w::ArchiveInfo info;
    std::string_view bytes(reinterpret_cast<const char *>(file.data()), file.size());
    auto why = w::LocateArchiveEnd(w::MemorySource(bytes), file.size(), info);
    if (!info.signedFile)
        return false;
    if (why) {
        error = "the stub's signature is malformed: " + *why;
        return false;
    }
    // The table goes, and with it the padding the signer put before it when what stands
    // before the padding is an archive's trailer.
    Bytes withPadding(file.begin(), file.begin() + std::ptrdiff_t(info.certificateOffset));
    Bytes withoutPadding(file.begin(), file.begin() + std::ptrdiff_t(info.archiveEnd));
    file = FindTrailer(withoutPadding) ? withoutPadding : withPadding;
    // No security directory any more, and no checksum that the signer computed.
    std::uint32_t peOffset =
        file[0x3C] | file[0x3D] << 8 | file[0x3E] << 16 | std::uint32_t(file[0x3F]) << 24;
    std::size_t optional = std::size_t(peOffset) + rivar_format::PE_OPTIONAL_HEADER;
    // The optional header's magic picks between PE32 and PE32+, whose security directory entries
    // sit at different offsets.
    bool plus = (file[optional] | file[optional + 1] << 8) == rivar_format::PE32_PLUS_MAGIC;
    std::size_t entry = optional + (plus ? rivar_format::PE32_PLUS_SECURITY_ENTRY
                                         : rivar_format::PE32_SECURITY_ENTRY);
    // Clears the 8 bytes of the security directory entry, its address and its size.
    std::fill(file.begin() + std::ptrdiff_t(entry), file.begin() + std::ptrdiff_t(entry + 8), 0);
    // Bytes 64 to 67 of the optional header are the CheckSum field in both PE32 and PE32+.
    std::fill(file.begin() + std::ptrdiff_t(optional + 64),
              file.begin() + std::ptrdiff_t(optional + 68), 0);
    return true;
}

namespace {

bool ReadWhole(const std::string &path, Bytes &bytes, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // Reading to end of file sets eof and fail, so only bad() is taken as a read error.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// ReadStringTable leaves out empty strings, so an entry that is present but empty counts as
// missing here.
bool HasConfigTable(const std::vector<Resource> &resources) {
    std::map<int, std::u16string> strings;
    std::string ignored;
    if (!ReadStringTable(resources, LANGUAGE_JAPANESE, strings, ignored))
        return false;
    for (int id = 1; id <= 50; ++id)
        if (!strings.count(id))
            return false;
    return true;
}

} // namespace

bool PrepareStub(const Bytes &stub, const StubOptions &options, Bytes &image,
                 std::vector<std::string> &warnings, std::string &error) {
    // If StripSignature answers false without setting an error, unsigned_ is still an exact copy
    // of the stub, so the assignment further down works for both signed and unsigned stubs.
    image = stub;
    Bytes unsigned_ = stub;
    std::string malformed;
    if (StripSignature(unsigned_, malformed)) {
        warnings.push_back("the stub is signed; its signature cannot survive the change and is "
                           "removed: sign the output after create");
    } else if (!malformed.empty()) {
        error = malformed;
        return false;
    }
    image = unsigned_;
    if (auto trailer = FindTrailer(unsigned_)) {
        if (!options.replace) {
            error = "the stub already carries an archive (" + std::to_string(trailer->recordCount) +
                    " records); use --replace to build on its image";
            return false;
        }
        // FindTrailer succeeded, so the file is at least TRAILER_SIZE long and this subtraction
        // cannot wrap.
        if (trailer->firstRecordOffset > unsigned_.size() - rivar_format::TRAILER_SIZE) {
            error = "the stub's archive trailer points past its records; cannot cut it off";
            return false;
        }
        // Cuts the old archive off at its first record. A second trailer right below that cut is
        // refused rather than cut again.
        image.resize(trailer->firstRecordOffset);
        if (FindTrailer(image)) {
            error = "the stub's image itself ends in an archive trailer";
            return false;
        }
    }
    ImageKind kind = DetectImage(image);
    bool changeResources = !options.configPath.empty() || !options.iconPath.empty();
    if (kind == ImageKind::Unknown) {
        error = "the stub is neither a Windows nor a Linux program";
        return false;
    }
    // A Linux stub is returned with only its signature and archive removed. Options that change
    // resources or version information are refused.
    if (kind == ImageKind::Elf) {
        if (options.version.Given()) {
            error = "the stub is a Linux program; --company, --description and --file-version "
                    "set the version information of Windows stubs only";
            return false;
        }
        if (changeResources) {
            error = std::string("the stub is a Linux program, which carries the configuration "
                                "it was built with; ") +
                    (options.configPath.empty() ? "--icon" : "--config") +
                    " works on Windows stubs only (build the Linux stub with "
                    "-DRIVAR_CONFIG=script instead)";
            return false;
        }
        return true;
    }
    std::vector<Resource> resources;
    if (!ReadResources(image, resources, error)) {
        error = "the stub's resources cannot be read: " + error;
        return false;
    }
    // The configuration the update carries: the script's, else the stub's own.
    std::map<int, std::u16string> table;
    // The warning is given only when neither --config nor --icon is used. When one of them is
    // given, the table comes from the script or the stub is rewritten anyway.
    if (!changeResources && !HasConfigTable(resources))
        warnings.push_back("the stub carries no complete configuration table (entries 1 "
                           "to 50, language 1041); the program would end silently; "
                           "give one with --config");
    if (options.configPath.empty()) {
        std::string ignored;
        // A failed or partial read is accepted. The table then holds whatever entries were found
        // and only serves FillVersionInfo.
        ReadStringTable(resources, LANGUAGE_JAPANESE, table, ignored);
    }
    std::string iconPath = options.iconPath;
    // The icon group id is 101 unless the script's ICON statement gives its own.
    int iconGroup = 101;
    if (!options.configPath.empty()) {
        rc::Script script;
        if (!rc::LoadScript(options.configPath, script, error))
            return false;
        std::map<int, std::u16string> strings;
        if (!ConfigStrings(script, strings, warnings, error)) {
            error = options.configPath + ": " + error;
            return false;
        }
        // Removes string blocks of every language, but only those with a numeric type. Named types
        // stay.
        std::erase_if(resources, [](const Resource &r) {
            return r.type.text.empty() && r.type.id == RT_STRING_TYPE;
        });
        auto blocks = BuildStringBlocks(strings, LANGUAGE_JAPANESE);
        resources.insert(resources.end(), blocks.begin(), blocks.end());
        table = strings;
        // The script's own ICON statement, as the resource compiler would take it: the
        // file named relative to the script's folder.
        if (iconPath.empty() && script.iconId > 0 && script.iconId <= 0xFFFF) {
            std::filesystem::path named(script.iconPath);
            if (named.is_relative())
                named = std::filesystem::path(options.configPath).parent_path() / named;
            std::error_code ec;
            // The error_code overload does not throw. A path that cannot be checked counts as
            // absent and only raises a warning.
            if (std::filesystem::is_regular_file(named, ec)) {
                iconPath = named.string();
                iconGroup = script.iconId;
            } else {
                warnings.push_back("the script's icon " + script.iconPath +
                                   " is not beside it; the stub keeps its own icon");
            }
        }
    }
    if (!iconPath.empty()) {
        Bytes ico;
        if (!ReadWhole(iconPath, ico, error))
            return false;
        std::vector<Resource> icon;
        if (!IconResources(ico, static_cast<std::uint16_t>(iconGroup), LANGUAGE_JAPANESE, icon,
                           error)) {
            error = iconPath + ": " + error;
            return false;
        }
        // Every existing icon and icon group is dropped, whatever its name or language, so old
        // images cannot mix with the new group.
        std::erase_if(resources, [](const Resource &r) {
            return r.type.text.empty() &&
                   (r.type.id == RT_ICON_TYPE || r.type.id == RT_GROUP_ICON_TYPE);
        });
        resources.insert(resources.end(), icon.begin(), icon.end());
    }
    bool versionChanged = false;
    // This may add or change resources, using table, which holds either the script's strings or
    // the stub's own.
    if (!FillVersionInfo(resources, table, options.version, versionChanged, warnings, error))
        return false;
    // When nothing changed, the image keeps its original resource section; only the signature and
    // any old archive have been removed.
    if (!changeResources && !versionChanged)
        return true;
    // WriteResources sets error itself, and the message is prefixed here.
    if (!WriteResources(image, resources, error)) {
        error = "the stub's resources cannot be rewritten: " + error;
        return false;
    }
    return true;
}

} // namespace pack
