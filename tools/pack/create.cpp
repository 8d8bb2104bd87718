// Building an update program: the folder's files become records behind the stub's image.
#include "pack/config.h"
#include "pack/pack.h"
#include "pack/text.h"

#include "archive/format.h"
#include "hostlib/cp932.h"

#include "writer/archive_writer.h"
#include "writer/encoder_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace w = rivar::writer;

namespace pack {
namespace {

// The temporary output while it is being written, for RemoveUnfinishedOutput.
char g_unfinished[4096];

// Copies the path into the fixed buffer so RemoveUnfinishedOutput can read it without building a
// string. A path of 4096 bytes or more is not recorded.
void SetUnfinished(const std::string &path) {
    if (path.size() < sizeof g_unfinished) {
        std::copy(path.begin(), path.end(), g_unfinished);
        g_unfinished[path.size()] = 0;
    }
}

// Windows attribute bits that FileAttributes treats on their own: READONLY comes from the
// permissions, ARCHIVE is the default when no attribute is stored, and NORMAL may only stand
// alone.
constexpr std::uint32_t ATTR_READONLY = 0x1;
constexpr std::uint32_t ATTR_ARCHIVE = 0x20;
constexpr std::uint32_t ATTR_NORMAL = 0x80;
// Bits SetFileAttributesA takes: READONLY, HIDDEN, SYSTEM, ARCHIVE, NORMAL, TEMPORARY,
// OFFLINE, NOT_CONTENT_INDEXED.
constexpr std::uint32_t ATTR_SETTABLE = 0x31A7;

// Decodes UTF-8 without validating it. The lead byte sets how many continuation bytes follow. A
// stray continuation byte becomes its own byte value, and a sequence cut off at the end keeps the
// bits read so far. Example: C3 A9 gives (0xC3 & 0x1F) << 6 | 0x29 = 0xE9. Every backslash becomes
// '/', so names and patterns compare with one separator.
std::u32string CodePoints(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // 0x3F >> extra is 0x1F, 0x0F or 0x07: the payload bits of a two-, three- or four-byte
        // lead byte.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out += cp == '\\' ? U'/' : cp;
    }
    return out;
}

// Folds ASCII letters only. Glob uses it so that patterns ignore the case of ASCII letters.
char32_t Fold(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Matches the pattern [p, pe) against the name [n, ne) by recursion. '*' matches any run within
// one folder and '**' any run across folders. '?' matches one character other than '/'. "[...]" is
// a set with ranges and '!' or '^' negation. '/' matches only '/', and other characters compare
// with ASCII case folded. Each star tries every split, so many stars can cost much backtracking.
bool Glob(const char32_t *p, const char32_t *pe, const char32_t *n, const char32_t *ne) {
    while (p < pe) {
        if (*p == '*') {
            bool any = p + 1 < pe && p[1] == '*';
            const char32_t *rest = p + (any ? 2 : 1);
            if (any && rest < pe && *rest == '/' && Glob(rest + 1, pe, n, ne))
                return true; // "**/" also stands for no folder at all
            // Tries the rest of the pattern at each position from n on. A single '*' stops once it
            // has tried the position of a '/', because it cannot cross one. Both kinds stop after
            // trying the end of the name.
            for (const char32_t *s = n;; ++s) {
                if (Glob(rest, pe, s, ne))
                    return true;
                if (s == ne || (!any && *s == '/'))
                    return false;
            }
        }
        // At the end of the name or at a '/', only a literal '/' in the pattern can go on. '?',
        // sets and ordinary characters never match a separator, and leftover pattern fails at the
        // end of the name.
        if (n == ne || *n == '/') {
            if (n != ne && *p == '/') {
                ++p;
                ++n;
                continue;
            }
            return false;
        }
        if (*p == '?') {
            ++p;
            ++n;
            continue;
        }
        // A ']' right after "[" or "[!" is a member, not the end. A range needs a character after
        // '-' that is not ']', so "[a-]" holds 'a' and '-'.
        if (*p == '[') {
            const char32_t *q = p + 1;
            bool negate = q < pe && (*q == '!' || *q == '^');
            if (negate)
                ++q;
            bool hit = false, closed = false;
            for (bool first = true; q < pe; first = false) {
                if (*q == ']' && !first) {
                    closed = true;
                    break;
                }
                char32_t lo = *q, hi = *q;
                if (q + 2 < pe && q[1] == '-' && q[2] != ']') {
                    hi = q[2];
                    q += 3;
                } else {
                    ++q;
                }
                // A member matches when the character lies in the range either with ASCII case
                // folded on both sides or as it is, so "[A-Z]" also takes 'b'.
                if ((Fold(*n) >= Fold(lo) && Fold(*n) <= Fold(hi)) || (*n >= lo && *n <= hi))
                    hit = true;
            }
            if (closed) {
                // A plain set that found no member, or a negated set that found one, fails the
                // match.
                if (hit == negate)
                    return false;
                // Steps past the closing ']' and the one name character the set consumed.
                p = q + 1;
                ++n;
                continue;
            }
            // An unclosed '[' is an ordinary character.
        }
        if (Fold(*p) != Fold(*n))
            return false;
        ++p;
        ++n;
    }
    // The pattern is used up, so the match holds only if the whole name was consumed too.
    return n == ne;
}

// A separator goes before a part only once out holds text, so empty leading parts add nothing.
std::string Join(const std::vector<std::string> &parts, char sep) {
    std::string out;
    for (const auto &p : parts) {
        if (!out.empty())
            out += sep;
        out += p;
    }
    return out;
}

// A name as Windows compares it for sameness: letters in one case. Besides ASCII, code
// page 932 carries full-width Latin, Greek, Cyrillic and small Roman numerals, which NTFS
// also folds (\uFF41 and \uFF21 are one file), so the name is folded as text.
std::u32string FoldName(const std::string &name) {
    // Converts the code page 932 name to UTF-8 first. A name that does not convert is decoded as
    // if it were UTF-8 already. CodePoints turns backslashes into '/', so folder parts compare
    // alike whichever separator the name used.
    std::u32string out = CodePoints(cp932::ToUtf8(name).value_or(name));
    for (char32_t &c : out) {
        // Folds to upper case. ASCII a-z, full-width a-z (FF41-FF5A), Cyrillic 0430-044F and Greek
        // 03B1-03C9 lie 0x20 above their capitals, Cyrillic 0451-045F lies 0x50 above 0401-040F,
        // and the small Roman numerals 2170-217F lie 0x10 above 2160-216F. Final sigma goes to
        // capital sigma. Example: U+FF41 becomes U+FF21.
        if ((c >= U'a' && c <= U'z') || (c >= 0xFF41 && c <= 0xFF5A) ||
            (c >= 0x0430 && c <= 0x044F))
            c -= 0x20;
        else if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2)
            c -= 0x20;
        else if (c == 0x03C2) // final sigma
            c = 0x03A3;
        else if (c >= 0x0451 && c <= 0x045F)
            c -= 0x50;
        else if (c >= 0x2170 && c <= 0x217F)
            c -= 0x10;
    }
    return out;
}

// Reads the user.DOSATTRIB extended attribute when its text starts with "0x" or "0X" and hex
// digits follow. Any other value, and every platform but Linux, gives nothing.
std::optional<std::uint32_t> DosAttributes(const fs::path &path) {
#ifdef __linux__
    char buf[256];
    // Reads at most 255 bytes, so the terminator written at buf[n] always fits.
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
    if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X'))
        return std::nullopt;
    buf[n] = 0;
    char *end = nullptr;
    // strtoul stops at the first non-hex character, so text after the number is ignored. No digits
    // at all gives nothing.
    unsigned long v = std::strtoul(buf + 2, &end, 16);
    if (end == buf + 2)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
#else
    (void)path;
    return std::nullopt;
#endif
}

// Starts from the stored DOS bits, or ARCHIVE when there are none, and keeps only bits
// SetFileAttributesA takes. READONLY then comes from the permissions alone: it is set exactly when
// no write bit exists for owner, group or others. Example: mode 0444 with no stored bits gives
// 0x20 | 0x1 = 0x21.
std::uint32_t FileAttributes(const fs::path &path, fs::perms perms) {
    std::uint32_t a = DosAttributes(path).value_or(ATTR_ARCHIVE) & ATTR_SETTABLE & ~ATTR_READONLY;
    if ((perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
        fs::perms::none)
        a |= ATTR_READONLY;
    if (a & ~ATTR_NORMAL)
        a &= ~ATTR_NORMAL; // NORMAL is valid only alone
    // A file whose bits come to zero gets NORMAL (0x80), the one value that stands for no
    // attributes.
    return a ? a : ATTR_NORMAL;
}

// Picks ".NAME.rivar-pack-PID-K" beside the output, counting K up from 0 until the name does not
// exist. Keeping it in the output's folder lets the final rename stay within one file system.
// Example: out/update.exe with process id 4242 gives out/.update.exe.rivar-pack-4242-0. An exists
// check that fails counts as absent.
std::string TempPathFor(const std::string &output) {
    fs::path out(output);
    long pid =
#ifdef _WIN32
        _getpid();
#else
        static_cast<long>(getpid());
#endif
    for (int k = 0;; ++k) {
        fs::path tmp = out.parent_path() / ("." + out.filename().string() + ".rivar-pack-" +
                                            std::to_string(pid) + "-" + std::to_string(k));
        std::error_code ec;
        if (!fs::exists(tmp, ec))
            return tmp.string();
    }
}

// A name in code page 932 that reads back as exactly the text given. The converter maps
// some characters one way only (U+00A5 YEN SIGN to 0x5C, which Windows reads as a folder
// separator; U+203E to '~'; U+301C to the full-width tilde): such a name would arrive
// under another name, or in another folder, so it is refused with what it would become.
bool ExactCp932Name(const std::string &utf8, std::string &name, std::string &why) {
    // A name with no code page 932 form at all fails here, before the round trip is tried.
    auto converted = cp932::FromUtf8(utf8);
    if (!converted) {
        why = "has no code page 932 form";
        return false;
    }
    name = *converted;
    // Converts back and compares bytes: any character the converter maps only one way makes the
    // result differ from the input.
    if (cp932::ToUtf8(name) != utf8) {
        why = "has no exact code page 932 form (it would become '" + DisplayName(name) +
              "' on Windows)";
        return false;
    }
    return true;
}

// A relative name given on the command line (delete records): UTF-8, / or \ between folders.
bool StoredName(const std::string &utf8, const CreateOptions &options, std::string &name,
                std::string &error) {
    // Slashes become backslashes before conversion, so the stored name carries Windows separators.
    std::string with = utf8, why;
    std::replace(with.begin(), with.end(), '/', '\\');
    if (!ExactCp932Name(with, name, why)) {
        error = "name '" + utf8 + "' " + why;
        return false;
    }
    // CheckName applies the archive's name rules against the install directory length and returns
    // the reason when it refuses a name.
    if (auto why = w::CheckName(name, options.installDirLength)) {
        error = "name '" + utf8 + "' is refused: " + *why;
        return false;
    }
    return true;
}

// The last-write time of a file in Unix seconds (read from the file system directly: the
// library's file clock cannot hold years far from 1970).
std::optional<std::int64_t> WriteTimeOf(const fs::path &path) {
#ifdef _WIN32
    // On Windows the library clock is converted to the system clock, then floored to whole
    // seconds.
    std::error_code ec;
    auto mtime = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    auto sys = std::chrono::file_clock::to_sys(mtime);
    return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
#else
    // Elsewhere stat's seconds are used directly. Fractions of a second are dropped.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::int64_t(st.st_mtim.tv_sec);
#endif
}

// Compares two files piece by piece.
bool SameContent(const std::string &a, const std::string &b, std::uint64_t size,
                 std::string &error) {
    // The caller has already found the sizes equal, so only the first size bytes are read, in 1
    // MiB pieces. Different content, or a file shorter than size, returns false with error left
    // empty. error is set only when a file cannot be opened, so callers tell "different" from
    // "failed" by whether error gained text.
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) {
        // Names b when only b failed to open, and a otherwise.
        error = "cannot read " + (fa ? b : a);
        return false;
    }
    std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
    for (std::uint64_t left = size; left > 0;) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(left, ba.size()));
        fa.read(ba.data(), std::streamsize(n));
        fb.read(bb.data(), std::streamsize(n));
        if (std::size_t(fa.gcount()) != n || std::size_t(fb.gcount()) != n)
            return false; // one of them changed while being read: not the same
        if (std::memcmp(ba.data(), bb.data(), n) != 0)
            return false;
        left -= n;
    }
    return true;
}

