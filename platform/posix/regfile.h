// The registry file's text: REGEDIT4, one section per key, one line per value.
//
// Text in the file is UTF-8; the program's key names, value names and string data are code
// page 932. A value that is not a NUL-terminated, convertible string is written as hex.
// Lines this format does not know are kept where they were, so a rewrite loses nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/win32.h"

namespace posix::regfile {

// The predefined root keys, HKEY_CLASSES_ROOT (0x80000000) to HKEY_DYN_DATA (0x80000006).
extern const char *const kRootNames[7];

struct Value {
    std::string name; // UTF-8, empty for the default value
    DWORD type;
    std::string data; // raw bytes as the program sees them
};

struct Key {
    std::string path; // "HKEY_...\\a\\b", UTF-8
    std::vector<Value> values;
    std::vector<std::string> otherLines; // lines we do not understand, kept as they were
};

struct Hive {
    std::vector<std::string> preamble; // lines before the first section
    std::vector<Key> keys;
};

// ---- Key paths ------------------------------------------------------------------------
// Key paths are compared ignoring ASCII case, as Windows does.
std::vector<std::string> SplitKeyPath(const std::string &path);
std::string JoinKeyPath(const std::vector<std::string> &parts);
// A full key path with its root spelled out; nothing when the root is unknown.
std::optional<std::string> NormalizeFullPath(const std::string &path);
// A key exists when it has a section or a key below it has one; the roots always exist.
bool KeyExists(const Hive &hive, const std::string &path);
Key *FindKey(Hive &hive, const std::string &path);
Key &MakeKey(Hive &hive, const std::string &path);
Value *FindValue(Key *key, const std::string &name);

// ---- Text -----------------------------------------------------------------------------
Hive Parse(const std::string &text);
std::string Format(const Hive &hive);

} // namespace posix::regfile
