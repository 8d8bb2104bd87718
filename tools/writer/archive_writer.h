// Building update archives: records chained behind an executable image, closed by the
// 44-byte trailer.
//
// Every record is 20 fixed bytes (header length = 20 + name + 1, attributes, packed local
// time, kind, the record's own offset, payload size), then the name and its NUL, then the
// payload. Records follow each other without gaps from the end of the image; the
// trailer's first record offset is the image length. The checked functions refuse
// anything the program could not read (see CheckRecord); the Raw* functions write any
// field as given, for test archives.
#pragma once

#include "writer/lzss.h"
#include "writer/names.h"
#include "writer/timestamp.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rivar::writer {

// Thrown by the checked builders when a record or the archive breaks a rule.
struct WriterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::uint32_t kAttributeArchive = 0x20;
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;    // offsets are 32-bit
constexpr std::uint64_t kMaxPayloadSize = 0x7FFFFFFFull; // counted as signed 32-bit

struct Record {
    std::string name; // CP932 bytes, relative to the install directory
    std::uint32_t attributes = kAttributeArchive;
    PackedTime time;
    std::uint8_t kind = 0;
    std::string payload; // as stored: file bytes, or head + token stream for compressed kinds
};

bool IsKnownKind(std::uint8_t kind);
// The checksum and folder kinds (their records carry the kind's magic), and the filler.
bool IsExtensionKind(std::uint8_t kind);
bool IsStoredKind(std::uint8_t kind);     // 0, 1, 2
bool IsCompressedKind(std::uint8_t kind); // 16, 17, 18
bool IsWritingKind(std::uint8_t kind);    // stored or compressed
// The compressed kind for a stored one and back (0<->16, 1<->17, 2<->18).
std::uint8_t CompressedKindOf(std::uint8_t storedKind);
std::uint8_t StoredKindOf(std::uint8_t kind);
// "stored-newer", "compressed-always", "delete", "kind 3" ...
std::string KindName(std::uint8_t kind);

// Record makers. `storedKind` is 0, 1 or 2 (NEWER, ALWAYS, MISSING); a compressed record
// gets the matching kind 16, 17 or 18.
Record MakeStoredRecord(std::string name, std::string content, PackedTime time,
                        std::uint8_t storedKind = 0, std::uint32_t attributes = kAttributeArchive);
Record MakeCompressedRecord(std::string name, std::string_view content, PackedTime time,
                            std::uint8_t storedKind = 0,
                            std::uint32_t attributes = kAttributeArchive,
                            lzss::Encoder encoder = lzss::Encoder::Optimal);
Record MakeDeleteRecord(std::string name, PackedTime time = {});
// Extension records: a folder under the install directory, created when missing; the
// checksum record (empty name; magic, algorithm 1 = CRC-32C, digest); a filler of
// `payloadSize` zero bytes that readers skip.
Record MakeFolderRecord(std::string name);
Record MakeChecksumRecord(std::uint32_t digest);
Record MakeFillerRecord(std::uint32_t payloadSize);
// The checksum record's payload fields: nothing when `payload` lacks the magic.
std::optional<std::uint32_t> ChecksumDigestOf(const Record &record);

struct BuildOptions {
    // Length of the longest install directory the archive must fit (with its trailing
    // backslash); install directory + name must stay within 259 bytes. 0: name alone.
    std::size_t installDirLength = 0;
    // Put a checksum record first, over every byte from its end up to the trailer.
    bool checksum = false;
    // End the file on an 8-byte boundary (a filler record before the trailer when needed),
    // so that a signature is appended without padding.
    bool align = false;
};

// Reason why a record may not be written, or nothing: name rules, a known kind, a valid
// time on writing kinds, payload below 2 GiB, a compressed payload of 8 bytes or more
// whose head length is payload size - 8, and no payload on a delete record.
std::optional<std::string> CheckRecord(const Record &record, const BuildOptions &options = {});

// Encoded record header (20 fixed bytes + name + NUL) for a record at `offset`.
std::string EncodeHeader(const Record &record, std::uint32_t offset);
// The 44-byte trailer.
std::string EncodeTrailer(std::uint32_t firstRecordOffset, std::uint32_t recordCount);