// The stub's bytes as PrepareStub takes them. A stub larger than any program image is read
// only when it carries an archive that --replace cuts off: then just its image and trailer.
constexpr std::uint64_t kMaxStubImage = 64u << 20;

// A stub up to 64 MiB is read whole. A larger one is accepted only when its last TRAILER_SIZE
// bytes form a trailer FindTrailer recognises, its first record starts within 64 MiB, and
// --replace was given. Then only the bytes before the first record are read and the trailer is
// appended after them. Example: a 100 MiB stub with its first record at 3 MiB keeps 3 MiB plus the
// trailer.
bool ReadStub(const CreateOptions &options, Bytes &stub, std::string &error) {
    std::error_code ec;
    if (!fs::is_regular_file(options.stubPath, ec)) {
        error = "cannot read the stub " + options.stubPath;
        return false;
    }
    std::uint64_t size = fs::file_size(options.stubPath, ec);
    std::ifstream in(options.stubPath, std::ios::binary);
    if (ec || !in) {
        error = "cannot read the stub " + options.stubPath;
        return false;
    }
    std::uint64_t keep = size;
    Bytes trailer;
    if (size > kMaxStubImage) {
        trailer.resize(rivar_format::TRAILER_SIZE);
        if (size >= trailer.size()) {
            in.seekg(std::streamoff(size - trailer.size()));
            in.read(reinterpret_cast<char *>(trailer.data()), std::streamsize(trailer.size()));
        }
        // A short read of the trailer leaves the stream failed, which counts as no trailer.
        auto found = in ? FindTrailer(trailer) : std::nullopt;
        // The message says "use --replace" when a trailer was found without that option, and gives
        // the size limit in every other case.
        if (!found || found->firstRecordOffset > kMaxStubImage || !options.stub.replace) {
            if (found && !options.stub.replace) {
                error = "the stub already carries an archive (" +
                        std::to_string(found->recordCount) +
                        " records); use --replace to build on its image";
            } else {
                error = "the stub " + options.stubPath + " is " + std::to_string(size) +
                        " bytes; a program image is at most " + std::to_string(kMaxStubImage);
            }
            return false;
        }
        keep = found->firstRecordOffset;
        // Clears any state left by the trailer read before going back to the start.
        in.clear();
        in.seekg(0);
    }
    stub.resize(std::size_t(keep));
    in.read(reinterpret_cast<char *>(stub.data()), std::streamsize(keep));
    // A short read of the image fails the whole stub.
    if (std::uint64_t(in.gcount()) != keep) {
        error = "cannot read the stub " + options.stubPath;
        return false;
    }
    // trailer is empty for a stub of 64 MiB or less, so then nothing is appended.
    stub.insert(stub.end(), trailer.begin(), trailer.end());
    return true;
}

