// The version information of an update program: the RT_VERSION resource that Windows shows
// in the file's properties (Details) and whose file description the elevation prompt shows
// as the program's name. Read, changed and written back by rivar-pack.
#pragma once

#include "pack/pe.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pack {

constexpr std::uint16_t RT_VERSION_TYPE = 16;

// Four 16-bit numbers, as the fixed part holds a file or product version.
using VersionNumbers = std::array<std::uint16_t, 4>;

struct VersionStringTable {
    std::u16string key; // language and code page in hex, e.g. 041104B0
    std::vector<std::pair<std::u16string, std::u16string>> strings; // in stored order
};

struct VersionInfo {
    // The fixed part (VS_FIXEDFILEINFO).
    VersionNumbers fileVersion{};
    VersionNumbers productVersion{};
    std::uint32_t fileFlagsMask = 0x3F;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0x40004; // VOS_NT_WINDOWS32
    std::uint32_t fileType = 1;     // VFT_APP
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMs = 0, fileDateLs = 0;
    std::vector<VersionStringTable> tables;        // StringFileInfo
    std::vector<std::uint32_t> translations;       // VarFileInfo\Translation: language | cp << 16
    std::vector<std::vector<std::uint8_t>> others; // other blocks, kept as they are

    // The value of a string of the first table, or nullptr.
    const std::u16string *Find(const std::u16string &key) const;
    // Sets a string in every table (appended where a table lacks it); with no table, a
    // Japanese Unicode table is made first.
    void Set(const std::u16string &key, const std::u16string &value);
};

// Parses an RT_VERSION resource; false with the reason when it is malformed.
bool ParseVersionInfo(const Bytes &data, VersionInfo &info, std::string &error);
// Builds the resource's bytes in the layout the resource compiler gives; false when it
// would exceed the 64 KiB a version resource can hold.
bool BuildVersionInfo(const VersionInfo &info, Bytes &data, std::string &error);

// "1.4.2.7", "1.04" (1.4.0.0): one to four decimal numbers from 0 to 65535 with dots.
std::optional<VersionNumbers> ParseVersionNumbers(const std::string &text);
std::string FormatVersionNumbers(const VersionNumbers &numbers);

// What `rivar-pack create` writes into the version information besides the configuration.
struct VersionOptions {
    std::string company;     // CompanyName (UTF-8); empty: the stub's stays
    std::string description; // FileDescription; empty: the program title (string 4)
    std::string fileVersion; // FileVersion; empty: the product version
    std::string outputPath;  // an asterisk in a configuration string stands for its base name
    bool Given() const { return !company.empty() || !description.empty() || !fileVersion.empty(); }
};

// The version the update brings the game to: ToLow of the first row of the range table
// (entries 13, 17, ..., 49) that is a version string, with its row; nothing when no row has
// one. `others` receives the different ToLow texts of later rows.
std::optional<std::pair<int, std::u16string>>
TargetVersion(const std::map<int, std::u16string> &table, std::vector<std::u16string> *others);

// Fills the version resource (type 16, name 1) of a Windows image's resources from the
// configuration table (entries as loaded; may be incomplete) and the options: ProductName
// from string 3, ProductVersion from the target version, FileDescription from the option
// or string 4, CompanyName from the option, FileVersion from the option or the target
// version, the fixed numbers with them. A stub without the resource gets one (language
// 1041). `changed` tells whether any resource bytes differ now.
bool FillVersionInfo(std::vector<Resource> &resources, const std::map<int, std::u16string> &table,
                     const VersionOptions &options, bool &changed,
                     std::vector<std::string> &warnings, std::string &error);

// The version information among an image's resources (the first of the type 16, name 1
// resources); nothing when there is none.
bool FindVersionInfo(const std::vector<Resource> &resources, std::optional<VersionInfo> &info,
                     std::string &error);

// Text lines ("  CompanyName      ...") and a JSON object, for list and config show.
void PrintVersionInfo(const VersionInfo &info, std::ostream &out);
std::string VersionInfoJson(const VersionInfo &info);

// The version information of the image at the start of a file (its first imageLength
// bytes): for list. Prints nothing (text) or null (JSON) when the image has none or is no
// Windows image; false with the reason when it cannot be read.
bool PrintFileVersionInfo(const std::string &path, std::uint64_t imageLength, bool json,
                          std::ostream &out, std::string &error);

} // namespace pack
