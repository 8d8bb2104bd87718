/*
 * Validates record names and turns stored names into printable text. CheckName makes one pass over
 * the bytes under the CP932 double-byte rule, refusing bad bytes as it goes and building the
 * components. It then checks each component for dot or space endings, device names and the
 * program's temporary name. EscapeName formats the component named in each refusal.
 */
#include "writer/names.h"

#include "archive/format.h"
#include "hostlib/cp932.h"

#include <cstdio>
#include <vector>

namespace rivar::writer {

namespace {

// Only ASCII capitals in the component are lowered, and TEMPORARY_NAME's bytes are compared
// unchanged, so the match ignores case only if that constant is lower case.
bool IsProgramTemporaryName(const std::string &component) {
    const std::string name = rivar_format::TEMPORARY_NAME;
    if (component.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = component[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

} // namespace

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The part of a component that Windows matches against device names: up to the first dot,
// trailing spaces dropped, in capitals.
bool IsReservedDeviceName(const std::string &component) {
    // With no dot, find gives npos and substr keeps the whole component; "con  .txt" gives "con
    // ", then "CON" once spaces are dropped and letters raised.
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char &c : base)
        c = Upper(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    // One digit after COM or LPT, COM0 included; "COM10" has five characters and is not refused.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

} // namespace

std::string EscapeName(const std::string &name) {
    std::string out;
    // Reading bytes as unsigned char stops values from 0x80 up from going negative, so 0x82 prints
    // as \x82.
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else if (c == '\\') {
            // A doubled backslash keeps a name that holds the text \x41 apart from an escaped
            // byte.
            out += "\\\\";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::optional<std::string> CheckName(const std::string &name, std::size_t installDirLength) {
    if (name.empty())
        return std::string("the name is empty");
    // Both limits count bytes, so each double-byte character costs two.
    if (name.size() > 259)
        return "the name is " + std::to_string(name.size()) + " bytes long, above 259";
    // With a 200-byte install directory, names longer than 59 bytes are refused.
    if (installDirLength + name.size() > 259)
        return "install directory (" + std::to_string(installDirLength) + " bytes) and name (" +
               std::to_string(name.size()) + " bytes) exceed 259 bytes";
    // The split below would refuse this name too, as an empty first component; this check only
    // gives it a clearer reason.
    if (name[0] == '\\' || name[0] == '/')
        return std::string("the name is rooted (begins with a separator)");

    // Split into components by the double-byte rule, checking characters on the way.
    std::vector<std::string> components(1);
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto b = static_cast<std::uint8_t>(name[i]);
        // The trail byte is added without the separator or character checks below, so a trail byte
        // of 0x5C or 0x7C stays inside its component.
        if (cp932::IsLeadByte(b)) {
            if (i + 1 >= name.size())
                return std::string("the name ends in the lead byte of a double-byte character");
            auto t = static_cast<std::uint8_t>(name[i + 1]);
            if (!cp932::IsTrailByte(t))
                return std::string("the name holds an invalid double-byte character");
            components.back() += name.substr(i, 2);
            ++i;
            continue;
        }
        // Each separator opens a new component, so a doubled or trailing separator leaves an empty
        // one for the loop below to refuse.
        if (b == '\\' || b == '/') {
            components.emplace_back();
            continue;
        }
        if (b == 0)
            return std::string("the name contains a NUL byte");
        if (b < 0x20)
            return std::string("the name contains a control character");
        if (b == ':')
            return std::string("the name contains ':' (drive or stream)");
        if (b == '*' || b == '?' || b == '<' || b == '>' || b == '|' || b == '"')
            return std::string("the name contains the character '") + char(b) + "'";
        components.back() += char(b);
    }
    // Components are checked in order and the first failure is the reason returned. ".." is caught
    // before the dot-ending test, which would also refuse it, and "." falls to that test.
    for (const std::string &c : components) {
        if (c.empty())
            return std::string("the name has an empty component");
        if (c == "..")
            return std::string("the name steps up with \"..\"");
        // The last byte of a component that ends in a double-byte character is a trail
        // byte; 0x2E and 0x20 are never trail bytes, so looking at it is safe.
        if (c.back() == '.' || c.back() == ' ')
            return "the component \"" + EscapeName(c) + "\" ends in a dot or a space";
        if (IsReservedDeviceName(c))
            return "the component \"" + EscapeName(c) + "\" is a reserved device name";
        if (IsProgramTemporaryName(c))
            return "the component \"" + EscapeName(c) +
                   "\" is the name the program writes under before a file is in place";
    }
    return std::nullopt;
}

} // namespace rivar::writer