// Reads a pattern or name list given as @FILE: one entry a line (UTF-8), blank lines and
// lines beginning with # left out.
std::vector<std::string> ListEntries(const std::string &path, std::string &error) {
    // Strips a trailing CR, so CRLF files read alike, along with leading and trailing spaces and
    // tabs. '#' marks a comment only as the first character after leading blanks. error is set
    // when the path is no regular file or the stream goes bad, and the entries read so far are
    // still returned.
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = "cannot read the list " + path;
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line.erase(0, first);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        out.push_back(line);
    }
    if (in.bad())
        error = "cannot read the list " + path;
    return out;
}

} // namespace

// Replaces each "@FILE" with FILE's entries in place, keeping the order. A lone "@" stays a value.
// Entries read from a list are not expanded again. error must be empty on entry, because any text
// in it ends the expansion with an empty result.
std::vector<std::string> ExpandLists(const std::vector<std::string> &values, std::string &error) {
    std::vector<std::string> out;
    for (const auto &v : values) {
        if (v.size() > 1 && v[0] == '@') {
            auto entries = ListEntries(v.substr(1), error);
            if (!error.empty())
                return {};
            out.insert(out.end(), entries.begin(), entries.end());
        } else {
            out.push_back(v);
        }
    }
    return out;
}

namespace {} // namespace

bool MatchPattern(const std::string &pattern, const std::string &relative) {
    std::u32string p = CodePoints(pattern), n = CodePoints(relative);
    if (p.find(U'/') == std::u32string::npos) {
        size_t slash = n.rfind(U'/');
        if (slash != std::u32string::npos)
            n = n.substr(slash + 1);
    }
    return Glob(p.data(), p.data() + p.size(), n.data(), n.data() + n.size());
}

