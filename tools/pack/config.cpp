// The configuration table as the program reads it, checked when the update is built.
#include "pack/config.h"
#include "pack/pack.h"
#include "pack/text.h"

#include "archive/format.h"
#include "hostlib/cp932.h"
#include "writer/archive_reader.h"
#include "writer/names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace w = rivar::writer;

namespace pack {
namespace {

// What rivar-rcgen puts before the table it builds into a Linux program: then, for each
// entry 1 to 50, '1' and its text and a NUL, or '0' and a NUL for a missing entry.
const char kLinuxTableMarker[] = "\x01RIVAR CONFIGURATION TABLE\x02";

constexpr unsigned char BACKSLASH = 0x5C;

// Casts to a byte first, so values above 0x7F reach the lead-byte test with their real value and
// not as negative chars.
bool IsLead(char c) {
    return cp932::IsLeadByte(static_cast<std::uint8_t>(c));
}

// Start-up's cut: the text ends at its first byte below 0x20.
std::string Cut(const std::string &text) {
    // Compares as unsigned, so bytes above 0x7F, double-byte characters among them, are kept. Text
    // with no control byte comes back whole, and empty text comes back empty.
    std::size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20)
        ++at;
    return text.substr(0, at);
}

// Start-up's expansion: every "*" (outside double-byte characters) becomes the program's
// base name.
std::string Expand(const std::string &text, const std::string &base, bool &expanded) {
    std::string out;
    expanded = false;
    // A lead byte takes its trail byte with it, so a trail byte equal to '*' is never expanded. A
    // lone lead byte at the very end falls to the other branches. Example: with base GAME, "*.ini"
    // becomes "GAME.ini" and expanded is set.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsLead(text[i]) && i + 1 < text.size()) {
            out.append(text, i, 2);
            ++i;
        } else if (text[i] == '*') {
            out += base;
            expanded = true;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The version parse of the program: the first four bytes, each test stopping at the first
// that fails, so no byte after the NUL is read. -1 when the text is not of the form.
int ParseVersion(const std::string &text, int form) {
    // Bytes past the end read as 0, as a NUL would. Bytes are taken signed, so those above 0x7F
    // fall below 0x20 in the fourth-byte test.
    auto byte = [&](std::size_t k) {
        return k < text.size() ? static_cast<signed char>(text[k]) : 0;
    };
    auto digit = [](signed char c) { return c >= '0' && c <= '9'; };
    if (!digit(byte(0)) || byte(1) != '.' || !digit(byte(2)))
        return -1;
    // Form 2 ends at the fourth byte: "1.5" gives 10*1+5 = 15. The same text asked for in form 3
    // gives -1.
    if (byte(3) < 0x20)
        return form == 2 ? 10 * (byte(0) - '0') + (byte(2) - '0') : -1;
    // A digit as fourth byte makes form 3: "1.05" gives 100*1+10*0+5 = 105. Bytes after the fourth
    // are not examined here.
    if (digit(byte(3)))
        return form == 3 ? 100 * (byte(0) - '0') + 10 * (byte(2) - '0') + (byte(3) - '0') : -1;
    return -1;
}

std::string Quoted(const std::string &cp932) {
    return "\"" + DisplayName(cp932) + "\"";
}

// Maps the digits '0' to '6' onto the registry root names in that order. Any other byte gives an
// empty string.
std::string RootName(char digit) {
    static const char *const roots[] = {
        "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
    return digit >= '0' && digit <= '6' ? roots[digit - '0'] : "";
}

// Collects the findings for one table in a single Run. It holds references, so the table and the
// options must outlive it. mode_ is set by CheckMode and read by the later checks, so the order of
// steps in Run matters.
class Checker {
  public:
    Checker(const ConfigTable &table, const ConfigCheckOptions &options)
        : table_(table), options_(options) {}

    std::vector<ConfigFinding> Run() {
        // Entries are indexed 1 to 50 directly. The capacity test counts the terminating NUL, so
        // an entry of capacity bytes or more is reported: only capacity-1 bytes plus the NUL fit.
        for (int id = 1; id <= 50; ++id) {
            if (!table_.entries[id]) {
                Error(id, "is missing or empty: the program would end silently at start-up; an "
                          "unused entry holds a single backslash");
                continue;
            }
            std::size_t capacity = EntryCapacity(id);
            if (table_.entries[id]->size() + 1 > capacity)
                Error(id, "is " + std::to_string(table_.entries[id]->size()) +
                              " bytes in code page 932; the program keeps only the first " +
                              std::to_string(capacity - 1));
        }
        // Must come before CheckFileName and CheckVersionTable, which read mode_. mode_ stays -1
        // when entry 1 is missing or unsound.
        CheckMode();
        for (int id : {2, 3, 4})
            CheckText(id);
        CheckGameExecutable();
        CheckLocator(7);
        CheckLocator(8);
        // The two locators are compared as loaded, before cut and expansion.
        if (Has(7) && Has(8) && Loaded(7) == Loaded(8))
            Error(8, "names the same registry value as entry 7: the install directory would be "
                     "read as the version, and the version written over it");
        CheckFileName(9, "required file");
        CheckFileName(10, "marker file");
        CheckVersionTable();
        return std::move(findings_);
    }

  private:
    bool Has(int id) const { return table_.entries[id].has_value(); }
    // The entry as the program holds it after loading (cut at its capacity).
    std::string Loaded(int id) const {
        // Dereferences the entry, so callers must check Has(id) first.
        std::string text = *table_.entries[id];
        std::size_t capacity = EntryCapacity(id);
        if (text.size() > capacity - 1)
            text.resize(capacity - 1);
        return text;
    }
    // After start-up's cut and expansion.
    std::string Processed(int id, bool &expanded) const {
        // Follows start-up's order: cut first, then expand. A '*' after a control byte is
        // therefore never expanded, and expanded reflects only the kept part.
        return Expand(Cut(Loaded(id)), options_.selfBaseName, expanded);
    }
    void Error(int id, std::string text) { findings_.push_back({id, true, std::move(text)}); }
    void Warn(int id, std::string text) { findings_.push_back({id, false, std::move(text)}); }

    void CheckMode() {
        if (!Has(1))
            return;
        const std::string text = Loaded(1);
        std::size_t at = 0;
        // Skips spaces and tab through carriage return, then takes one optional sign, as a C
        // number parse does.
        while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
            ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negative = text[at++] == '-';
        std::size_t digits = at;
        long long value = 0;
        // Accumulation stops once value reaches 100, so long digit runs cannot overflow; any such
        // value is already outside 0 and 1. Example: "12345" stops at 123 and is reported as mode
        // 123, while digits still runs past all five bytes.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            if (value < 100)
                value = value * 10 + (text[digits] - '0');
            ++digits;
        }
        // No digit after the optional sign. This also catches an empty entry and a lone sign.
        if (digits == at) {
            Error(1, Quoted(text) + " is not a number; the program would read it as 0, the "
                                    "upgrade mode; write 0 (upgrade mode) or 1 (run mode)");
            return;
        }
        if (negative)
            value = -value;
        if (value != 0 && value != 1) {
            Error(1, Quoted(text) + " is mode " + std::to_string(value) +
                         "; the program knows only 0 (upgrade mode) and 1 (run mode) and "
                         "would end silently");
            return;
        }
        // Only 0 or 1 reach here, so mode_ stays -1 after any error above.
        mode_ = int(value);
        // Trailing whitespace is allowed. Any other byte after the digits only warns, as with "1
        // run".
        if (text.find_first_not_of(" \t\r\n\v\f", digits) != std::string::npos)
            Warn(1, "only the number " + std::to_string(value) + " counts; " +
                        Quoted(text.substr(digits)) + " after it is ignored");
    }

    void CheckText(int id) {
        if (!Has(id))
            return;
        bool expanded = false;
        std::string text = Processed(id, expanded);
        if (text.empty())
            Warn(id, "is empty once cut at its first control character");
        // The 255-byte test applies only when a '*' was expanded.
        if (expanded && text.size() > 255)
            Warn(id, "with \"*\" standing for the program's name (" + options_.selfBaseName +
                         ") it is " + std::to_string(text.size()) +
                         " bytes; the program cuts it at 255");
    }

    // A name joined to the install directory: the program's own limits on it.
    std::optional<std::string> NameProblem(const std::string &name) const {
        // A reason from CheckName wins. Only a name it accepts is then measured against the
        // 255-byte path: a 200-byte install directory leaves 55 bytes for the name.
        if (auto why = w::CheckName(name, options_.installDirLength))
            return why;
        if (options_.installDirLength + name.size() > 255)
            return "with an install directory of " + std::to_string(options_.installDirLength) +
                   " bytes the path is longer than the program's 255";
        return std::nullopt;
    }

    void CheckGameExecutable() {
        if (!Has(5))
            return;
        // ".exe" is appended to the loaded text, so any control byte or '*' in entry 5 stays in
        // the name that is checked.
        std::string name = Loaded(5) + ".exe"; // neither cut nor expanded
        if (auto why = NameProblem(name))
            Error(5, "the game's executable " + Quoted(name) +
                         " is not a name the program can "
                         "look for: " +
                         *why);
    }

    void CheckLocator(int id) {
        if (!Has(id))
            return;
        bool expanded = false;
        const std::string text = Processed(id, expanded);
        const std::string shown = Quoted(text);
        // Four bytes is the least that holds a root digit, ':', a backslash and one byte of value
        // name.
        if (text.size() < 4) {
            Error(id, shown + " is too short for a registry locator (a root digit, \":\", \"\\\", "
                              "then the key path and the value name, as in "
                              "2:\\SOFTWARE\\MAKER\\GAME\\VER)");
            return;
        }
        char root = text[0];
        if (root < '0' || root > '6') {
            Error(id, shown + ": the root digit '" + DisplayName(std::string(1, root)) +
                          "' names no registry root; use 0 HKEY_CLASSES_ROOT, 1 "
                          "HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS or 5 "
                          "HKEY_CURRENT_CONFIG");
            return;
        }
        // Roots 4 and 6 pass with a warning. The root check comes before the separator check, so a
        // bad digit is reported alone.
        if (root == '4' || root == '6')
            Warn(id, shown + ": root " + std::string(1, root) + " is " + RootName(root) +
                         ", which holds no values a program can keep");
        if (text[1] != ':' || static_cast<unsigned char>(text[2]) != BACKSLASH) {
            Error(id, shown + ": the root digit must be followed by \":\" and \"\\\"; the "
                              "program skips these two bytes unread, whatever they are");
            return;
        }
        // The program's split: one leading backslash dropped, then the last backslash
        // (outside double-byte characters) between key path and value name.
        std::string rest = text.substr(3);
        // Example: "2:\SOFTWARE\MAKER\GAME\VER" leaves rest "SOFTWARE\MAKER\GAME\VER". Its last
        // backslash splits it into the key "SOFTWARE\MAKER\GAME" and the value "VER". A second
        // leading backslash is not dropped.
        if (!rest.empty() && static_cast<unsigned char>(rest[0]) == BACKSLASH)
            rest.erase(0, 1);
        std::size_t last = std::string::npos;
        // A trail byte equal to the backslash is skipped with its lead byte, so it never counts as
        // the separator.
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (IsLead(rest[i]) && i + 1 < rest.size())
                ++i;
            else if (static_cast<unsigned char>(rest[i]) == BACKSLASH)
                last = i;
        }
        if (last == std::string::npos) {
            Warn(id, shown + " names the value " + Quoted(rest) + " of the root key " +
                         RootName(root) + " itself, with no key path");
            return;
        }
        std::string key = rest.substr(0, last);
        // Reached when rest still starts with a backslash after the drop. For example, "2:"
        // followed by three backslashes and VER puts the last backslash at 0 and leaves the key
        // empty.
        if (key.empty()) {
            Error(id, shown + " has an empty key path");
            return;
        }
        std::string part;
        // Running i up to key.size() sends the last part through the same tests. Each part is
        // measured in bytes, with double-byte characters kept whole, and the first empty or
        // over-long part ends the check.
        for (std::size_t i = 0; i <= key.size(); ++i) {
            if (i == key.size() || static_cast<unsigned char>(key[i]) == BACKSLASH) {
                if (part.empty()) {
                    Error(id, shown + ": the key path " + Quoted(key) +
                                  " has an empty part (a doubled or trailing \"\\\")");
                    return;
                }
                if (part.size() > 255) {
                    Error(id, shown + ": the key name " + Quoted(part) +
                                  " is longer than the registry's 255");
                    return;
                }
                part.clear();
                continue;
            }
            part += key[i];
            if (IsLead(key[i]) && i + 1 < key.size())
                part += key[++i];
        }
    }

    void CheckFileName(int id, const std::string &what) {
        if (!Has(id))
            return;
        bool expanded = false;
        const std::string text = Processed(id, expanded);
        // Compared after cut and expansion, so a backslash followed by a control byte and more
        // text also counts as switched off.
        if (text == "\\")
            return; // switched off, as the shipped table has it
        // Only mode 0 warns and stops here. With mode_ still -1, the run-mode tests below still
        // apply.
        if (mode_ == 0) {
            Warn(id, Quoted(text) + " is used only in the run mode (entry 1 is 0) and is ignored");
            return;
        }
        // The run mode's test: a first byte "\", or a second byte that as a signed byte is
        // below 0x20, means "not configured".
        signed char second = text.size() > 1 ? static_cast<signed char>(text[1]) : 0;
        if ((!text.empty() && static_cast<unsigned char>(text[0]) == BACKSLASH) || second < 0x20) {
            Error(id, Quoted(text) +
                          " counts as not configured (it begins with \"\\\", or its "
                          "second byte is a control byte or one above 0x7F), so the " +
                          what +
                          " check would be off: write \"\\\" to switch it off, or a name whose "
                          "second byte is an ASCII character");
            return;
        }
        if (auto why = NameProblem(text))
            Error(id, "the " + what + " " + Quoted(text) +
                          " is not a name the program can look "
                          "for: " +
                          *why);
    }

    // ---- The version range table ----

    struct Slot {
        // A new slot is neither usable nor a placeholder, and that is how a missing entry is
        // passed on. form and value are set only when usable.
        int id = 0;
        bool usable = false;      // a version
        bool placeholder = false; // "\"
        int form = 0, value = -1;
        std::string text;
    };

    Slot Read(int id) {
        Slot s;
        s.id = id;
        if (!Has(id))
            return s;
        s.text = Loaded(id);
        if (s.text == "\\") {
            s.placeholder = true;
            return s;
        }
        // The two forms exclude each other: form 2 needs a fourth byte below 0x20, form 3 needs a
        // digit there. So at most one sets the slot.
        for (int form : {2, 3}) {
            int v = ParseVersion(s.text, form);
            if (v >= 0) {
                s.form = form;
                s.value = v;
                s.usable = true;
            }
        }
        if (!s.usable) {
            Error(id, Quoted(s.text) + " is not a version: write a digit, a point and one or "
                                       "two digits (1.5 or 1.05), or \"\\\" where the entry is "
                                       "not used");
            return s;
        }
        // Only the first 3 or 4 bytes count as the version. Example: "1.05beta" counts as "1.05",
        // and the rest is warned of unless the slot is a target.
        std::size_t length = s.form == 2 ? 3 : 4;
        // (id - 11) % 4 == 2 picks the third column of each row, entries 13, 17, ... 49, the ToLow
        // column.
        bool target = (id - 11) % 4 == 2 && mode_ == 0; // written into the registry whole
        if (s.text.size() > length && !target)
            Warn(id, "only " + Quoted(s.text.substr(0, length)) + " counts; the rest, " +
                         Quoted(s.text.substr(length)) + ", is ignored");
        return s;
    }

    static std::string FormName(int form) {
        return form == 2 ? "form 2 (as 1.5)" : "form 3 (as 1.05)";
    }

    // A range of one row: both ends in one form, low below high. False when there is none.
    bool Range(int row, const Slot &low, const Slot &high, const char *what) {
        // Both ends "\" means the range is unused, with no finding. A missing end returns false
        // silently because Run already reported it. The high end is exclusive, so 1.5 to 1.5 holds
        // nothing.
        if (low.placeholder && high.placeholder)
            return false;
        if (!low.usable && !low.placeholder)
            return false; // already reported
        if (!high.usable && !high.placeholder)
            return false;
        if (low.placeholder || high.placeholder) {
            const Slot &missing = low.placeholder ? low : high;
            const Slot &given = low.placeholder ? high : low;
            Error(missing.id, "is \"\\\" while entry " + std::to_string(given.id) + " holds " +
                                  Quoted(given.text) + ": the " + what + "-range of row " +
                                  std::to_string(row) + " needs both ends");
            return false;
        }
        if (low.form != high.form) {
            Error(high.id, Quoted(high.text) + " is of " + FormName(high.form) + " and entry " +
                               std::to_string(low.id) + " " + Quoted(low.text) + " of " +
                               FormName(low.form) +
                               ": the program never compares the two, so the " + what +
                               "-range of row " + std::to_string(row) + " holds no version");
            return false;
        }
        if (low.value >= high.value) {
            Error(high.id, Quoted(high.text) + " is not above entry " + std::to_string(low.id) +
                               " " + Quoted(low.text) + ": the " + what + "-range of row " +
                               std::to_string(row) +
                               " holds no version (the high end is not "
                               "part of it)");
            return false;
        }
        return true;
    }

    void CheckVersionTable() {
        // Row k uses entries 11+4k to 14+4k, so row 0 is 11 to 14 and row 9 is 47 to 50. Both
        // ranges of every row are read and checked whatever the mode.
        struct Row {
            Slot low, high, toLow, toHigh;
            bool from = false, to = false;
        } rows[10];
        for (int k = 0; k < 10; ++k) {
            Row &r = rows[k];
            r.low = Read(11 + 4 * k);
            r.high = Read(12 + 4 * k);
            r.toLow = Read(13 + 4 * k);
            r.toHigh = Read(14 + 4 * k);
            r.from = Range(k, r.low, r.high, "from");
            r.to = Range(k, r.toLow, r.toHigh, "to");
        }
        // The run mode needs at least one valid to-range; its from-ranges are not checked further.
        if (mode_ == 1) {
            bool any = false;
            for (const Row &r : rows)
                any = any || r.to;
            if (!any)
                Error(13, "no row of the version table (entries 11 to 50) has a to-range: the "
                          "run mode would run on no installed version");
            return;
        }
        // Mode -1 (entry 1 unsound) stops here with only the per-slot and per-range findings.
        if (mode_ != 0)
            return;
        // Returns the first row whose from-range holds the version and that has a usable target of
        // the same form, or -1 if there is none. Example: with row 0 from 1.0 to 1.5, the value 12
        // lies in [10,15) and gives row 0.
        auto inFrom = [&](int form, int value) {
            for (int k = 0; k < 10; ++k)
                if (rows[k].from && rows[k].low.form == form && rows[k].low.value <= value &&
                    value < rows[k].high.value && rows[k].toLow.usable &&
                    rows[k].toLow.form == form)
                    return k;
            return -1;
        };
        bool usable = false;
        for (int k = 0; k < 10; ++k) {
            const Row &r = rows[k];
            if (!r.from)
                continue;
            // A row with a from-range but no target of the same form is passed over. A missing
            // target slot is not reported again here.
            if (!r.toLow.usable || r.toLow.form != r.low.form) {
                if (r.toLow.usable || r.toLow.placeholder)
                    Error(r.toLow.id, "row " + std::to_string(k) + " upgrades " +
                                          Quoted(r.low.text) + " up to " + Quoted(r.high.text) +
                                          " but its target " + Quoted(r.toLow.text) +
                                          " is no version of " + FormName(r.low.form) +
                                          ": the upgrade mode passes the row over");
                continue;
            }
            usable = true;
            // The version the upgrade writes must not be one it upgrades from; it lies in
            // the row's own to-range, so a second run reports it as up to date.
            if (int again = inFrom(r.toLow.form, r.toLow.value); again >= 0)
                Warn(r.toLow.id, "the target " + Quoted(r.toLow.text) +
                                     " lies in the from-range of row " + std::to_string(again) +
                                     ": a second run would upgrade the game again");
        }
        // Entry 11 carries the table-wide error when no row could upgrade anything.
        if (!usable)
            Error(11, "no row of the version table (entries 11 to 50) has a from-range with a "
                      "target: the upgrade mode would upgrade no installed version");
    }

    const ConfigTable &table_;
    const ConfigCheckOptions &options_;
    int mode_ = -1; // 0 or 1 once entry 1 is sound
    std::vector<ConfigFinding> findings_;
};

// Takes the marker's first occurrence in the whole image and leaves its terminating NUL out of the
// search. Entries are then read in order from 1 to 50, and the first malformed one fails the whole
// read.
bool LinuxTable(const Bytes &image, ConfigTable &table, std::string &error) {
    const std::size_t markerSize = sizeof kLinuxTableMarker - 1;
    auto at =
        std::search(image.begin(), image.end(), kLinuxTableMarker, kLinuxTableMarker + markerSize);
    if (at == image.end()) {
        error = "the Linux program carries no table this tool can find (built before tables "
                "were marked)";
        return false;
    }
    std::size_t i = std::size_t(at - image.begin()) + markerSize;
    for (int id = 1; id <= 50; ++id) {
        if (i >= image.size() || (image[i] != '0' && image[i] != '1')) {
            error = "the Linux program's table is damaged at entry " + std::to_string(id);
            return false;
        }
        // A '1' with empty text is left unset, and so is a '0' whatever text comes before its NUL,
        // so both read as missing.
        bool present = image[i++] == '1';
        std::size_t end = i;
        while (end < image.size() && image[end] != 0)
            ++end;
        if (end == image.size()) {
            error = "the Linux program's table is damaged at entry " + std::to_string(id);
            return false;
        }
        std::string text(image.begin() + i, image.begin() + end);
        if (present && !text.empty())
            table.entries[id] = text;
        i = end + 1;
    }
    table.source = "the table the Linux program was built with";
    return true;
}

} // namespace

