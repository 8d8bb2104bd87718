// Test archives, sound or broken field by field, and the fixture the archive tests share.
// The bytes are laid out by the writer's raw forms (tools/writer/archive_writer.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/world.h"
#include "writer/archive_writer.h"

namespace archive_test {

using Time = rivar::writer::PackedTime;
using rivar::writer::PackTime; // the five packed timestamp bytes

// Seconds since 1970 (UTC) of a local time in the zone the tests run in (Asia/Tokyo).
std::int64_t LocalToUnix(const Time &time);

constexpr Time kRecordTime = {2003, 7, 10, 19, 51, 0};

// One record. Fields left at their defaults are filled in consistently; the overrides
// build broken records.
struct TestRecord {
    std::string name;
    std::uint8_t kind = 0;
    std::string payload; // as stored (compressed kinds: head + stream)
    std::uint32_t attributes = 0x20;
    rivar::writer::PackedBytes time = PackTime(kRecordTime);
    int headerLength = -1;          // -1: 20 + name + NUL
    std::int64_t payloadSize = -1;  // -1: payload.size()
    bool rawName = false;           // true: `name` is the whole name field, NUL not added
    std::int64_t recordOffset = -1; // -1: the record's own offset
};

struct TrailerFields {
    std::string upper = "RIVAR SYSTEM    ";
    std::string lower = "rivar system    ";
    std::uint32_t reserved = 0;
    std::int64_t firstRecord = -1; // -1: the image length
    std::int64_t count = -1;       // -1: the number of records
};

std::string RecordBytes(const TestRecord &record, std::uint32_t offset);
std::string TrailerBytes(const TrailerFields &fields, std::uint32_t firstRecord,
                         std::uint32_t count);
// image + records + trailer.
std::string BuildArchive(const std::string &image, const std::vector<TestRecord> &records,
                         const TrailerFields &trailer = {});

// Records of each kind with a given content; a compressed one carries `stream` behind its
// head.
TestRecord Stored(const std::string &name, const std::string &content, std::uint8_t kind = 1);
TestRecord Compressed(const std::string &name, const std::string &stream, std::uint8_t kind = 17);
TestRecord Delete(const std::string &name);
// Extension records: a folder, and a checksum record with the given digest (a `magic` other
// than the real one builds a record of the checksum kind without it).
TestRecord Folder(const std::string &name);
TestRecord Checksum(std::uint32_t digest, const std::string &magic = "RIVARSUM",
                    std::uint32_t algorithm = 1);
// image + a checksum record over the records that follow + records + trailer.
std::string BuildSummedArchive(const std::string &image, const std::vector<TestRecord> &records);

// A PE image (DOS header, "PE\0\0" at 64, file header, 32- or 64-bit optional header with
// 16 directories, all empty) padded to `length` bytes (at least its headers).
std::string PeImage(bool pe64, std::size_t length = 512);
// Signs a file built on PeImage: appends `padding` zero bytes and a certificate table of
// `tableSize` bytes (none of them zero) and points the security directory at the table.
// `tableOffsetDelta` moves the directory's table offset by that many bytes.
std::string SignFile(std::string file, bool pe64, unsigned padding, std::size_t tableSize = 40,
                     long tableOffsetDelta = 0);

} // namespace archive_test

// A scratch install directory "game\" and an archive file "rivar.exe" beside it, with the
// time zone fixed to one without daylight saving.
class ArchiveTest : public WorldTest {
  protected:
    void SetUp() override;

    void WriteArchive(const std::string &bytes);
    int Apply();
    // The file in the install directory, host-side.
    std::string InstallHost(const std::string &name) const { return installHost + "/" + name; }
    void WriteInstalled(const std::string &name, const std::string &bytes,
                        const archive_test::Time *mtime = nullptr);
    std::int64_t MTime(const std::string &hostPath) const;
    // Dialog texts as shown, converted to UTF-8 like the literals of these tests.
    std::vector<std::string> DialogTexts() const;
    std::string ReadMessage() const { return archivePath + " が読み込みできません。"; }
    std::string AbnormalMessage() const { return archivePath + " が異常です。"; }
    std::string WriteMessage(const std::string &name) const {
        return installDirectory + name + " が書き込みできません。";
    }
    std::string DeleteMessage(const std::string &name) const {
        return installDirectory + name + " が削除できません。";
    }

    std::string installDirectory; // windows form, ends in '\'
    std::string installHost;
    std::string archivePath; // windows form
    std::string archiveHost;
};