bool ScanTree(const CreateOptions &options, const std::string &folder, FolderScan &scan,
              std::vector<std::string> &warnings, std::string &error) {
    // Starts from an empty scan. When the scan fails, what was gathered so far stays in scan.
    scan = FolderScan{};
    std::vector<SourceFile> &files = scan.files;
    std::error_code ec;
    fs::path root(folder);
    if (!fs::is_directory(root, ec)) {
        error = "cannot read folder " + folder;
        return false;
    }
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        error = "cannot read folder " + folder + ": " + ec.message();
        return false;
    }
    // An error while stepping ends the loop and is reported after it.
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry &entry = *it;
        // Each part of the path relative to the root is kept as UTF-8 bytes.
        fs::path rel = entry.path().lexically_relative(root);
        std::vector<std::string> parts;
        for (const auto &part : rel) {
            auto u8 = part.u8string();
            parts.emplace_back(u8.begin(), u8.end());
        }
        std::string relative = Join(parts, '/');
        std::error_code sec;
        if (entry.is_directory(sec)) {
            // is_directory follows links, so a link to a folder shows here. It is warned about,
            // not entered, and not recorded as a folder.
            if (entry.is_symlink(sec)) {
                warnings.push_back(relative + ": a link to a folder is not followed");
                it.disable_recursion_pending();
            } else {
                scan.folders.insert(relative);
            }
            continue;
        }
        // Anything that is not a regular file after following links, such as a device, a FIFO or a
        // broken link, fails the whole scan.
        if (!entry.is_regular_file(sec)) {
            error = relative + ": not a regular file";
            return false;
        }
        // Outside Windows a backslash is an ordinary character in a name, but the program would
        // split the name there.
        for (const auto &part : parts)
            if (part.find('\\') != std::string::npos) {
                error = relative + ": a backslash in a file name would be read as a folder "
                                   "separator";
                return false;
            }
        SourceFile f;
        f.relative = relative;
        f.path = entry.path().string();
        std::string why;
        // The parts are joined with backslashes, giving the name as Windows will receive it.
        if (!ExactCp932Name(Join(parts, '\\'), f.name, why)) {
            error = relative + ": the name " + why;
            return false;
        }
        if (auto why = w::CheckName(f.name, options.installDirLength)) {
            error = relative + ": the name is refused: " + *why;
            return false;
        }
        // The size is read once here. The writer later checks that the file still has exactly this
        // size.
        f.size = entry.file_size(sec);
        if (sec) {
            error = "cannot read " + f.path + ": " + sec.message();
            return false;
        }
        if (f.size > w::kMaxPayloadSize) {
            error = relative + ": files of 2 GiB or more cannot be carried";
            return false;
        }
        auto unix = WriteTimeOf(entry.path());
        if (!unix) {
            error = "cannot read " + f.path;
            return false;
        }
        // Converts the time to local time in the chosen zone. It fails for times the packed form
        // cannot hold.
        auto local = w::LocalTimeFromUnix(*unix, options.timeZone);
        if (!local) {
            error = relative + ": its last-write time has no valid packed local time";
            return false;
        }
        f.time = *local;
        f.attributes = FileAttributes(entry.path(), entry.status(sec).permissions());
        // Patterns: one kind at most; without one, "newer", or "always" in a patch build.
        const std::pair<const std::vector<std::string> *, const char *> lists[] = {
            {&options.alwaysPatterns, "--always"},
            {&options.missingPatterns, "--missing"},
            {&options.newerPatterns, "--newer"}};
        // Parallel to lists: --always gives kind 1, --missing kind 2 and --newer kind 0. Several
        // patterns of one list may match the same file, but patterns from two lists fail the scan.
        const std::uint8_t kinds[] = {1, 2, 0};
        int chosen = -1;
        for (int k = 0; k < 3; ++k) {
            bool hit = false;
            for (const auto &p : *lists[k].first)
                hit = hit || MatchPattern(p, relative);
            if (!hit)
                continue;
            if (chosen >= 0) {
                error = relative + ": matches both an " + lists[chosen].second + " and a " +
                        lists[k].second + " pattern";
                return false;
            }
            chosen = k;
        }
        // With no pattern matched, a full build stores kind 0 and a patch build (base given) kind
        // 1.
        f.storedKind = chosen >= 0 ? kinds[chosen] : options.base.empty() ? 0 : 1;
        // Only a file's own folder is recorded. Folders above it count as used through the prefix
        // test when empty folders are warned about.
        if (parts.size() > 1)
            scan.foldersWithFiles.insert(Join({parts.begin(), parts.end() - 1}, '/'));
        files.push_back(std::move(f));
    }
    if (ec) {
        error = "cannot read folder " + folder + ": " + ec.message();
        return false;
    }
    // Sorting by code page 932 bytes gives the records a fixed order, whatever order the directory
    // iterator gave.
    std::sort(files.begin(), files.end(),
              [](const SourceFile &a, const SourceFile &b) { return a.name < b.name; });
    // Two files with the same folded name fail the scan. The message names the one that sorted
    // first. Example: "README.TXT" and "Readme.txt".
    std::map<std::u32string, const SourceFile *> folded;
    for (const auto &f : files) {
        auto [at, fresh] = folded.emplace(FoldName(f.name), &f);
        if (!fresh) {
            error = at->second->relative + " and " + f.relative +
                    " are the same file on Windows (names differ only in case)";
            return false;
        }
    }
    return true;
}

// Runs ScanTree on options.folder and keeps only the files, dropping the folder sets.
bool ScanFolder(const CreateOptions &options, std::vector<SourceFile> &files,
                std::vector<std::string> &warnings, std::string &error) {
    FolderScan scan;
    if (!ScanTree(options, options.folder, scan, warnings, error))
        return false;
    files = std::move(scan.files);
    return true;
}

