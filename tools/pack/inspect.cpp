// Listing, verifying and extracting an update program's archive.
#include "pack/pack.h"
#include "pack/text.h"

#include "hostlib/calendar.h"
#include "hostlib/cp932.h"

#include "archive/format.h"
#include "writer/archive_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace fs = std::filesystem;
namespace w = rivar::writer;

namespace pack {
namespace {

std::int64_t AsUtc(const w::PackedTime &t) {
    return calendar::DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

std::string Json(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Decoded size for compressed records as the head says it, else the payload size.
std::string SizeColumn(const w::RecordInfo &r) {
    if (w::IsCompressedKind(r.kind))
        return std::to_string(r.storedSize);
    if (w::IsStoredKind(r.kind))
        return std::to_string(r.payloadSize);
    return "-";
}

std::string FoldAscii(const std::string &name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = out[i];
        if (cp932::IsLeadByte(c))
            ++i;
        else if (c >= 'a' && c <= 'z')
            out[i] = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The version information of the image in front of the records, for list.
void VersionInfoSection(const std::string &path, const w::ArchiveInfo &info, bool json,
                        std::ostream &out) {
    std::uint64_t image = info.firstRecordOffset;
    // Without a readable trailer (a stub, say) the whole file is taken for the image, up to
    // a size a program image can have.
    if (image == 0 && info.records.empty() && info.fileSize <= (std::uint64_t(64) << 20))
        image = info.fileSize;
    if (image == 0 || image > info.fileSize) {
        if (json)
            out << ",\n  \"versionInfo\": null";
        return;
    }
    std::ostringstream text;
    std::string error;
    bool ok = PrintFileVersionInfo(path, image, json, text, error);
    if (json)
        out << ",\n  \"versionInfo\": " << (ok ? text.str() : "null")
            << (ok ? "" : ",\n  \"versionInfoProblem\": " + Json(error));
    else
        out << (ok ? text.str() : "version information unreadable: " + error + "\n");
}

std::string Label(size_t index, const w::RecordInfo &r) {
    return "record " + std::to_string(index + 1) + " (" + DisplayName(r.name) + ")";
}

} // namespace

std::string KindLabel(std::uint8_t kind) {
    if (!w::IsKnownKind(kind))
        return "unknown(" + std::to_string(kind) + ")";
    return w::KindName(kind);
}

// The label of a record as it lies: an extension of ours only with its magic.
static std::string RecordLabel(const w::RecordInfo &r) {
    if (r.extension || r.kind == rivar_format::RECORD_FILLER)
        return w::KindName(r.kind);
    return KindLabel(r.kind);
}

// "signature: ..." and "checksum: ..." lines.
static void SignatureLines(const w::ArchiveInfo &info, std::ostream &out) {
    if (info.signedFile)
        out << "signature: present (certificate table of " << info.certificateSize << " bytes at "
            << info.certificateOffset << ", " << info.padding << " bytes of padding before it)\n";
    else
        out << "signature: none\n";
    if (!info.hasChecksum)
        out << "checksum: none\n";
    else if (!info.checksumComputed)
        out << "checksum: CRC-32C " << w::HexDigest(info.checksumStored) << " (not checked)\n";
    else
        out << "checksum: CRC-32C " << w::HexDigest(info.checksumStored)
            << (*info.checksumComputed == info.checksumStored ? " (matches)\n" : " (MISMATCH)\n");
}

std::string AttributeLetters(std::uint32_t a) {
    std::string s = "----";
    if (a & 0x1)
        s[0] = 'R';
    if (a & 0x2)
        s[1] = 'H';
    if (a & 0x4)
        s[2] = 'S';
    if (a & 0x20)
        s[3] = 'A';
    std::uint32_t rest = a & ~0x27u;
    if (rest) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "+0x%X", rest);
        s += hex;
    }
    return s;
}

std::optional<std::int64_t> UnixFromLocal(const w::PackedTime &t, const std::string &zone) {
    std::int64_t base = AsUtc(t), guess = base;
    for (int round = 0; round < 3; ++round) {
        auto local = w::LocalTimeFromUnix(guess, zone);
        if (!local)
            return std::nullopt;
        if (*local == t)
            return guess;
        guess = base - (AsUtc(*local) - guess);
    }
    return guess; // a local time skipped by a clock change: the nearest instant
}

bool List(const std::string &path, bool json, std::ostream &out, std::string &error) {
    w::ArchiveInfo info;
    w::ReadOptions ro;
    ro.checkNames = false;
    ro.refuseChecksumMismatch = false;
    auto problem = w::ReadArchiveFile(path, info, ro);
    if (!problem && info.checksumComputed && *info.checksumComputed != info.checksumStored)
        problem = "checksum mismatch: the archive says " + w::HexDigest(info.checksumStored) +
                  ", its bytes give " + w::HexDigest(*info.checksumComputed);
    std::uint64_t end = info.archiveEnd >= 44 ? info.archiveEnd - 44 : 0;
    if (json) {
        out << "{\n  \"file\": " << Json(path) << ",\n  \"fileSize\": " << info.fileSize
            << ",\n  \"firstRecordOffset\": " << info.firstRecordOffset
            << ",\n  \"recordCount\": " << info.recordCount << ",\n  \"endOfRecords\": " << end
            << ",\n  \"records\": [";
        for (size_t i = 0; i < info.records.size(); ++i) {
            const auto &r = info.records[i];
            out << (i ? ",\n" : "\n") << "    {\"offset\": " << r.offset
                << ", \"kind\": " << int(r.kind) << ", \"kindName\": " << Json(RecordLabel(r))
                << ", \"payloadSize\": " << r.payloadSize;
            if (w::IsCompressedKind(r.kind))
                out << ", \"originalSize\": " << r.storedSize;
            else if (w::IsStoredKind(r.kind))
                out << ", \"originalSize\": " << r.payloadSize;
            out << ", \"time\": " << Json(w::FormatTime(r.time))
                << ", \"attributes\": " << r.attributes
                << ", \"attributeLetters\": " << Json(AttributeLetters(r.attributes))
                << ", \"name\": " << Json(DisplayName(r.name)) << "}";
        }
        out << (info.records.empty() ? "]" : "\n  ]");
        out << ",\n  \"signed\": " << (info.signedFile ? "true" : "false");
        if (info.signedFile)
            out << ",\n  \"certificateOffset\": " << info.certificateOffset
                << ",\n  \"certificateSize\": " << info.certificateSize;
        out << ",\n  \"checksum\": "
            << (info.hasChecksum ? Json(w::HexDigest(info.checksumStored)) : "null");
        if (info.hasChecksum)
            out << ",\n  \"checksumMatches\": "
                << (info.checksumComputed && *info.checksumComputed == info.checksumStored
                        ? "true"
                        : "false");
        VersionInfoSection(path, info, true, out);
        if (problem)
            out << ",\n  \"problem\": " << Json(*problem);
        out << "\n}\n";
    } else {
        char line[512];
        std::snprintf(line, sizeof line, "%-20s %12s %12s  %-19s  %-4s  %s\n", "KIND", "PAYLOAD",
                      "SIZE", "TIME (LOCAL)", "ATTR", "NAME");
        out << line;
        for (const auto &r : info.records) {
            std::snprintf(line, sizeof line, "%-20s %12lu %12s  %-19s  %-4s  ",
                          RecordLabel(r).c_str(), (unsigned long)r.payloadSize,
                          SizeColumn(r).c_str(), w::FormatTime(r.time).c_str(),
                          AttributeLetters(r.attributes).c_str());
            out << line << DisplayName(r.name) << "\n";
        }
        out << "image length (first record offset): " << info.firstRecordOffset << "\n"
            << "records: " << info.records.size() << " (trailer's record count " << info.recordCount
            << ")\n"
            << "end of records: " << end << "\n"
            << "file size: " << info.fileSize << "\n";
        SignatureLines(info, out);
        VersionInfoSection(path, info, false, out);
    }
    if (problem) {
        error = path + ": " + *problem;
        return false;
    }
    return true;
}

bool Verify(const std::string &path, const VerifyOptions &options, std::ostream &out,
            std::string &error) {
    w::ArchiveInfo info;
    w::ReadOptions ro;
    ro.installDirLength = options.installDirLength;
    if (auto problem = w::ReadArchiveFile(path, info, ro)) {
        error = path + ": " + *problem;
        return false;
    }
    std::uint64_t size = 0;
    w::ByteSource source = w::FileSource(path, size);
    // The last writing record of a name is what the install directory ends up with.
    std::map<std::string, std::string> contents;
    std::map<std::string, size_t> recordOf;
    size_t decoded = 0;
    bool compare = !options.against.empty();
    for (size_t i = 0; i < info.records.size(); ++i) {
        const auto &r = info.records[i];
        if (!w::IsWritingKind(r.kind))
            continue;
        if (!w::IsCompressedKind(r.kind) && !compare)
            continue;
        std::string content;
        if (auto problem = w::ReadContent(source, r, content)) {
            error = path + ": " + Label(i, r) + ": " + *problem;
            return false;
        }
        if (w::IsCompressedKind(r.kind)) {
            ++decoded;
            if (r.storedSize != 0 && r.storedSize != content.size()) {
                error = path + ": " + Label(i, r) + ": decodes to " +
                        std::to_string(content.size()) + " bytes, its head says " +
                        std::to_string(r.storedSize);
                return false;
            }
        }
        if (compare) {
            contents[FoldAscii(r.name)] = std::move(content);
            recordOf[FoldAscii(r.name)] = i;
        }
    }
    for (const auto &note : info.notes)
        out << "note: " << note << "\n";
    out << path << ": " << info.records.size() << " records, " << decoded
        << " compressed payloads decoded, image length " << info.firstRecordOffset << "\n";
    SignatureLines(info, out);
    if (!compare)
        return true;

    CreateOptions scan;
    scan.folder = options.against;
    scan.timeZone = options.timeZone;
    scan.installDirLength = 0;
    std::vector<SourceFile> files;
    std::vector<std::string> ignored;
    if (!ScanFolder(scan, files, ignored, error))
        return false;
    for (const auto &f : files) {
        auto it = contents.find(FoldAscii(f.name));
        if (it == contents.end()) {
            error = f.relative + " of " + options.against + " is missing from the archive";
            return false;
        }
        std::ifstream in(f.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            error = "cannot read " + f.path;
            return false;
        }
        if (bytes != it->second) {
            error = Label(recordOf[it->first], info.records[recordOf[it->first]]) +
                    " differs from " + f.path;
            return false;
        }
        contents.erase(it);
    }
    if (!contents.empty()) {
        size_t i = recordOf[contents.begin()->first];
        error = Label(i, info.records[i]) + " has no file in " + options.against;
        return false;
    }
    out << "all " << files.size() << " files of " << options.against << " match\n";
    return true;
}

bool Extract(const std::string &path, const ExtractOptions &options, std::ostream &out,
             std::string &error) {
    if (!w::IsKnownTimeZone(options.timeZone)) {
        error = "unknown time zone '" + options.timeZone + "'";
        return false;
    }
    w::ArchiveInfo info;
    if (auto problem = w::ReadArchiveFile(path, info)) {
        error = path + ": " + *problem;
        return false;
    }
    // Every name must have a form here before anything is written.
    std::vector<fs::path> targets(info.records.size());
    for (size_t i = 0; i < info.records.size(); ++i) {
        const auto &r = info.records[i];
        if (!w::IsWritingKind(r.kind) && r.extension != rivar_format::RECORD_FOLDER)
            continue;
        auto utf8 = cp932::ToUtf8(r.name);
        if (!utf8) {
            error = Label(i, r) + ": the name has no UTF-8 form";
            return false;
        }
        std::replace(utf8->begin(), utf8->end(), '\\', '/');
        targets[i] =
            fs::path(options.directory) / fs::path(std::u8string(utf8->begin(), utf8->end()));
    }
    std::uint64_t size = 0;
    w::ByteSource source = w::FileSource(path, size);
    size_t written = 0, skipped = 0;
    std::error_code ec;
    fs::create_directories(options.directory, ec);
    if (!fs::is_directory(options.directory, ec)) {
        error = "cannot create folder " + options.directory;
        return false;
    }
    SignatureLines(info, out);
    for (size_t i = 0; i < info.records.size(); ++i) {
        const auto &r = info.records[i];
        if (r.extension == rivar_format::RECORD_FOLDER) {
            fs::create_directories(targets[i], ec);
            continue;
        }
        if (!w::IsWritingKind(r.kind)) {
            if (!r.extension && r.kind != rivar_format::RECORD_FILLER)
                ++skipped;
            continue;
        }
        std::string content;
        if (auto problem = w::ReadContent(source, r, content)) {
            error = path + ": " + Label(i, r) + ": " + *problem;
            return false;
        }
        const fs::path &target = targets[i];
        fs::create_directories(target.parent_path(), ec);
        // Also when an earlier record left it read-only, and when it is a link (a dangling
        // one would otherwise be written through, outside DIR).
        if (fs::exists(fs::symlink_status(target, ec)))
            fs::remove(target, ec);
        {
            std::ofstream f(target, std::ios::binary);
            f.write(content.data(), static_cast<std::streamsize>(content.size()));
            f.close();
            if (!f) {
                error = "cannot write " + target.string();
                return false;
            }
        }
#ifdef __linux__
        char attr[16];
        int n = std::snprintf(attr, sizeof attr, "0x%x", (unsigned)r.attributes);
        setxattr(target.c_str(), "user.DOSATTRIB", attr, n, 0); // kept where supported
#endif
        if (r.attributes & 0x1)
            fs::permissions(
                target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove, ec);
        if (auto unix = UnixFromLocal(r.time, options.timeZone)) {
            auto sys = std::chrono::sys_seconds(std::chrono::seconds(*unix));
            fs::last_write_time(target, std::chrono::file_clock::from_sys(sys), ec);
        }
        ++written;
    }
    out << "extracted " << written << " files into " << options.directory;
    if (skipped)
        out << " (" << skipped << " delete or unknown records not written)";
    out << "\n";
    return true;
}

} // namespace pack
