// Reading and validating update archives on the tools side: the trailer and the record
// chain, checked by the rules the program's walk relies on.
#pragma once

#include "writer/archive_writer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rivar::writer {

struct RecordInfo {
    std::uint64_t index = 0;  // 0 for the first record
    std::uint64_t offset = 0; // where the record header begins
    std::uint16_t headerLength = 0;
    std::uint32_t attributes = 0;
    PackedBytes timeBytes{};
    PackedTime time;
    std::uint8_t kind = 0;
    std::uint32_t offsetField = 0; // the record offset as written
    std::uint32_t payloadSize = 0;
    std::string name;                   // CP932, without the NUL
    std::uint64_t payloadOffset = 0;    // offset + headerLength
    std::uint32_t compressedLength = 0; // compressed kinds: head bytes 0..3
    std::uint32_t storedSize = 0;       // compressed kinds: head bytes 4..7
    // RECORD_CHECKSUM or RECORD_FOLDER when the record is that extension (kind and magic);
    // 0 otherwise.
    std::uint8_t extension = 0;
};

struct ArchiveInfo {
    std::uint64_t fileSize = 0;
    std::uint32_t firstRecordOffset = 0; // also the image length
    std::uint32_t recordCount = 0;       // as written in the trailer
    std::vector<RecordInfo> records;     // ReadArchive only
    std::uint64_t walked = 0;            // records of the chain, once it was walked to its end
    // Signed programs: the certificate table named by the PE security directory ends the
    // file, and the archive ends `padding` zero bytes before it.
    bool signedFile = false;
    std::uint64_t certificateOffset = 0, certificateSize = 0;
    std::uint32_t padding = 0;
    std::uint64_t archiveEnd = 0; // the end of the trailer
    // The checksum record, when there is one: its digest, and the one computed over the
    // bytes from its end up to the trailer (when the reader was asked to check it).
    bool hasChecksum = false;
    std::uint32_t checksumStored = 0;
    std::optional<std::uint32_t> checksumComputed;
    // Things that do not stop the program reading the archive but that a sound builder
    // does not produce: a record offset or record count that disagrees, an unknown kind,
    // a compressed head length shorter than the payload. At most kMaxNotes, then a count.
    std::vector<std::string> notes;
};
constexpr std::size_t kMaxNotes = 100;

struct ReadOptions {
    std::size_t installDirLength = 0; // as for BuildOptions
    bool checkNames = true;
    // Read every byte after a checksum record and refuse the archive when the digest
    // differs.
    bool checkChecksum = true;
    // false: a checksum that differs is only recorded in the info (for listing).
    bool refuseChecksumMismatch = true;
};

// Reads `count` bytes at `offset` into `buffer`; false when they are not all there.
using ByteSource = std::function<bool(std::uint64_t offset, void *buffer, std::size_t count)>;

// Where the archive ends in a file of `fileSize` bytes: the file's end, or, in a signed PE
// program, the start of the zero padding before its certificate table. Fills the signature
// fields of `info`; answers why the layout is unsound.
std::optional<std::string> LocateArchiveEnd(const ByteSource &source, std::uint64_t fileSize,
                                            ArchiveInfo &info);

// Validates an archive of `fileSize` bytes. Answers the first problem ("record 2 at
// offset 1234: ...") or nothing, filling `info` as far as it got. Checks: file size
// 44..4 GiB-1, both magics and reserved 0, first record offset within the file; per
// record: header length 21..280 and within the file, the name's only NUL at its end,
// payload size below 2 GiB and within the file, the chain ending exactly at the trailer,
// a valid timestamp on writing kinds, a compressed payload of at least 8 bytes whose head
// length is at most payload size - 8, and a safe name.
std::optional<std::string> ReadArchive(const ByteSource &source, std::uint64_t fileSize,
                                       ArchiveInfo &info, const ReadOptions &options = {});
// The same checks, handing each record to `visit` as it is read instead of keeping it, so
// that memory does not grow with the number of records; a problem `visit` answers stops
// the walk and is answered. `info.records` stays empty.
using RecordVisitor = std::function<std::optional<std::string>(const RecordInfo &record)>;
std::optional<std::string> WalkArchive(const ByteSource &source, std::uint64_t fileSize,
                                       ArchiveInfo &info, const ReadOptions &options,
                                       const RecordVisitor &visit);
std::optional<std::string> ReadArchive(std::string_view bytes, ArchiveInfo &info,
                                       const ReadOptions &options = {});
std::optional<std::string> ReadArchiveFile(const std::string &path, ArchiveInfo &info,
                                           const ReadOptions &options = {});

// A digest as 8 hexadecimal digits.
std::string HexDigest(std::uint32_t digest);

// A ByteSource over a regular file (kept open by the returned function) or over bytes in
// memory. Nothing, with the reason in `why`, when the file cannot be opened or is not a
// regular file (a FIFO or a device is refused at once, never waited on).
ByteSource FileSource(const std::string &path, std::uint64_t &fileSize, std::string *why = nullptr);
ByteSource MemorySource(std::string_view bytes);

// The payload bytes of a record.
std::optional<std::string> ReadPayload(const ByteSource &source, const RecordInfo &record,
                                       std::string &payload);
// The file content a writing record produces (stored: the payload; compressed: decoded).
std::optional<std::string> ReadContent(const ByteSource &source, const RecordInfo &record,
                                       std::string &content);

} // namespace rivar::writer