namespace {

// A folder as Windows compares names, for the folders of the base folder.
std::set<std::u32string> FoldedFolders(const std::set<std::string> &folders) {
    // Folders with no exact code page 932 form are left out without a message, so they never count
    // as present in the base.
    std::set<std::u32string> out;
    for (const auto &f : folders) {
        std::string cp932, why;
        std::string with = f;
        std::replace(with.begin(), with.end(), '/', '\\');
        if (ExactCp932Name(with, cp932, why))
            out.insert(FoldName(cp932));
    }
    return out;
}

// Turns a '/' path into its Windows form before the code page 932 check.
std::string Shown(std::string folder) {
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}

// Patterns that pick out nothing are most likely mistyped: each one is named.
void WarnUnusedPatterns(const CreateOptions &options, const FolderScan &scan,
                        const std::vector<SourceFile> &carried,
                        std::vector<std::string> &warnings) {
    // Every pattern of every list is tried against all scanned files and then against the carried
    // ones. A pattern matching nothing gets one warning. A pattern matching only files the patch
    // leaves out gets the other. In a full build the carried files are the scanned ones, so only
    // the first warning can occur.
    const std::pair<const std::vector<std::string> *, const char *> lists[] = {
        {&options.alwaysPatterns, "--always"},
        {&options.missingPatterns, "--missing"},
        {&options.newerPatterns, "--newer"}};
    for (const auto &[patterns, option] : lists) {
        for (const auto &p : *patterns) {
            bool any = false, carriedAny = false;
            for (const auto &f : scan.files)
                any = any || MatchPattern(p, f.relative);
            for (const auto &f : carried)
                carriedAny = carriedAny || MatchPattern(p, f.relative);
            if (!any)
                warnings.push_back(std::string(option) + " " + p + " matches no file of " +
                                   options.folder);
            else if (!carriedAny)
                warnings.push_back(std::string(option) + " " + p +
                                   " matches only files unchanged from " + options.base +
                                   ", which the patch does not carry");
        }
    }
}

// The table the output will carry, checked as the program will read it: a table that
// would fail on the player's machine is refused here, with every entry that is wrong.
bool CheckCarriedConfig(const CreateOptions &options, const Bytes &image,
                        std::vector<std::string> &warnings, std::string &error) {
    // A table that cannot be found only yields a warning, and the build goes on. Findings that are
    // not errors become warnings. Errors are gathered into one message, one indented line each,
    // with their count.
    ConfigTable table;
    std::string why;
    if (!ReadCarriedTable(image, table, why)) {
        warnings.push_back("the stub's configuration table is not checked: " + why);
        return true;
    }
    ConfigCheckOptions check;
    std::string name = fs::path(options.outputPath).filename().string();
    // The base name runs up to the first '.', so "update.v2.exe" gives "update". A name without a
    // dot is taken whole.
    check.selfBaseName = name.substr(0, name.find('.'));
    check.installDirLength = options.installDirLength;
    std::string errors;
    std::size_t count = 0;
    for (const auto &f : CheckConfigTable(table, check)) {
        if (!f.error) {
            warnings.push_back(FindingText(f));
            continue;
        }
        errors += "\n  " + FindingText(f);
        ++count;
    }
    if (count) {
        // The message names the configuration file given for the stub, or else the stub itself.
        std::string from =
            options.stub.configPath.empty() ? "the stub's" : options.stub.configPath + "'s";
        error = from + " configuration table would fail on the player's machine (" +
                std::to_string(count) + (count == 1 ? " entry" : " entries") + "):" + errors;
        return false;
    }
    return true;
}

} // namespace

