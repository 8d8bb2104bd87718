// The configuration table as the program will read it: found in a built program, checked
// entry by entry by the program's own reading rules, and shown.
#pragma once

#include "pack/pe.h"

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pack {

// Entries 1 to 50 in code page 932, as LoadStringA hands them to the program (whole: a
// text longer than the program's buffer is found by the checks). Nothing for a missing or
// empty entry.
struct ConfigTable {
    std::array<std::optional<std::string>, 51> entries; // [0] unused
    std::string source;                                 // where the table was found, for messages
};

// The table a program image carries: a Windows program's string table (language 1041, or
// any language when it has none in 1041), or the table a Linux build was made with. False
// with the reason when the image carries none that can be found.
bool ReadCarriedTable(const Bytes &image, ConfigTable &table, std::string &error);

struct ConfigFinding {
    int entry = 0; // 0: the table as a whole
    bool error = false;
    std::string text;
};
// "configuration entry 16 (version range row 1 FromHigh): ..."
std::string FindingText(const ConfigFinding &finding);

struct ConfigCheckOptions {
    // The program's own file name without its extension, which "*" stands for; the
    // player may rename the file, so only its length matters much.
    std::string selfBaseName = "UPDATE";
    // Longest install directory (with its trailing backslash) that names must fit.
    std::size_t installDirLength = 64;
};

// Checks every entry the way the program reads it: present and within its capacity; the
// mode 0 or 1; the registry locators of entries 7 and 8 (root digit, separator, key path
// and value name as the program splits them); the game's executable, the required and the
// marker file by the name rules; the version range table (each entry "\" or a version, each
// range with both ends in one form and low below high, a target for every row the upgrade
// mode can choose, some row that the mode can use at all).
std::vector<ConfigFinding> CheckConfigTable(const ConfigTable &table,
                                            const ConfigCheckOptions &options = {});

// rivar-pack config show PROGRAM.
bool ConfigShow(const std::string &path, bool json, std::ostream &out, std::string &error);

} // namespace pack