// Whole file in memory: image, records, trailer. Throws WriterError.
std::string BuildArchive(const std::string &image, const std::vector<Record> &records,
                         const BuildOptions &options = {});

// Streaming form: writes the image, then each record as it is added, then the trailer,
// holding at most one record (or one 1 MiB chunk of a stored file) in memory.
// Throws WriterError on a broken rule or an I/O failure; a file left unfinished (no
// Finish) is removed by the destructor.
class ArchiveFileWriter {
  public:
    explicit ArchiveFileWriter(const std::string &path, BuildOptions options = {});
    ~ArchiveFileWriter();
    ArchiveFileWriter(const ArchiveFileWriter &) = delete;
    ArchiveFileWriter &operator=(const ArchiveFileWriter &) = delete;

    // The image must come first, before any record (empty image allowed).
    void WriteImage(std::string_view bytes);
    void WriteImageFile(const std::string &imagePath);

    void Add(const Record &record);
    // A stored record whose payload is copied from a file in chunks. `head.payload` is
    // ignored; the file's size is the payload size.
    void AddStoredFile(const Record &head, const std::string &sourcePath);

    // A record whose payload is not known in advance: the header is written with its
    // payload size open, the payload follows in pieces, and EndPayload fills in the size
    // (and, for a compressed payload, its head, given as `head`: the payload's first bytes,
    // written over what was appended there). AbandonPayload takes the whole record back, so
    // that another record can be written in its place.
    void BeginPayload(const Record &head);
    void AppendPayload(std::string_view bytes);
    void EndPayload(std::string_view head = {});
    void AbandonPayload();

    // Writes the trailer and closes the file; answers the file size.
    std::uint64_t Finish();

    std::uint64_t Offset() const { return offset_; }
    std::uint32_t RecordCount() const { return count_; }

  private:
    void Write(std::string_view bytes);
    void BeginRecord(const Record &record, std::uint64_t payloadSize);
    void StartRecords();

    std::string path_;
    BuildOptions options_;
    std::ofstream out_;
    std::uint64_t offset_ = 0;
    std::uint64_t imageLength_ = 0;
    std::uint32_t count_ = 0;
    bool imageWritten_ = false;
    bool open_ = false;        // a record begun by BeginPayload
    Record openHead_;          // its header fields
    std::uint64_t openAt_ = 0; // where it begins
    bool finished_ = false;
    bool recordsStarted_ = false;
    std::uint64_t checksumOffset_ = 0; // where the checksum record's payload lies
    bool summing_ = false;
    std::uint32_t crc_ = 0;
    // The open record: the checksum up to its start, its first payload bytes (which a head
    // may overwrite) and the checksum of the payload bytes after them.
    static constexpr std::size_t kKeptHead = 16;
    std::uint32_t crcBefore_ = 0;
    std::string openFirst_;
    std::uint32_t openCrc_ = 0;
};

// ---- Raw forms for broken test archives: every field as given, nothing checked. ----

struct RawHeader {
    std::uint16_t headerLength = 0;
    std::uint32_t attributes = kAttributeArchive;
    PackedBytes time{};
    std::uint8_t kind = 0;
    std::uint32_t offset = 0;
    std::uint32_t payloadSize = 0;
    std::string nameField; // written exactly: normally name + '\0'
};

// A header with every field filled correctly for `record` at `offset`.
RawHeader ToRawHeader(const Record &record, std::uint32_t offset);
// 20 fixed bytes followed by nameField.
std::string EncodeRawHeader(const RawHeader &header);

struct RawTrailer {
    std::string upperMagic = "RIVAR SYSTEM    "; // written as 16 bytes (cut or zero-padded)
    std::uint32_t reserved = 0;
    std::uint32_t firstRecordOffset = 0;
    std::uint32_t recordCount = 0;
    std::string lowerMagic = "rivar system    ";
};
std::string EncodeRawTrailer(const RawTrailer &trailer);

// Little-endian helpers.
void PutU16(std::string &out, std::uint16_t value);
void PutU32(std::string &out, std::uint32_t value);
std::uint16_t GetU16(const void *bytes);
std::uint32_t GetU32(const void *bytes);

} // namespace rivar::writer