// Runs in order: checks the named files, reads and prepares the stub into plan.image, checks its
// table, scans the folder, compares against the base in a patch, adds the --delete names, places
// the folder records, and bounds the output size. Nothing is written here, so name rules and size
// limits all fail before any output exists.
bool PlanArchive(const CreateOptions &options, ArchivePlan &plan,
                 std::vector<std::string> &warnings, std::string &error) {
    plan = ArchivePlan{};
    plan.patch = !options.base.empty();
    // Named files are read whole: a FIFO or a device would be waited on, or never end.
    for (const std::string *named : {&options.stub.configPath, &options.stub.iconPath}) {
        std::error_code ec;
        // A path that does not exist passes this check.
        if (!named->empty() && fs::exists(*named, ec) && !fs::is_regular_file(*named, ec)) {
            error = *named + " is not a regular file";
            return false;
        }
    }
    Bytes stub;
    if (!ReadStub(options, stub, error))
        return false;
    if (!PrepareStub(stub, options.stub, plan.image, warnings, error))
        return false;
    // Releases the stub's bytes (up to 64 MiB plus the trailer) before the scans, since plan.image
    // holds the part that is kept.
    stub.clear();
    stub.shrink_to_fit();
    if (!CheckCarriedConfig(options, plan.image, warnings, error))
        return false;

    FolderScan scan;
    if (!ScanTree(options, options.folder, scan, warnings, error))
        return false;
    std::set<std::string> deletes;
    std::set<std::u32string> baseFolders;
    if (plan.patch) {
        // The base's names need only be readable: they are never written, only compared
        // and deleted (a deleted name is checked like any other below).
        CreateOptions relaxed = options;
        // The base is scanned without the install directory rule and without patterns, so no
        // pattern conflict can fail it. Its warnings are ignored.
        relaxed.installDirLength = 0;
        relaxed.alwaysPatterns.clear();
        relaxed.missingPatterns.clear();
        relaxed.newerPatterns.clear();
        FolderScan base;
        std::vector<std::string> ignored;
        if (!ScanTree(relaxed, options.base, base, ignored, error)) {
            error = options.base + ": " + error;
            return false;
        }
        std::error_code ec;
        // Checked after the base scan, so both folders are known to exist when they are compared.
        if (fs::equivalent(options.base, options.folder, ec)) {
            error = "--base " + options.base + " is the folder being packed";
            return false;
        }
        baseFolders = FoldedFolders(base.folders);
        std::map<std::u32string, const SourceFile *> old;
        // Keys are folded names. ScanTree has refused folded duplicates, so each key names one
        // base file.
        for (const auto &f : base.files)
            old[FoldName(f.name)] = &f;
        std::set<std::u32string> present;
        for (auto &f : scan.files) {
            std::u32string key = FoldName(f.name);
            present.insert(key);
            auto it = old.find(key);
            if (it == old.end()) {
                f.change = Change::Added;
                ++plan.added;
            } else {
                const SourceFile &was = *it->second;
                // A name whose case changed is carried, so that it comes out as written.
                bool same = was.name == f.name && was.size == f.size &&
                            SameContent(was.path, f.path, f.size, error);
                if (!error.empty())
                    return false;
                if (same) {
                    ++plan.unchanged;
                    continue;
                }
                f.change = Change::Changed;
                ++plan.changed;
            }
            // Only added and changed files go into the plan. Unchanged ones continued above.
            plan.files.push_back(f);
        }
        // Every base file with no folded counterpart in the folder gets a delete record under the
        // base's name. That name must now pass the real install directory rule.
        for (const auto &f : base.files) {
            if (present.count(FoldName(f.name)))
                continue;
            if (auto why = w::CheckName(f.name, options.installDirLength)) {
                error = f.relative + " of " + options.base +
                        " would need a delete record, whose name is refused: " + *why;
                return false;
            }
            deletes.insert(f.name);
            ++plan.removed;
        }
    } else {
        plan.files = scan.files;
    }
    WarnUnusedPatterns(options, scan, plan.files, warnings);

    // Each name is converted and checked. It is refused when it folds to any scanned file, carried
    // or unchanged. The set merges names with the same bytes and keeps names that differ only in
    // case.
    for (const auto &d : options.deleteNames) {
        std::string name;
        if (!StoredName(d, options, name, error))
            return false;
        for (const auto &f : scan.files)
            if (FoldName(f.name) == FoldName(name)) {
                error = "--delete " + d + " names a file of the folder (" + f.relative + ")";
                return false;
            }
        deletes.insert(name);
    }
    // Coming from a std::set, the delete names are in code page 932 byte order.
    plan.deletes.assign(deletes.begin(), deletes.end());
    if (plan.files.empty() && plan.deletes.empty())
        warnings.push_back(plan.patch ? "the folder holds nothing new: the archive holds no records"
                                      : "the archive holds no records");

    // Folders: a folder record goes before the first file in each folder (and each folder
    // above it) that is new, so that the program creates it where it is missing; a patch
    // makes only the folders its base does not have.
    plan.foldersBefore.assign(plan.files.size(), {});
    {
        // made starts with the base's folders, so a patch creates only new ones. Each '\' in a
        // file name ends a folder prefix, and the first file in plan order to need that prefix
        // gets the record, outer folders first. Example: "a\b\c.txt" with nothing made gets "a"
        // and "a\b". A later "a\d.txt" gets none.
        std::set<std::u32string> made = baseFolders;
        for (std::size_t i = 0; i < plan.files.size(); ++i) {
            const std::string &name = plan.files[i].name;
            for (std::size_t at = 0; at < name.size(); ++at) {
                unsigned char c = static_cast<unsigned char>(name[at]);
                if (c == '\\') {
                    std::string folder = name.substr(0, at);
                    if (made.insert(FoldName(folder)).second)
                        plan.foldersBefore[i].push_back(folder);
                } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
                    ++at; // the second byte of a double-byte character is no separator
                }
            }
        }
    }
    // Finds a scanned folder, written with '/', among the base's folders by the same folded key.
    auto inBase = [&](const std::string &folder) {
        std::string cp932, why;
        return ExactCp932Name(Shown(folder), cp932, why) && baseFolders.count(FoldName(cp932));
    };
    // Warns once for each folder with no file in it or below it, except a folder a patch's base
    // already has. The prefix test appends "/", so "ab" is not taken as lying under "a".
    for (const auto &folder : scan.folders) {
        bool used = false;
        for (const auto &f : scan.foldersWithFiles)
            used = used || f == folder || f.rfind(folder + "/", 0) == 0;
        if (!used && !(plan.patch && inBase(folder)))
            warnings.push_back(folder + ": an empty folder is not carried");
    }

    // Sizes: the largest each payload can become, so that the limits hold before anything
    // is written. Auto mode keeps a compressed payload only when it is smaller.
    // The checksum record (37 bytes), a filler of at most 28 bytes, and the folder records.
    std::uint64_t total = plan.image.size() + w::EncodeTrailer(0, 0).size() + 37 + 28;
    for (const auto &folders : plan.foldersBefore)
        for (const auto &folder : folders)
            total += 21 + folder.size() + 8;
    for (const auto &name : plan.deletes)
        total += 21 + name.size();
    for (const auto &f : plan.files) {
        std::uint64_t payload = f.size;
        if (options.compress == CompressMode::Always)
            payload = 8 + f.size + (f.size + 7) / 8;
        // Only the Always bound can pass the payload limit, since ScanTree already keeps file
        // sizes below it.
        if (payload > w::kMaxPayloadSize) {
            error = f.relative + ": its compressed payload could reach 2 GiB; use --compress auto";
            return false;
        }
        total += 21 + f.name.size() + payload;
        plan.fileBytes += f.size;
    }
    // kMaxFileSize bounds the whole output, which the message gives as 4 GiB.
    if (total > w::kMaxFileSize) {
        error = "the update program would reach 4 GiB (" + std::to_string(total) +
                " bytes at most), beyond the program's 32-bit offsets";
        return false;
    }
    return true;
}

namespace {

// Writes the records of a plan in order. Compressed payloads are cut into blocks that the
// encoder pool encodes while the file is still being read; their tokens are written as they
// come back, in order, into a record whose payload size is filled in at its end. In auto
// mode a payload that reaches the file's size is taken back and the file stored instead.
class RecordWriter {
  public:
    // A jobs value of 0 takes the pool's default number of workers.
    RecordWriter(const CreateOptions &options, const ArchivePlan &plan, w::ArchiveFileWriter &out,
                 CreateSummary &summary)
        : options_(options), plan_(plan), out_(out), summary_(summary),
          pool_(options.jobs ? options.jobs : w::lzss::DefaultJobs()) {}

    // Items are numbered with deletes first (0 to D-1) and files after them. Each enters the pool
    // in that order, either as a mark with no data or as blocks. TakeOne writes the results as
    // Next returns them, so all delete records come first, then each file's folder records and its
    // record. The final loop drains the pool.
    void Run() {
        Progress();
        std::size_t index = 0;
        for (; index < plan_.deletes.size(); ++index)
            Mark(index);
        for (const SourceFile &f : plan_.files) {
            // Empty files and Never mode never reach the encoder: a mark stands for the whole
            // file.
            bool compress = options_.compress != CompressMode::Never && f.size > 0;
            if (compress)
                QueueBlocks(index, f);
            else
                Mark(index);
            ++index;
        }
        while (!pool_.Empty())
            TakeOne();
    }

