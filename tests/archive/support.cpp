/*
 * Lays out the bytes of test archives and of signed PE files, and prepares the fixture the archive
 * tests run in. BuildArchive and BuildSummedArchive append records one after another behind an
 * image, hand each record its own offset through RecordBytes, and close with TrailerBytes. The
 * Stored, Compressed, Folder, Checksum and Delete helpers only fill a TestRecord; RecordBytes
 * resolves its -1 and false fields there. PeImage writes just enough headers for SignFile to find
 * the security directory. SetUp fixes the time zone, so LocalToUnix and the code under test read
 * packed local times alike.
 */
#include "support.h"

#include "lzss_harness.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

#include "archive/archive.h"
#include "writer/checksum.h"

#include <algorithm>

namespace archive_test {

// mktime reads the fields as local time in the zone SetUp sets, and tm_isdst -1 leaves daylight
// saving to it; kRecordTime, 19:51 on 10 July 2003 in a UTC+9 zone, gives the seconds of 10:51
// UTC.
std::int64_t LocalToUnix(const Time &t) {
    struct tm local = {};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(mktime(&local));
}

std::string RecordBytes(const TestRecord &r, std::uint32_t offset) {
    rivar::writer::RawHeader header;
    // Unless rawName is set the name gets its NUL, so "a.txt" becomes a 6-byte field and the
    // default header length 26.
    header.nameField = r.rawName ? r.name : r.name + std::string(1, '\0');
    header.headerLength = static_cast<std::uint16_t>(
        r.headerLength >= 0 ? r.headerLength : 20 + header.nameField.size());
    header.attributes = r.attributes;
    header.time = r.time;
    header.kind = r.kind;
    header.offset = r.recordOffset >= 0 ? static_cast<std::uint32_t>(r.recordOffset) : offset;
    header.payloadSize = r.payloadSize >= 0 ? static_cast<std::uint32_t>(r.payloadSize)
                                            : static_cast<std::uint32_t>(r.payload.size());
    return rivar::writer::EncodeRawHeader(header) + r.payload;
}

std::string TrailerBytes(const TrailerFields &f, std::uint32_t firstRecord, std::uint32_t count) {
    rivar::writer::RawTrailer trailer;
    trailer.upperMagic = f.upper;
    trailer.reserved = f.reserved;
    trailer.firstRecordOffset =
        f.firstRecord >= 0 ? static_cast<std::uint32_t>(f.firstRecord) : firstRecord;
    trailer.recordCount = f.count >= 0 ? static_cast<std::uint32_t>(f.count) : count;
    trailer.lowerMagic = f.lower;
    return rivar::writer::EncodeRawTrailer(trailer);
}

std::string BuildArchive(const std::string &image, const std::vector<TestRecord> &records,
                         const TrailerFields &trailer) {
    std::string out = image;
    for (const TestRecord &r : records)
        out += RecordBytes(r, static_cast<std::uint32_t>(out.size()));
    return out + TrailerBytes(trailer, static_cast<std::uint32_t>(image.size()),
                              static_cast<std::uint32_t>(records.size()));
}

TestRecord Stored(const std::string &name, const std::string &content, std::uint8_t kind) {
    TestRecord r;
    r.name = name;
    r.kind = kind;
    r.payload = content;
    return r;
}

TestRecord Compressed(const std::string &name, const std::string &stream, std::uint8_t kind) {
    TestRecord r;
    r.name = name;
    r.kind = kind;
    r.payload = CompressedPayload(stream);
    return r;
}

TestRecord Folder(const std::string &name) {
    TestRecord r;
    r.name = name;
    r.kind = 0x41;
    r.payload = "RIVARDIR";
    return r;
}

// The name is empty, so its field is a lone NUL; with the default 8-byte magic the payload of
// magic, algorithm and digest is 16 bytes.
TestRecord Checksum(std::uint32_t digest, const std::string &magic, std::uint32_t algorithm) {
    TestRecord r;
    r.kind = 0x40;
    r.payload = magic;
    rivar::writer::PutU32(r.payload, algorithm);
    rivar::writer::PutU32(r.payload, digest);
    return r;
}

std::string BuildSummedArchive(const std::string &image, const std::vector<TestRecord> &records) {
    // The summed records start behind the checksum record's 21-byte header (20 plus a one-byte
    // name field) and 16-byte payload; with a 23-byte image that is offset 60.
    std::uint32_t start = static_cast<std::uint32_t>(image.size() + 21 + 16);
    std::string body;
    for (const TestRecord &r : records)
        body += RecordBytes(r, static_cast<std::uint32_t>(start + body.size()));
    // The digest covers the encoded records, offsets included, so they are encoded before the
    // checksum record is built.
    std::string out = image + RecordBytes(Checksum(rivar::writer::Crc32c(body)),
                                          static_cast<std::uint32_t>(image.size()));
    return out + body +
           TrailerBytes({}, static_cast<std::uint32_t>(image.size()),
                        static_cast<std::uint32_t>(records.size() + 1));
}

namespace {
constexpr std::size_t kPeOffset = 64;
// The security entry is the fifth data directory; directories start 96 (PE32) or 112 (PE32+) bytes
// into the optional header, 8 bytes each, so it lies at 216 or 232.
std::size_t SecurityEntry(bool pe64) {
    return kPeOffset + 24 + (pe64 ? 144 : 128);
}
} // namespace

std::string PeImage(bool pe64, std::size_t length) {
    std::size_t optionalSize = pe64 ? 240 : 224;
    // Never shorter than the headers: 312 bytes for PE32, 328 for PE32+.
    std::string image(std::max(length, kPeOffset + 24 + optionalSize), '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = static_cast<char>(kPeOffset);
    image.replace(kPeOffset, 4, std::string("PE\0\0", 4));
    image[kPeOffset + 4] = static_cast<char>(pe64 ? 0x64 : 0x4C); // machine
    image[kPeOffset + 5] = static_cast<char>(pe64 ? 0x86 : 0x01);
    image[kPeOffset + 20] = static_cast<char>(optionalSize);
    std::size_t optional = kPeOffset + 24;
    image[optional] = 0x0B;
    image[optional + 1] = pe64 ? 0x02 : 0x01;
    image[optional + (pe64 ? 108 : 92)] = 16;
    return image;
}

std::string SignFile(std::string file, bool pe64, unsigned padding, std::size_t tableSize,
                     long tableOffsetDelta) {
    // Padding goes first, so the offset written below is where the table begins: 512 bytes plus 3
    // of padding gives 515, plus tableOffsetDelta.
    file.append(padding, '\0');
    std::string entry;
    rivar::writer::PutU32(entry, static_cast<std::uint32_t>(file.size() + tableOffsetDelta));
    rivar::writer::PutU32(entry, static_cast<std::uint32_t>(tableSize));
    file.replace(SecurityEntry(pe64), 8, entry);
    for (std::size_t i = 0; i < tableSize; ++i)
        file += static_cast<char>(0x30 + i % 64);
    return file;
}

TestRecord Delete(const std::string &name) {
    TestRecord r;
    r.name = name;
    r.kind = 32;
    return r;
}

} // namespace archive_test

void ArchiveTest::SetUp() {
    WorldTest::SetUp();
    // The zone must be applied with tzset before any time is converted, here or by the code under
    // test.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    installHost = scratch.Host("game");
    std::filesystem::create_directory(installHost);
    installDirectory = scratch.windows + "game\\";
    archiveHost = scratch.Host("rivar.exe");
    archivePath = scratch.windows + "rivar.exe";
}

void ArchiveTest::WriteArchive(const std::string &bytes) {
    WriteHostFile(archiveHost, bytes);
}

int ArchiveTest::Apply() {
    return ApplyUpdateArchive(installDirectory.c_str(), archivePath.c_str());
}

void ArchiveTest::WriteInstalled(const std::string &name, const std::string &bytes,
                                 const archive_test::Time *mtime) {
    std::string host = InstallHost(name);
    WriteHostFile(host, bytes);
    if (mtime) {
        struct timeval times[2];
        // Both times get the whole second, so MTime later equals LocalToUnix of the same Time.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(archive_test::LocalToUnix(*mtime));
        times[0].tv_usec = times[1].tv_usec = 0;
        utimes(host.c_str(), times);
    }
}

std::int64_t ArchiveTest::MTime(const std::string &hostPath) const {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtime);
}

std::vector<std::string> ArchiveTest::DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto &d : posix::Dialogs())
        texts.push_back(d.text);
    return texts;
}