bool ReadCarriedTable(const Bytes &image, ConfigTable &table, std::string &error) {
    // Resets the table so no entry from an earlier read remains, also when the read fails.
    table = ConfigTable{};
    ImageKind kind = DetectImage(image);
    if (kind == ImageKind::Elf)
        return LinuxTable(image, table, error);
    if (kind == ImageKind::Unknown) {
        error = "neither a Windows nor a Linux program";
        return false;
    }
    std::vector<Resource> resources;
    if (!ReadResources(image, resources, error)) {
        error = "the resources cannot be read: " + error;
        return false;
    }
    std::map<int, std::u16string> strings;
    if (!ReadStringTable(resources, LANGUAGE_JAPANESE, strings, error))
        return false;
    table.source = "the string resources (language 1041)";
    // The Japanese table is used if it holds any of the entries 1 to 50. Otherwise the string
    // table is read again with 0xFFFF, and source records which table was used.
    bool any = false;
    for (int id = 1; id <= 50; ++id)
        any = any || strings.count(id);
    if (!any) {
        if (!ReadStringTable(resources, 0xFFFF, strings, error))
            return false;
        table.source = "the string resources (no language 1041; all languages)";
    }
    for (int id = 1; id <= 50; ++id) {
        auto it = strings.find(id);
        if (it == strings.end())
            continue;
        // Each entry is converted from UTF-16 to code page 932. One entry with no such form fails
        // the whole read instead of being dropped.
        auto converted = cp932::FromUtf16(it->second);
        if (!converted) {
            error = "configuration entry " + std::to_string(id) + " (" + EntryRole(id) +
                    ") has characters with no code page 932 form";
            return false;
        }
        table.entries[id] = *converted;
    }
    return true;
}

