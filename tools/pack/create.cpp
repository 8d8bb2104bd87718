// Building an update program: the folder's files become records behind the stub's image.
#include "pack/pack.h"
#include "pack/text.h"

#include "hostlib/cp932.h"

#include "writer/archive_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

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

void SetUnfinished(const std::string &path) {
    if (path.size() < sizeof g_unfinished) {
        std::copy(path.begin(), path.end(), g_unfinished);
        g_unfinished[path.size()] = 0;
    }
}

constexpr std::uint32_t ATTR_READONLY = 0x1;
constexpr std::uint32_t ATTR_ARCHIVE = 0x20;
constexpr std::uint32_t ATTR_NORMAL = 0x80;
// Bits SetFileAttributesA takes: READONLY, HIDDEN, SYSTEM, ARCHIVE, NORMAL, TEMPORARY,
// OFFLINE, NOT_CONTENT_INDEXED.
constexpr std::uint32_t ATTR_SETTABLE = 0x31A7;

std::u32string CodePoints(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out += cp == '\\' ? U'/' : cp;
    }
    return out;
}

char32_t Fold(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool Glob(const char32_t *p, const char32_t *pe, const char32_t *n, const char32_t *ne) {
    while (p < pe) {
        if (*p == '*') {
            bool any = p + 1 < pe && p[1] == '*';
            const char32_t *rest = p + (any ? 2 : 1);
            if (any && rest < pe && *rest == '/' && Glob(rest + 1, pe, n, ne))
                return true; // "**/" also stands for no folder at all
            for (const char32_t *s = n;; ++s) {
                if (Glob(rest, pe, s, ne))
                    return true;
                if (s == ne || (!any && *s == '/'))
                    return false;
            }
        }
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
                if ((Fold(*n) >= Fold(lo) && Fold(*n) <= Fold(hi)) || (*n >= lo && *n <= hi))
                    hit = true;
            }
            if (closed) {
                if (hit == negate)
                    return false;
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
    return n == ne;
}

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
    std::u32string out = CodePoints(cp932::ToUtf8(name).value_or(name));
    for (char32_t &c : out) {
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

std::optional<std::uint32_t> DosAttributes(const fs::path &path) {
#ifdef __linux__
    char buf[256];
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
    if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X'))
        return std::nullopt;
    buf[n] = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(buf + 2, &end, 16);
    if (end == buf + 2)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
#else
    (void)path;
    return std::nullopt;
#endif
}

std::uint32_t FileAttributes(const fs::path &path, fs::perms perms) {
    std::uint32_t a = DosAttributes(path).value_or(ATTR_ARCHIVE) & ATTR_SETTABLE & ~ATTR_READONLY;
    if ((perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
        fs::perms::none)
        a |= ATTR_READONLY;
    if (a & ~ATTR_NORMAL)
        a &= ~ATTR_NORMAL; // NORMAL is valid only alone
    return a ? a : ATTR_NORMAL;
}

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

bool ReadFileBytes(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A name in code page 932 that reads back as exactly the text given. The converter maps
// some characters one way only (U+00A5 YEN SIGN to 0x5C, which Windows reads as a folder
// separator; U+203E to '~'; U+301C to the full-width tilde): such a name would arrive
// under another name, or in another folder, so it is refused with what it would become.
bool ExactCp932Name(const std::string &utf8, std::string &name, std::string &why) {
    auto converted = cp932::FromUtf8(utf8);
    if (!converted) {
        why = "has no code page 932 form";
        return false;
    }
    name = *converted;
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
    std::string with = utf8, why;
    std::replace(with.begin(), with.end(), '/', '\\');
    if (!ExactCp932Name(with, name, why)) {
        error = "name '" + utf8 + "' " + why;
        return false;
    }
    if (auto why = w::CheckName(name, options.installDirLength)) {
        error = "name '" + utf8 + "' is refused: " + *why;
        return false;
    }
    return true;
}

} // namespace

bool MatchPattern(const std::string &pattern, const std::string &relative) {
    std::u32string p = CodePoints(pattern), n = CodePoints(relative);
    if (p.find(U'/') == std::u32string::npos) {
        size_t slash = n.rfind(U'/');
        if (slash != std::u32string::npos)
            n = n.substr(slash + 1);
    }
    return Glob(p.data(), p.data() + p.size(), n.data(), n.data() + n.size());
}

bool ScanFolder(const CreateOptions &options, std::vector<SourceFile> &files,
                std::vector<std::string> &warnings, std::string &error) {
    files.clear();
    std::error_code ec;
    fs::path root(options.folder);
    if (!fs::is_directory(root, ec)) {
        error = "cannot read folder " + options.folder;
        return false;
    }
    std::set<std::string> folders, foldersWithFiles;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        error = "cannot read folder " + options.folder + ": " + ec.message();
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry &entry = *it;
        fs::path rel = entry.path().lexically_relative(root);
        std::vector<std::string> parts;
        for (const auto &part : rel) {
            auto u8 = part.u8string();
            parts.emplace_back(u8.begin(), u8.end());
        }
        std::string relative = Join(parts, '/');
        std::error_code sec;
        if (entry.is_directory(sec)) {
            if (entry.is_symlink(sec)) {
                warnings.push_back(relative + ": a link to a folder is not followed");
                it.disable_recursion_pending();
            } else {
                folders.insert(relative);
            }
            continue;
        }
        if (!entry.is_regular_file(sec)) {
            error = relative + ": not a regular file";
            return false;
        }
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
        if (!ExactCp932Name(Join(parts, '\\'), f.name, why)) {
            error = relative + ": the name " + why;
            return false;
        }
        if (auto why = w::CheckName(f.name, options.installDirLength)) {
            error = relative + ": the name is refused: " + *why;
            return false;
        }
        f.size = entry.file_size(sec);
        if (sec) {
            error = "cannot read " + f.path + ": " + sec.message();
            return false;
        }
        if (f.size > w::kMaxPayloadSize) {
            error = relative + ": files of 2 GiB or more cannot be carried";
            return false;
        }
        auto mtime = entry.last_write_time(sec);
        if (sec) {
            error = "cannot read " + f.path + ": " + sec.message();
            return false;
        }
        auto sys = std::chrono::file_clock::to_sys(mtime);
        std::int64_t unix =
            std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
        auto local = w::LocalTimeFromUnix(unix, options.timeZone);
        if (!local) {
            error = relative + ": its last-write time has no valid packed local time";
            return false;
        }
        f.time = *local;
        f.attributes = FileAttributes(entry.path(), entry.status(sec).permissions());
        bool always = false, missing = false;
        for (const auto &p : options.alwaysPatterns)
            always = always || MatchPattern(p, relative);
        for (const auto &p : options.missingPatterns)
            missing = missing || MatchPattern(p, relative);
        if (always && missing) {
            error = relative + ": matches both an --always and a --missing pattern";
            return false;
        }
        f.storedKind = always ? 1 : missing ? 2 : 0;
        if (parts.size() > 1)
            foldersWithFiles.insert(Join({parts.begin(), parts.end() - 1}, '/'));
        files.push_back(std::move(f));
    }
    if (ec) {
        error = "cannot read folder " + options.folder + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile &a, const SourceFile &b) { return a.name < b.name; });
    std::map<std::u32string, const SourceFile *> folded;
    for (const auto &f : files) {
        auto [at, fresh] = folded.emplace(FoldName(f.name), &f);
        if (!fresh) {
            error = at->second->relative + " and " + f.relative +
                    " are the same file on Windows (names differ only in case)";
            return false;
        }
    }
    for (const auto &folder : folders) {
        bool used = false;
        for (const auto &f : foldersWithFiles)
            used = used || f == folder || f.rfind(folder + "/", 0) == 0;
        if (!used)
            warnings.push_back(folder + ": an empty folder is not carried");
    }
    return true;
}

bool Create(const CreateOptions &options, std::vector<std::string> &warnings, std::string &error) {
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
    {
        fs::path out = fs::weakly_canonical(options.outputPath, ec);
        fs::path folder = fs::weakly_canonical(options.folder, ec);
        auto rel = out.lexically_relative(folder);
        if (!folder.empty() && !rel.empty() && *rel.begin() != "..") {
            error = "the output " + options.outputPath + " lies inside the folder being packed";
            return false;
        }
    }
    std::string stubBytes;
    if (!fs::is_regular_file(options.stubPath, ec) || !ReadFileBytes(options.stubPath, stubBytes)) {
        error = "cannot read the stub " + options.stubPath;
        return false;
    }
    Bytes image;
    if (!PrepareStub(Bytes(stubBytes.begin(), stubBytes.end()), options.stub, image, warnings,
                     error))
        return false;

    std::vector<SourceFile> files;
    if (!ScanFolder(options, files, warnings, error))
        return false;
    std::set<std::string> deletes;
    for (const auto &d : options.deleteNames) {
        std::string name;
        if (!StoredName(d, options, name, error))
            return false;
        for (const auto &f : files)
            if (FoldName(f.name) == FoldName(name)) {
                error = "--delete " + d + " names a file of the folder (" + f.relative + ")";
                return false;
            }
        deletes.insert(name);
    }
    if (files.empty() && deletes.empty())
        warnings.push_back("the archive holds no records");

    // Sizes: the largest each payload can become, so that the limits hold before anything
    // is written. Auto mode keeps a compressed payload only when it is smaller.
    // The checksum record, a filler of at most 28 bytes, and a folder record for each folder
    // the files need, made before the first file in it.
    std::uint64_t total = image.size() + w::EncodeTrailer(0, 0).size() + 37 + 28;
    std::vector<std::vector<std::string>> foldersBefore(files.size());
    {
        std::set<std::u32string> made;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string &name = files[i].name;
            for (std::size_t at = 0; at < name.size(); ++at) {
                unsigned char c = static_cast<unsigned char>(name[at]);
                if (c == '\\') {
                    std::string folder = name.substr(0, at);
                    if (made.insert(FoldName(folder)).second) {
                        foldersBefore[i].push_back(folder);
                        total += 21 + folder.size() + 8;
                    }
                } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
                    ++at; // the second byte of a double-byte character is no separator
                }
            }
        }
    }
    std::uint64_t bytes = 0;
    for (const auto &name : deletes)
        total += 21 + name.size();
    for (const auto &f : files) {
        std::uint64_t payload = f.size;
        if (options.compress == CompressMode::Always)
            payload = 8 + f.size + (f.size + 7) / 8;
        if (payload > w::kMaxPayloadSize) {
            error = f.relative + ": its compressed payload could reach 2 GiB; use --compress auto";
            return false;
        }
        total += 21 + f.name.size() + payload;
        bytes += f.size;
    }
    if (total > w::kMaxFileSize) {
        error = "the update program would reach 4 GiB (" + std::to_string(total) +
                " bytes at most), beyond the program's 32-bit offsets";
        return false;
    }

    std::string temp = TempPathFor(options.outputPath);
    SetUnfinished(temp);
    try {
        w::BuildOptions build;
        build.installDirLength = options.installDirLength;
        build.checksum = true;
        build.align = true;
        w::ArchiveFileWriter writer(temp, build);
        writer.WriteImage(
            std::string_view(reinterpret_cast<const char *>(image.data()), image.size()));
        for (const auto &name : deletes)
            writer.Add(w::MakeDeleteRecord(name));
        std::uint64_t done = 0;
        if (options.progress)
            options.progress(0, bytes);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const SourceFile &f = files[i];
            for (const auto &folder : foldersBefore[i])
                writer.Add(w::MakeFolderRecord(folder));
            w::Record record;
            record.name = f.name;
            record.attributes = f.attributes;
            record.time = f.time;
            record.kind = f.storedKind;
            if (options.compress == CompressMode::Never) {
                std::error_code sec;
                if (fs::file_size(f.path, sec) != f.size)
                    throw w::WriterError(f.relative + " changed while being packed");
                writer.AddStoredFile(record, f.path);
            } else {
                std::string content;
                if (!ReadFileBytes(f.path, content))
                    throw w::WriterError("cannot read " + f.path);
                if (content.size() != f.size)
                    throw w::WriterError(f.relative + " changed while being packed");
                std::string payload = w::lzss::MakeCompressedPayload(content);
                if (options.compress == CompressMode::Always || payload.size() < content.size()) {
                    record.kind = w::CompressedKindOf(f.storedKind);
                    record.payload = std::move(payload);
                } else {
                    record.payload = std::move(content);
                }
                writer.Add(record);
            }
            done += f.size;
            if (options.progress)
                options.progress(done, bytes);
        }
        writer.Finish();
    } catch (const std::exception &e) {
        fs::remove(temp, ec);
        g_unfinished[0] = 0;
        error = e.what();
        return false;
    }
    fs::permissions(temp, fs::status(options.stubPath, ec).permissions(), ec);
    fs::rename(temp, options.outputPath, ec);
    if (ec) {
        g_unfinished[0] = 0;
        std::error_code ignored;
        fs::remove(temp, ignored);
        error = "cannot write " + options.outputPath + ": " + ec.message();
        return false;
    }
    g_unfinished[0] = 0;
    return true;
}

void RemoveUnfinishedOutput() {
    if (g_unfinished[0])
        std::remove(g_unfinished);
}

} // namespace pack
