// Listing, verifying and extracting an update program's archive.
#include "pack/pack.h"
#include "pack/text.h"

#include "archive/format.h"
#include "hostlib/calendar.h"
#include "hostlib/cp932.h"

#include "writer/archive_writer.h"
#include "writer/content_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#ifdef __linux__
#include <sys/xattr.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
namespace w = rivar::writer;

namespace pack {
namespace {

// Reads the packed wall-clock fields as if they were UTC: the day count from DaysFromCivil times
// 86400, plus the seconds of the day, so 01:02:03 adds 3723 seconds to the day's start.
std::int64_t AsUtc(const w::PackedTime &t) {
    return calendar::DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

// Decoded size for compressed records as the head says it, else the payload size.
std::string SizeColumn(const w::RecordInfo &r) {
    if (w::IsCompressedKind(r.kind))
        return std::to_string(r.storedSize);
    if (w::IsStoredKind(r.kind))
        return std::to_string(r.payloadSize);
    // Records of neither a compressed nor a stored kind (deletes, folders, unknown kinds) carry no
    // content size, so the column shows a dash.
    return "-";
}

// Upper-cases only the bytes 'a' to 'z'. The byte after a CP932 lead byte is skipped, because a
// trail byte can fall in that range and must stay as it is. A lead byte at the very end moves i
// past the size, which ends the loop.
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
    // The image is the bytes before the first record, so its length is that record's offset.
    std::uint64_t image = info.firstRecordOffset;
    // Without a readable trailer (a stub, say) the whole file is taken for the image, up to
    // a size a program image can have.
    if (image == 0 && info.records.empty() && info.fileSize <= (std::uint64_t(64) << 20))
        image = info.fileSize;
    // A zero length or one past the end of the file means there is no image to read; JSON still
    // gets the member, as null.
    if (image == 0 || image > info.fileSize) {
        if (json)
            out << ",\n  \"versionInfo\": null";
        return;
    }
    std::ostringstream text;
    std::string error;
    // The text goes to a buffer and is written out only on success, so a failed read never leaves
    // partial version output behind.
    bool ok = PrintFileVersionInfo(path, image, json, text, error);
    // In JSON a failure gives null plus a versionInfoProblem member; in text it gives one line
    // with the error.
    if (json)
        out << ",\n  \"versionInfo\": " << (ok ? text.str() : "null")
            << (ok ? "" : ",\n  \"versionInfoProblem\": " + Json(error));
    else
        out << (ok ? text.str() : "version information unreadable: " + error + "\n");
}

// The index is zero-based but shown one-based: index 0 of a.txt gives "record 1 (a.txt)".
std::string Label(size_t index, const w::RecordInfo &r) {
    return "record " + std::to_string(index + 1) + " (" + DisplayName(r.name) + ")";
}

} // namespace

// A kind the format does not know shows its number, such as "unknown(200)", instead of a name.
std::string KindLabel(std::uint8_t kind) {
    if (!w::IsKnownKind(kind))
        return "unknown(" + std::to_string(kind) + ")";
    return w::KindName(kind);
}

namespace {

// The label of a record as it lies: an extension of ours only with its magic.
std::string RecordLabel(const w::RecordInfo &r) {
    // Extension and filler records are named through KindName directly, skipping the known-kind
    // check, so they never show as unknown(n).
    if (r.extension || r.kind == rivar_format::RECORD_FILLER)
        return w::KindName(r.kind);
    return KindLabel(r.kind);
}

// "signature: ..." and "checksum: ..." lines.
void SignatureLines(const w::ArchiveInfo &info, std::ostream &out) {
    if (info.signedFile)
        out << "signature: present (certificate table of " << info.certificateSize << " bytes at "
            << info.certificateOffset << ", " << info.padding << " bytes of padding before it)\n";
    else
        out << "signature: none\n";
    // Three cases: no checksum in the archive, a stored checksum that was not computed, and one
    // that was computed and compared.
    if (!info.hasChecksum)
        out << "checksum: none\n";
    else if (!info.checksumComputed)
        out << "checksum: CRC-32C " << w::HexDigest(info.checksumStored) << " (not checked)\n";
    else
        out << "checksum: CRC-32C " << w::HexDigest(info.checksumStored)
            << (*info.checksumComputed == info.checksumStored ? " (matches)\n" : " (MISMATCH)\n");
}

// The same as JSON members, each after ",\n  ".
void SignatureJson(const w::ArchiveInfo &info, std::ostream &out) {
    // "signed" is always written; the certificate members follow only for a signed file.
    out << ",\n  \"signed\": " << (info.signedFile ? "true" : "false");
    if (info.signedFile)
        out << ",\n  \"certificateOffset\": " << info.certificateOffset
            << ",\n  \"certificateSize\": " << info.certificateSize;
    out << ",\n  \"checksum\": "
        << (info.hasChecksum ? Json(w::HexDigest(info.checksumStored)) : "null");
    // checksumMatches is true only when a computed value exists and equals the stored one, so an
    // uncomputed checksum also reads false.
    if (info.hasChecksum)
        out << ",\n  \"checksumMatches\": "
            << (info.checksumComputed && *info.checksumComputed == info.checksumStored ? "true"
                                                                                       : "false");
}

} // namespace

// Four fixed columns, each a dash unless its bit is set; bits outside the four (mask 0x27) are
// appended in hex. 0x21 gives "R--A", and 0x821 gives "R--A+0x800".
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
        // "+0x", at most eight hex digits and the terminator fit in the 16 bytes.
        std::snprintf(hex, sizeof hex, "+0x%X", rest);
        s += hex;
    }
    return s;
}

