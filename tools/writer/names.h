// Rules for the file names stored in archive records (code page 932 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rivar::writer {

// Checks a record name relative to the install directory. Answers the reason when the
// name is refused, nothing when it is safe. Refused: empty; longer than 259 bytes (260
// with the NUL), or longer than 259 - installDirLength bytes; rooted (leading \ or /),
// drive (C:), UNC or device paths (\\server, \\?\, \\.\); an empty component (doubled
// or trailing separator); a ".." step; a component ending in a dot or a space (so also
// "."); the characters : * ? < > | " and bytes below 0x20; reserved device names (CON,
// PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, any case, also with an extension or
// trailing spaces) in any component; a lead byte without its trail byte. Scanning follows
// the double-byte rule: a trail byte (which may be 0x5C or 0x7C) is never a separator
// or a forbidden character.
std::optional<std::string> CheckName(const std::string &cp932Name,
                                     std::size_t installDirLength = 0);

// Name as stored (CP932) to a printable form: printable ASCII kept, other bytes as \xNN.
std::string EscapeName(const std::string &cp932Name);

} // namespace rivar::writer
