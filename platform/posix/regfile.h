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

// One section of the file, in the file's order.
struct Key {
    std::string path;   // "HKEY_...\\a\\b", UTF-8; empty for a section that names no key
    std::string header; // a section that names no key: its header line as it was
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
// The file's bytes as UTF-8 text: UTF-8 (with or without a byte-order mark), or UTF-16LE
// with its byte-order mark as the system's registry editor exports it. Nothing, with the
// reason in `problem`, for a file in neither form.
std::optional<std::string> DecodeFile(const std::string &bytes, std::string &problem);
// Reads the sections in order. A line that starts with '[' always begins a new section: a
// key's ("[HKEY_...\\a]", blanks after it allowed), a deletion ("[-HKEY_...\\a]", which
// removes that key and the keys below it read so far), or one this format does not know.
// Values count only in a key's section; every other line is kept where it was. Only hex
// data continues over a line that ends in a backslash.
Hive Parse(const std::string &text);
// Always REGEDIT4, UTF-8.
std::string Format(const Hive &hive);

} // namespace posix::regfile