  private:
    // Puts the item index above one low bit that flags the item's last piece. Example: index 5
    // gives 11 for its last piece and 10 otherwise.
    static std::uint64_t Tag(std::size_t index, bool last) {
        return std::uint64_t(index) << 1 | (last ? 1 : 0);
    }

    w::Record Head(const SourceFile &f, std::uint8_t kind) const {
        w::Record r;
        r.name = f.name;
        r.attributes = f.attributes;
        r.time = f.time;
        r.kind = kind;
        return r;
    }

    // The folder records that go before a file's record.
    void MakeFolders(std::size_t index) {
        // foldersBefore is indexed by file position, hence the delete count is subtracted.
        for (const auto &folder : plan_.foldersBefore[index - plan_.deletes.size()]) {
            out_.Add(w::MakeFolderRecord(folder));
            ++summary_.folderRecords;
        }
    }

    void Progress() {
        if (options_.progress)
            options_.progress(done_, plan_.fileBytes);
    }

    // Writes finished results while the pool is full, bounding how many blocks are held in memory.
    // The TakeOne calls may abandon a compressed file as they go.
    void WaitForRoom() {
        while (pool_.Full())
            TakeOne();
    }

    void Mark(std::size_t index) {
        WaitForRoom();
        pool_.Mark(Tag(index, true));
    }

    // Cuts the file into kBlockSize blocks. Each buffer holds the last kWindowSize bytes read
    // before the block, followed by the block itself at offset kWindowSize, so matches can reach
    // back across block ends. A short read, or a byte left after f.size, means the file changed
    // and throws.
    void QueueBlocks(std::size_t index, const SourceFile &f) {
        std::ifstream in(f.path, std::ios::binary);
        if (!in)
            throw w::WriterError("cannot read " + f.path);
        std::string history; // the last bytes of the file read so far
        for (std::uint64_t start = 0; start < f.size; start += w::lzss::kBlockSize) {
            WaitForRoom();
            // An earlier block of this file may have been taken inside WaitForRoom and made the
            // file stored instead. Then reading stops.
            if (abandoned_ == index)
                return; // stored after all: the rest is not needed
            std::size_t n =
                std::size_t(std::min<std::uint64_t>(w::lzss::kBlockSize, f.size - start));
            w::lzss::BlockJob job = w::lzss::MakeBlockJob(n, std::size_t(start));
            w::lzss::FillHistory(history, job.buffer.get());
            char *data = reinterpret_cast<char *>(job.buffer.get()) + w::lzss::kWindowSize;
            in.read(data, std::streamsize(n));
            if (std::size_t(in.gcount()) != n)
                throw w::WriterError(f.relative + " changed while being packed");
            // Appends at most kWindowSize bytes of this block and trims the front, so the history
            // is always the file's last kWindowSize bytes, or all of them when fewer were read.
            std::size_t keep = std::min<std::size_t>(n, w::lzss::kWindowSize);
            history.append(data + n - keep, keep);
            if (history.size() > w::lzss::kWindowSize)
                history.erase(0, history.size() - w::lzss::kWindowSize);
            // Only the block ending at f.size carries the last flag.
            pool_.Queue(std::move(job), Tag(index, start + n == f.size));
        }
        if (in.peek() != std::char_traits<char>::eof())
            throw w::WriterError(f.relative + " changed while being packed");
    }

    // Rechecks the size before the stored copy. AddStoredFile reads the payload from the path.
    void WriteStored(const SourceFile &f) {
        std::error_code ec;
        if (fs::file_size(f.path, ec) != f.size || ec)
            throw w::WriterError(f.relative + " changed while being packed");
        out_.AddStoredFile(Head(f, f.storedKind), f.path);
        summary_.payloadBytes += f.size;
    }

    // A result without a block is a mark: a delete record, or a whole stored or empty file. Block
    // results feed the one open compressed record. A file's first block opens its record, writing
    // its folder records, a zeroed head of kHeadSize bytes and a fresh token stream.
    void TakeOne() {
        w::lzss::EncoderPool::Result r = pool_.Next();
        std::size_t index = std::size_t(r.tag >> 1);
        bool last = r.tag & 1;
        if (index < plan_.deletes.size()) {
            out_.Add(w::MakeDeleteRecord(plan_.deletes[index]));
            ++summary_.deleteRecords;
            return;
        }
        const SourceFile &f = plan_.files[index - plan_.deletes.size()];
        if (!r.block) {
            MakeFolders(index);
            // Stored, or an empty file (compressed only when asked to, as an empty stream).
            if (f.size == 0 && options_.compress == CompressMode::Always) {
                std::error_code ec;
                if (fs::file_size(f.path, ec) != 0)
                    throw w::WriterError(f.relative + " changed while being packed");
                w::Record record = Head(f, w::CompressedKindOf(f.storedKind));
                record.payload = w::lzss::MakeCompressedPayload("");
                out_.Add(record);
                summary_.payloadBytes += record.payload.size();
                ++summary_.compressedRecords;
            } else {
                WriteStored(f);
            }
            ++summary_.fileRecords;
            done_ += f.size;
            Progress();
            return;
        }
        if (abandoned_ == index)
            return;
        if (open_ != index) {
            MakeFolders(index);
            out_.BeginPayload(Head(f, w::CompressedKindOf(f.storedKind)));
            // Zeros reserve the head. EndPayload receives the real one once the lengths are known.
            out_.AppendPayload(std::string(w::lzss::kHeadSize, '\0'));
            stream_ = w::lzss::TokenStream();
            open_ = index;
            counted_ = 0;
        }
        stream_.Append(r.tokens);
        // Take hands over the tokens ready for writing, and on the last block all that remain.
        out_.AppendPayload(stream_.Take(last));
        done_ += r.size;
        counted_ += r.size;
        std::uint64_t payload = w::lzss::kHeadSize + stream_.Length();
        // In Auto mode the record is dropped as soon as kHeadSize plus the tokens so far reach the
        // file's size. Example: a 1000-byte file whose running length reaches 1003 after one block
        // is stored. Its later blocks are dropped when they come back.
        if (options_.compress == CompressMode::Auto && payload >= f.size) {
            // It will not be smaller than the file: stored instead.
            out_.AbandonPayload();
            open_ = kNone;
            abandoned_ = index;
            WriteStored(f);
            ++summary_.fileRecords;
            // done_ already holds the blocks taken so far. Adding the rest counts the whole file
            // once, and the dropped blocks add nothing later.
            done_ += f.size - counted_; // the blocks that will not be taken
            Progress();
            return;
        }
        if (last) {
            std::string head;
            // Token stream length, then original size, as 32-bit values. The plan's payload limit
            // keeps both within range.
            w::PutU32(head, std::uint32_t(stream_.Length()));
            w::PutU32(head, std::uint32_t(f.size));
            out_.EndPayload(head);
            open_ = kNone;
            // payloadBytes counts the head and the tokens.
            summary_.payloadBytes += payload;
            ++summary_.fileRecords;
            ++summary_.compressedRecords;
        }
        Progress();
    }