std::string FindingText(const ConfigFinding &f) {
    // Entry 0 marks a finding about the table as a whole, so it gets no entry role.
    if (f.entry == 0)
        return "configuration table: " + f.text;
    return "configuration entry " + std::to_string(f.entry) + " (" + EntryRole(f.entry) + ") " +
           f.text;
}

std::vector<ConfigFinding> CheckConfigTable(const ConfigTable &table,
                                            const ConfigCheckOptions &options) {
    return Checker(table, options).Run();
}

namespace {

// The image part of a program file, read whole (an update program's archive is left out).
bool ReadImage(const std::string &path, Bytes &image, std::string &error) {
    std::uint64_t size = 0;
    std::string why;
    w::ByteSource source = w::FileSource(path, size, &why);
    if (!source) {
        error = why;
        return false;
    }
    std::uint64_t length = size;
    // Looks for the trailer in the last TRAILER_SIZE bytes. When it is found and its first record
    // offset lies before it, the image ends at that offset, so an appended archive is not read.
    // When the read fails or no trailer is found, the whole file is kept.
    if (size >= rivar_format::TRAILER_SIZE) {
        Bytes trailer(rivar_format::TRAILER_SIZE);
        if (source(size - trailer.size(), trailer.data(), trailer.size()))
            if (auto found = FindTrailer(trailer);
                found && found->firstRecordOffset <= size - trailer.size())
                length = found->firstRecordOffset;
    }
    // The 64 MiB limit is tested on the image length, after any archive is cut off.
    if (length > (64u << 20)) {
        error = path + ": a program image of " + std::to_string(length) +
                " bytes is larger than this tool reads (64 MiB)";
        return false;
    }
    image.resize(std::size_t(length));
    if (!source(0, image.data(), image.size())) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

} // namespace

bool ConfigShow(const std::string &path, bool json, std::ostream &out, std::string &error) {
    Bytes image;
    if (!ReadImage(path, image, error))
        return false;
    ConfigTable table;
    if (!ReadCarriedTable(image, table, error)) {
        error = path + ": " + error;
        return false;
    }
    // The findings are only reported: the function returns true whatever they say, and false only
    // when the file or its table cannot be read.
    auto findings = CheckConfigTable(table);
    if (json) {
        out << "{\n  \"file\": " << Json(path) << ",\n  \"source\": " << Json(table.source)
            << ",\n  \"entries\": [";
        for (int id = 1; id <= 50; ++id) {
            // A missing entry is written as null, and present text goes through DisplayName and
            // then Json.
            out << (id > 1 ? ",\n" : "\n") << "    {\"id\": " << id
                << ", \"role\": " << Json(EntryRole(id)) << ", \"text\": ";
            if (table.entries[id])
                out << Json(DisplayName(*table.entries[id])) << "}";
            else
                out << "null}";
        }
        out << "\n  ],\n  \"findings\": [";
        for (size_t i = 0; i < findings.size(); ++i)
            out << (i ? ",\n" : "\n") << "    {\"entry\": " << findings[i].entry
                << ", \"error\": " << (findings[i].error ? "true" : "false")
                << ", \"text\": " << Json(FindingText(findings[i])) << "}";
        // With no findings the array closes on the same line, giving [].
        out << (findings.empty() ? "]" : "\n  ]") << "\n}\n";
        return true;
    }
    out << path << ": configuration table from " << table.source << "\n";
    // A fixed 128-byte buffer. snprintf cuts any longer line instead of overrunning it, so an
    // over-long role is shortened in the text listing.
    char line[128];
    for (int id = 1; id <= 50; ++id) {
        std::snprintf(line, sizeof line, "%3d  %-34s  ", id, EntryRole(id).c_str());
        out << line
            << (table.entries[id] ? "\"" + DisplayName(*table.entries[id]) + "\"" : "(missing)")
            << "\n";
    }
    out << "version range table:\n";
    std::snprintf(line, sizeof line, "  %-4s  %-10s  %-10s  %-10s  %s\n", "row", "FromLow",
                  "FromHigh", "ToLow", "ToHigh");
    out << line;
    for (int k = 0; k < 10; ++k) {
        std::snprintf(line, sizeof line, "  %-4d", k);
        std::string row = line;
        for (int c = 0; c < 4; ++c) {
            // Columns c = 0 to 3 are FromLow, FromHigh, ToLow and ToHigh, entries 11+4k+c, and a
            // missing one shows as "-".
            const auto &e = table.entries[11 + 4 * k + c];
            std::string shown = e ? DisplayName(*e) : "-";
            std::snprintf(line, sizeof line, "  %-10s", shown.c_str());
            row += line;
        }
        // Trims the trailing padding. The row always begins with its number, so something that is
        // not a space remains.
        out << row.substr(0, row.find_last_not_of(' ') + 1) << "\n";
    }
    if (findings.empty())
        out << "checks: the program reads every entry as intended\n";
    for (const auto &f : findings)
        out << (f.error ? "error: " : "warning: ") << FindingText(f) << "\n";
    return true;
}

} // namespace pack
