// Reader for the resource scripts that carry the configuration table:
// a STRINGTABLE (entries 1 to 50, UTF-8 text), its LANGUAGE, and an optional ICON.
#pragma once

#include <map>
#include <string>

namespace rc {

struct Script {
    std::map<int, std::string> strings; // id -> text in UTF-8, escapes resolved
    int language = -1;                  // LANGUAGE primary | sublanguage << 10, or -1
    int iconId = -1;                    // first ICON statement, if any
    std::string iconPath;               // as written, relative to the script's folder
};

// Parses the text of a resource script. On failure answers false and says why, with
// the line number.
bool ParseScript(const std::string &text, Script &script, std::string &error);
// Reads and parses a file.
bool LoadScript(const std::string &path, Script &script, std::string &error);

} // namespace rc