    // Marks that no compressed record is open, or that no file has been abandoned.
    static constexpr std::size_t kNone = std::size_t(-1);
    const CreateOptions &options_;
    const ArchivePlan &plan_;
    w::ArchiveFileWriter &out_;
    CreateSummary &summary_;
    w::lzss::EncoderPool pool_;
    w::lzss::TokenStream stream_;
    // open_ is the file whose compressed record is being written. abandoned_ is the file stored
    // after all, whose remaining blocks are ignored. Results come back in order, so each holds at
    // most one file.
    std::size_t open_ = kNone, abandoned_ = kNone;
    // Bytes of file data accounted so far, reported against plan.fileBytes.
    std::uint64_t done_ = 0;
    std::uint64_t counted_ = 0; // bytes of the open record's blocks taken so far
};

} // namespace

bool WriteArchive(const CreateOptions &options, const ArchivePlan &plan, const std::string &path,
                  CreateSummary &summary, std::string &error) {
    // The plan's counts are copied first. After a failure the summary keeps them along with any
    // partial record counts.
    summary = CreateSummary{};
    summary.imageLength = plan.image.size();
    summary.fileBytes = plan.fileBytes;
    summary.patch = plan.patch;
    summary.changed = plan.changed;
    summary.added = plan.added;
    summary.unchanged = plan.unchanged;
    summary.removed = plan.removed;
    try {
        w::BuildOptions build;
        build.installDirLength = options.installDirLength;
        // Checksum and alignment are on, matching the checksum record and filler that PlanArchive
        // allows for.
        build.checksum = true;
        build.align = true;
        w::ArchiveFileWriter writer(path, build);
        writer.WriteImage(
            std::string_view(reinterpret_cast<const char *>(plan.image.data()), plan.image.size()));
        RecordWriter records(options, plan, writer, summary);
        records.Run();
        summary.outputSize = writer.Finish();
        summary.records = writer.RecordCount();
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

bool Create(const CreateOptions &options, std::vector<std::string> &warnings, std::string &error,
            CreateSummary *summary) {
    // Checks everything it can before planning: the output is not a folder, its folder exists, it
    // is not replaced without --force, the time zone is known, and it lies in neither the packed
    // folder nor the base. Only then does it plan, write a temporary file beside the output and
    // rename that file over it.
    std::error_code ec;
    if (fs::is_directory(options.outputPath, ec)) {
        error = options.outputPath + " is a folder";
        return false;
    }
    {
        // The temporary output is made beside the output; say which folder is missing
        // rather than naming that temporary file.
        fs::path parent = fs::path(options.outputPath).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            error = "cannot write " + options.outputPath + ": no folder " + parent.string();
            return false;
        }
    }
    if (fs::exists(options.outputPath, ec) && !options.force) {
        error = options.outputPath + " exists; use --force to replace it";
        return false;
    }
    if (!w::IsKnownTimeZone(options.timeZone)) {
        error = "unknown time zone '" + options.timeZone + "'";
        return false;
    }
    for (const std::string *folder : {&options.folder, &options.base}) {
        if (folder->empty())
            continue;
        // weakly_canonical resolves the existing parts, so links and ".." cannot hide that one
        // path lies in the other. A relative path not starting with ".." means inside. Example:
        // "pkg/out.exe" with folder "pkg" gives "out.exe", which is refused.
        fs::path out = fs::weakly_canonical(options.outputPath, ec);
        fs::path inside = fs::weakly_canonical(*folder, ec);
        auto rel = out.lexically_relative(inside);
        // An empty result means canonicalisation gave nothing, and then the check is skipped.
        if (!inside.empty() && !rel.empty() && *rel.begin() != "..") {
            error = "the output " + options.outputPath + " lies inside the folder " +
                    (folder == &options.base ? "given as --base" : "being packed");
            return false;
        }
    }
    ArchivePlan plan;
    if (!PlanArchive(options, plan, warnings, error))
        return false;

    std::string temp = TempPathFor(options.outputPath);
    // The buffer names the temporary file only while it is being written, so
    // RemoveUnfinishedOutput acts only then.
    SetUnfinished(temp);
    CreateSummary written;
    if (!WriteArchive(options, plan, temp, written, error)) {
        fs::remove(temp, ec);
        g_unfinished[0] = 0;
        return false;
    }
    // Gives the output the stub's permissions, so an executable stub yields an executable program.
    // Errors here are ignored.
    fs::permissions(temp, fs::status(options.stubPath, ec).permissions(), ec);
    // The rename replaces an existing output, which --force allowed above. If it fails, the
    // temporary file is removed.
    fs::rename(temp, options.outputPath, ec);
    if (ec) {
        g_unfinished[0] = 0;
        std::error_code ignored;
        fs::remove(temp, ignored);
        error = "cannot write " + options.outputPath + ": " + ec.message();
        return false;
    }
    g_unfinished[0] = 0;
    if (summary)
        *summary = written;
    return true;
}

// Uses only the fixed buffer and std::remove. It deletes the temporary output while a write is
// under way and does nothing at other times.
void RemoveUnfinishedOutput() {
    if (g_unfinished[0])
        std::remove(g_unfinished);
}

} // namespace pack