std::optional<std::int64_t> UnixFromLocal(const w::PackedTime &t, const std::string &zone) {
    // The zone's offset at the instant sought: found from the offset at the same wall-clock
    // time read as UTC, then once more at the instant that gives (a change of offset in
    // between, as at a clock change, is met by the second step).
    std::int64_t base = AsUtc(t), guess = base;
    // At most three rounds. Example: 12:00 in a zone at +3600 starts at 12:00 UTC, the offset
    // gives 11:00 UTC, the next round finds the same offset, and the loop stops at 11:00 UTC. An
    // unknown zone or instant gives nullopt.
    for (int round = 0; round < 3; ++round) {
        auto offset = w::UtcOffsetAt(guess, zone);
        if (!offset)
            return std::nullopt;
        std::int64_t next = base - *offset;
        if (next == guess)
            break;
        guess = next;
    }
    return guess; // a local time skipped by a clock change: the nearest instant
}

namespace {

// Compares a record's content with a file, piece by piece; a problem or nothing.
std::optional<std::string> CompareRecordWithFile(const w::ByteSource &source,
                                                 const w::RecordInfo &r, const std::string &path,
                                                 bool &same) {
    // same starts false, so every early return reports either a problem or a difference.
    same = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path;
    std::string buffer;
    bool differs = false;
    // StreamContent hands the decoded content over piece by piece; a piece is compared with the
    // same number of bytes read from the file, and any message returned stops the stream.
    auto problem = w::StreamContent(source, r, [&](std::string_view piece) {
        buffer.resize(piece.size());
        in.read(buffer.data(), static_cast<std::streamsize>(piece.size()));
        if (static_cast<std::size_t>(in.gcount()) != piece.size() ||
            std::memcmp(buffer.data(), piece.data(), piece.size()) != 0) {
            differs = true;
            return std::optional<std::string>("differs"); // stops the stream
        }
        return std::optional<std::string>();
    });
    // A difference is not a problem: the "differs" message is dropped and the result is nothing,
    // with same still false.
    if (differs)
        return std::nullopt;
    if (problem)
        return problem;
    char extra;
    // All pieces matched, so the file must end exactly there: one more read has to fail at end of
    // file, and a longer file leaves same false.
    same = !in.read(&extra, 1) && in.eof();
    return std::nullopt;
}

// What an archive does to a folder: for each name (folded as Windows compares them), the
// last record that writes or deletes it.
struct FinalRecords {
    // Keyed by the folded name. A later record overwrites an earlier one, so a write followed by a
    // delete of the same name keeps the delete. Folder, filler and unknown records are never
    // added.
    std::map<std::string, w::RecordInfo> byName;
    void Add(const w::RecordInfo &r) {
        if (w::IsWritingKind(r.kind) || r.kind == rivar_format::RECORD_DELETE)
            byName[FoldAscii(r.name)] = r;
    }
};

// List fills the first two rows while walking. The rest are filled only by CountAgainst, which
// sets known when it is done.
struct Counts {
    std::uint64_t written = 0, deleted = 0, unknown = 0, compressed = 0;
    std::uint64_t folders = 0, other = 0; // folder records; checksum and filler records
    // Against a base folder.
    bool known = false;
    std::uint64_t changed = 0, added = 0, unchanged = 0, carriedUnchanged = 0, removed = 0,
                  deletesOfAbsent = 0;
};

// Scans the base folder, then settles each final record against it. A delete counts as removed or
// as a delete of an absent file. A write to a name absent from the base counts as added, and any
// other write has its content compared. Example: base A.TXT and b.txt, archive writes A.TXT with
// the same bytes, deletes B.TXT and writes c.txt: 1 unchanged (carried), 1 deleted, 1 added.
std::optional<std::string> CountAgainst(const w::ByteSource &source, const FinalRecords &final,
                                        const std::string &base, Counts &counts) {
    CreateOptions scan;
    scan.folder = base;
    scan.installDirLength = 0;
    std::vector<SourceFile> files;
    std::vector<std::string> ignored;
    std::string error;
    if (!ScanFolder(scan, files, ignored, error))
        return error;
    std::map<std::string, const SourceFile *> old;
    // Two base files whose names fold alike keep only the later one in scan order; the pointers
    // stay valid because files is not changed after this.
    for (const auto &f : files)
        old[FoldAscii(f.name)] = &f;
    for (const auto &[name, r] : final.byName) {
        auto it = old.find(name);
        if (r.kind == rivar_format::RECORD_DELETE) {
            if (it != old.end())
                ++counts.removed;
            else
                ++counts.deletesOfAbsent;
            continue;
        }
        if (it == old.end()) {
            ++counts.added;
            continue;
        }
        bool same = false;
        if (auto problem = CompareRecordWithFile(source, r, it->second->path, same))
            return problem;
        if (same && r.name == it->second->name) // a name whose case changes is a change
            ++counts.carriedUnchanged;
        else
            ++counts.changed;
    }
    // Base files no final record names are unchanged, and carried ones are added to that total so
    // the text can say "of them".
    for (const auto &[name, f] : old)
        if (!final.byName.count(name))
            ++counts.unchanged;
    counts.unchanged += counts.carriedUnchanged;
    counts.known = true;
    return std::nullopt;
}

// Folders and unknown records appear only when there are some, for example "files: 3 written (1
// compressed), 0 deleted, 1 folder made".
std::string CountsText(const Counts &c) {
    std::string text = "files: " + std::to_string(c.written) + " written (" +
                       std::to_string(c.compressed) + " compressed), " + std::to_string(c.deleted) +
                       " deleted";
    if (c.folders)
        text +=
            ", " + std::to_string(c.folders) + (c.folders == 1 ? " folder" : " folders") + " made";
    if (c.unknown)
        text += ", " + std::to_string(c.unknown) + " records of unknown kinds";
    return text;
}

std::string AgainstText(const std::string &base, const Counts &c) {
    std::string text = "against " + base + ": " + std::to_string(c.changed) + " changed, " +
                       std::to_string(c.added) + " added, " + std::to_string(c.removed) +
                       " deleted, " + std::to_string(c.unchanged) + " unchanged";
    if (c.carriedUnchanged)
        text += " (" + std::to_string(c.carriedUnchanged) + " of them carried all the same)";
    if (c.deletesOfAbsent)
        text += "; " + std::to_string(c.deletesOfAbsent) + " delete records name no file of it";
    return text;
}

} // namespace

bool List(const std::string &path, const ListOptions &options, std::ostream &out,
          std::string &error) {
    // Walks the archive once, printing each record as it is met. After the walk it checks the
    // checksum and compares with the base folder, then prints a summary. The summary is written
    // even when a problem was found; the problem is returned only at the end.
    std::uint64_t size = 0;
    std::string why;
    w::ByteSource source = w::FileSource(path, size, &why);
    if (!source) {
        error = why;
        return false;
    }
    w::ReadOptions ro;
    // Name checks and checksum refusal are off so that archives the reader would reject can still
    // be listed; a mismatch is reported after the walk.
    ro.checkNames = false;
    ro.refuseChecksumMismatch = false;
    w::ArchiveInfo info;
    Counts counts;
    FinalRecords final;
    // A row longer than the buffer is cut short by snprintf, but the name is written to the stream
    // separately and is never cut.
    char line[512];
    if (options.json) {
        out << "{\n  \"file\": " << Json(path) << ",\n  \"records\": [";
    } else {
        std::snprintf(line, sizeof line, "%-20s %12s %12s  %-19s  %-4s  %s\n", "KIND", "PAYLOAD",
                      "SIZE", "TIME (LOCAL)", "ATTR", "NAME");
        out << line;
    }
    // Each record is printed as it is read: nothing of the archive is kept.
    auto problem = w::WalkArchive(source, size, info, ro, [&](const w::RecordInfo &r) {
        // Each record falls into exactly one count, in this order, so their sum equals the number
        // of records walked.
        if (w::IsWritingKind(r.kind)) {
            ++counts.written;
            counts.compressed += w::IsCompressedKind(r.kind);
        } else if (r.kind == rivar_format::RECORD_DELETE) {
            ++counts.deleted;
        } else if (r.extension == rivar_format::RECORD_FOLDER) {
            ++counts.folders;
        } else if (r.extension || r.kind == rivar_format::RECORD_FILLER) {
            ++counts.other;
        } else {
            ++counts.unknown;
        }
        if (!options.base.empty())
            final.Add(r);
        if (options.json) {
            // The record with index 0 opens the array without a leading comma.
            out << (r.index ? ",\n" : "\n") << "    {\"offset\": " << r.offset
                << ", \"kind\": " << int(r.kind) << ", \"kindName\": " << Json(RecordLabel(r))
                << ", \"payloadSize\": " << r.payloadSize;
            // originalSize follows the same rule as the SIZE column of the text table.
            if (w::IsCompressedKind(r.kind))
                out << ", \"originalSize\": " << r.storedSize;
            else if (w::IsStoredKind(r.kind))
                out << ", \"originalSize\": " << r.payloadSize;
            out << ", \"time\": " << Json(w::FormatTime(r.time))
                << ", \"attributes\": " << r.attributes
                << ", \"attributeLetters\": " << Json(AttributeLetters(r.attributes))
                << ", \"name\": " << Json(DisplayName(r.name)) << "}";
        } else {
            // The payload size is cast to unsigned long to match %lu.
            std::snprintf(line, sizeof line, "%-20s %12lu %12s  %-19s  %-4s  ",
                          RecordLabel(r).c_str(), (unsigned long)r.payloadSize,
                          SizeColumn(r).c_str(), w::FormatTime(r.time).c_str(),
                          AttributeLetters(r.attributes).c_str());
            out << line << DisplayName(r.name) << "\n";
        }
        return std::optional<std::string>();
    });
    // The checksum is judged only when the walk itself succeeded.
    if (!problem && info.checksumComputed && *info.checksumComputed != info.checksumStored)
        problem = "checksum mismatch: the archive says " + w::HexDigest(info.checksumStored) +
                  ", its bytes give " + w::HexDigest(*info.checksumComputed);
    // The base folder is compared only when no earlier problem stands, since the comparison
    // streams record content.
    if (!problem && !options.base.empty())
        problem = CountAgainst(source, final, options.base, counts);
    // Clamped at zero so that a small archiveEnd cannot wrap around.
    std::uint64_t end = info.archiveEnd >= 44 ? info.archiveEnd - 44 : 0;
    std::uint64_t walked =
        counts.written + counts.deleted + counts.unknown + counts.folders + counts.other;
    if (options.json) {
        // With no records the array closes right after "[", giving "[]".
        out << (walked ? "\n  ]" : "]") << ",\n  \"fileSize\": " << info.fileSize
            << ",\n  \"firstRecordOffset\": " << info.firstRecordOffset
            << ",\n  \"recordCount\": " << info.recordCount << ",\n  \"endOfRecords\": " << end
            << ",\n  \"counts\": {\"written\": " << counts.written
            << ", \"compressed\": " << counts.compressed << ", \"deleted\": " << counts.deleted
            << ", \"folders\": " << counts.folders << ", \"unknownKinds\": " << counts.unknown;
        if (counts.known)
            out << ", \"changed\": " << counts.changed << ", \"added\": " << counts.added
                << ", \"deletedFromBase\": " << counts.removed
                << ", \"unchanged\": " << counts.unchanged;
        out << "}";
        SignatureJson(info, out);
        VersionInfoSection(path, info, true, out);
        if (problem)
            out << ",\n  \"problem\": " << Json(*problem);
        out << "\n}\n";
    } else {
        // The records walked and the trailer's count are printed side by side, so any disagreement
        // between them shows.
        out << "image length (first record offset): " << info.firstRecordOffset << "\n"
            << "records: " << walked << " (trailer's record count " << info.recordCount << ")\n"
            << CountsText(counts) << "\n";
        if (counts.known)
            out << AgainstText(options.base, counts) << "\n";
        out << "end of records: " << end << "\n"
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

namespace {

// Filled in as VerifyArchive goes, so Verify can report the counts reached even when verification
// fails.
struct VerifyReport {
    w::ArchiveInfo info;
    std::uint64_t records = 0, decoded = 0;
    std::uint64_t folderFiles = 0;
    bool compared = false;
};

// Keeps the reader's default options except the install-dir length. It decodes every compressed
// payload and checks its size against the head. With a folder to compare against, it also requires
// the final records and the folder's files to match one to one, byte for byte. It stops at the
// first problem.
bool VerifyArchive(const std::string &path, const VerifyOptions &options, VerifyReport &report,
                   std::string &error) {
    std::uint64_t size = 0;
    std::string why;
    w::ByteSource source = w::FileSource(path, size, &why);
    if (!source) {
        error = why;
        return false;
    }
    w::ReadOptions ro;
    ro.installDirLength = options.installDirLength;
    bool compare = !options.against.empty();
    FinalRecords final;
    auto problem = w::WalkArchive(source, size, report.info, ro, [&](const w::RecordInfo &r) {
        ++report.records;
        if (compare)
            final.Add(r);
        // Only compressed payloads are decoded here; stored payloads are read only when a folder
        // is compared.
        if (!w::IsCompressedKind(r.kind))
            return std::optional<std::string>();
        std::uint64_t produced = 0;
        // The pieces are discarded; only the total produced is wanted.
        auto count = [](std::string_view) { return std::optional<std::string>(); };
        if (auto broken = w::StreamContent(source, r, count, &produced))
            return std::optional<std::string>(Label(r.index, r) + ": " + *broken);
        ++report.decoded;
        // A stored size of 0 is not checked. Otherwise a head of 1000 that decodes to 998 bytes
        // gives "decodes to 998 bytes, its head says 1000".
        if (r.storedSize != 0 && r.storedSize != produced)
            return std::optional<std::string>(Label(r.index, r) + ": decodes to " +
                                              std::to_string(produced) + " bytes, its head says " +
                                              std::to_string(r.storedSize));
        return std::optional<std::string>();
    });
    if (problem) {
        error = path + ": " + *problem;
        return false;
    }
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
    report.compared = true;
    report.folderFiles = files.size();
    // Each folder file needs a final writing record with identical content; a matched record is
    // erased, so whatever remains names a file the folder lacks.
    for (const auto &f : files) {
        auto it = final.byName.find(FoldAscii(f.name));
        if (it == final.byName.end() || it->second.kind == rivar_format::RECORD_DELETE) {
            error = f.relative + " of " + options.against + " is missing from the archive";
            return false;
        }
        bool same = false;
        if (auto broken = CompareRecordWithFile(source, it->second, f.path, same)) {
            error = Label(it->second.index, it->second) + ": " + *broken;
            return false;
        }
        if (!same) {
            error = Label(it->second.index, it->second) + " differs from " + f.path;
            return false;
        }
        final.byName.erase(it);
    }
    for (const auto &[name, r] : final.byName) {
        // A leftover delete record names no file of the folder, which is what a delete should
        // leave.
        if (r.kind == rivar_format::RECORD_DELETE)
            continue;
        error = Label(r.index, r) + " has no file in " + options.against;
        return false;
    }
    return true;
}

} // namespace

bool Verify(const std::string &path, const VerifyOptions &options, std::ostream &out,
            std::string &error) {
    VerifyReport report;
    bool ok = VerifyArchive(path, options, report, error);
    // JSON is printed whether or not verification passed, with the error as "problem"; in text
    // mode a failure prints nothing and the error is left to the caller.
    if (options.json) {
        out << "{\n  \"file\": " << Json(path) << ",\n  \"ok\": " << (ok ? "true" : "false")
            << ",\n  \"records\": " << report.records
            << ",\n  \"compressedDecoded\": " << report.decoded
            << ",\n  \"imageLength\": " << report.info.firstRecordOffset;
        SignatureJson(report.info, out);
        out << ",\n  \"notes\": [";
        for (size_t i = 0; i < report.info.notes.size(); ++i)
            out << (i ? ", " : "") << Json(report.info.notes[i]);
        out << "]";
        if (report.compared)
            out << ",\n  \"against\": {\"folder\": " << Json(options.against)
                << ", \"files\": " << report.folderFiles
                << ", \"match\": " << (ok ? "true" : "false") << "}";
        if (!ok)
            out << ",\n  \"problem\": " << Json(error);
        out << "\n}\n";
        return ok;
    }
    if (!ok)
        return false;
    for (const auto &note : report.info.notes)
        out << "note: " << note << "\n";
    out << path << ": " << report.records << " records, " << report.decoded
        << " compressed payloads decoded, image length " << report.info.firstRecordOffset << "\n";
    SignatureLines(report.info, out);
    if (report.compared)
        out << "all " << report.folderFiles << " files of " << options.against << " match\n";
    return true;
}

namespace {

// Where a record's file goes under DIR, or why it cannot go there. A folder on the way
// that is a link (it could lead outside DIR) or not a folder at all is refused.
std::optional<std::string> ExtractTarget(const std::string &directory, const w::RecordInfo &r,
                                         fs::path &target, bool folder = false) {
    // Names are stored in CP932 and use backslashes; the path is built from the UTF-8 form with
    // '/' as the separator.
    auto converted = cp932::ToUtf8(r.name);
    if (!converted)
        return "the name has no UTF-8 form";
    std::string utf8 = *converted;
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    fs::path relative(std::u8string(utf8.begin(), utf8.end()));
    fs::path at(directory);
    std::error_code ec;
    // Each folder on the way is checked with symlink_status, so a link is seen and not followed.
    // Missing folders are allowed, since they are created later.
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        at /= *part;
        // The last component is checked after the loop, with different rules for files and
        // folders.
        if (std::next(part) == relative.end())
            break;
        auto status = fs::symlink_status(at, ec);
        if (!fs::exists(status))
            continue;
        if (fs::is_symlink(status))
            return at.string() + " is a link; extract does not write through links";
        if (!fs::is_directory(status))
            return at.string() + " is not a folder";
    }
    // A folder record may end at nothing or at a real folder. A file record may end at anything
    // but a folder, because Extract removes what lies there before writing.
    auto last = fs::symlink_status(at, ec);
    if (folder && fs::is_symlink(last))
        return at.string() + " is a link; extract does not write through links";
    if (folder && fs::exists(last) && !fs::is_directory(last))
        return at.string() + " is not a folder";
    if (!folder && fs::is_directory(last))
        return at.string() + " is a folder";
    target = at;
    return std::nullopt;
}

// Sets a file's last-write time to a Unix time; false when the file system keeps another
// time (one it cannot hold, such as year 1601 or 16383 on many).
bool SetWriteTime(const fs::path &target, std::int64_t unix) {
#ifdef _WIN32
    // Converts through sys_seconds into the file clock; success is the absence of an error.
    auto sys = std::chrono::sys_seconds(std::chrono::seconds(unix));
    std::error_code ec;
    fs::last_write_time(target, std::chrono::file_clock::from_sys(sys), ec);
    return !ec;
#else
    struct timespec times[2];
    times[0].tv_sec = 0;
    // The access time is left alone and only the modification time is set, to whole seconds.
    times[0].tv_nsec = UTIME_OMIT; // access time untouched
    times[1].tv_sec = static_cast<time_t>(unix);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
        return false;
    struct stat st;
    // The time is read back because some file systems accept a time and then store another; only
    // an exact match counts as success.
    return stat(target.c_str(), &st) == 0 && st.st_mtim.tv_sec == static_cast<time_t>(unix);
#endif
}

} // namespace

bool Extract(const std::string &path, const ExtractOptions &options, std::ostream &out,
             std::string &error) {
    // The zone is checked first so that a bad zone fails before anything is read or written.
    if (!w::IsKnownTimeZone(options.timeZone)) {
        error = "unknown time zone '" + options.timeZone + "'";
        return false;
    }
    std::uint64_t size = 0;
    std::string why;
    w::ByteSource source = w::FileSource(path, size, &why);
    if (!source) {
        error = why;
        return false;
    }
    // First walk: the whole archive is sound and every name has a place in DIR before
    // anything is written.
    w::ArchiveInfo info;
    // Default read options. Only writing and folder records have a place to check; the rest pass.
    auto problem = w::WalkArchive(source, size, info, {}, [&](const w::RecordInfo &r) {
        bool folder = r.extension == rivar_format::RECORD_FOLDER;
        if (!w::IsWritingKind(r.kind) && !folder)
            return std::optional<std::string>();
        fs::path target;
        if (auto refused = ExtractTarget(options.directory, r, target, folder))
            return std::optional<std::string>(Label(r.index, r) + ": " + *refused);
        return std::optional<std::string>();
    });
    if (problem) {
        error = path + ": " + *problem;
        return false;
    }
    std::error_code ec;
    // DIR is created only after the first walk, so a refused archive leaves no folder behind. An
    // error here is caught by the is_directory test.
    fs::create_directories(options.directory, ec);
    if (!fs::is_directory(options.directory, ec)) {
        error = "cannot create folder " + options.directory;
        return false;
    }
    SignatureLines(info, out);
    size_t written = 0, skipped = 0;
    std::vector<std::string> notes;
    // The second walk does the writing; it reads the archive again instead of keeping anything
    // from the first walk.
    problem = w::WalkArchive(source, size, info, {}, [&](const w::RecordInfo &r) {
        if (r.extension == rivar_format::RECORD_FOLDER) {
            fs::path target;
            if (auto refused = ExtractTarget(options.directory, r, target, true))
                return std::optional<std::string>(Label(r.index, r) + ": " + *refused);
            // The error code is not checked; is_directory decides instead.
            fs::create_directories(target, ec);
            if (!fs::is_directory(target, ec))
                return std::optional<std::string>("cannot create folder " + target.string());
            return std::optional<std::string>();
        }
        // Deletes and unknown kinds are counted as skipped; extension and filler records pass
        // silently.
        if (!w::IsWritingKind(r.kind)) {
            if (!r.extension && r.kind != rivar_format::RECORD_FILLER)
                ++skipped;
            return std::optional<std::string>();
        }
        fs::path target;
        // Again: an earlier record may have put a file where this one needs a folder.
        if (auto refused = ExtractTarget(options.directory, r, target))
            return std::optional<std::string>(Label(r.index, r) + ": " + *refused);
        // A failure here surfaces when the file is opened for writing.
        fs::create_directories(target.parent_path(), ec);
        // Also when an earlier record left it read-only, and when it is a link (a dangling
        // one would otherwise be written through, outside DIR).
        if (fs::exists(fs::symlink_status(target, ec)))
            fs::remove(target, ec);
        {
            // The stream is scoped so that the file is closed before its time and attributes are
            // set; a later flush would otherwise change its time.
            std::ofstream f(target, std::ios::binary | std::ios::trunc);
            if (!f)
                return std::optional<std::string>("cannot write " + target.string());
            if (auto broken = w::StreamContent(source, r, [&](std::string_view piece) {
                    f.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                    return f ? std::optional<std::string>()
                             : std::optional<std::string>("cannot write " + target.string());
                }))
                return std::optional<std::string>(Label(r.index, r) + ": " + *broken);
            // Closing flushes the buffer, so a failed final write is caught only by this check.
            f.close();
            if (!f)
                return std::optional<std::string>("cannot write " + target.string());
        }
#ifdef __linux__
        // The attributes are stored as hex text, for example 0x21 as "0x21"; n excludes the
        // terminator, and a failure is ignored.
        char attr[16];
        int n = std::snprintf(attr, sizeof attr, "0x%x", (unsigned)r.attributes);
        setxattr(target.c_str(), "user.DOSATTRIB", attr, n, 0); // kept where supported
#endif
        // An unknown local time or a time the file system will not keep becomes a note, not an
        // error.
        auto unix = UnixFromLocal(r.time, options.timeZone);
        if (!unix || !SetWriteTime(target, *unix))
            notes.push_back(DisplayName(r.name) + ": this file system cannot give it the time " +
                            w::FormatTime(r.time));
        // Write permission is removed last, after the time is set; a later run removes the file
        // before writing it again.
        if (r.attributes & 0x1)
            fs::permissions(
                target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove, ec);
        ++written;
        return std::optional<std::string>();
    });
    // Notes gathered before a problem are printed too.
    for (const auto &note : notes)
        out << "note: " << note << "\n";
    if (problem) {
        error = path + ": " + *problem;
        return false;
    }
    out << "extracted " << written << " files into " << options.directory;
    if (skipped)
        out << " (" << skipped << " delete or unknown records not written)";
    out << "\n";
    return true;
}

} // namespace pack
