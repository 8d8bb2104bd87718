/*
 * Reads an archive of records that ends in a fixed trailer. All reads go through a ByteSource, a
 * callback that copies count bytes at an offset and answers false when it cannot. LocateArchiveEnd
 * finds where the archive stops: at the end of the file, or, for a PE file carrying a certificate
 * table, before that table and its zero padding. WalkArchive checks the trailer, follows the
 * record chain up to it, and either hands each record to a visitor or collects it. ReadPayload and
 * ReadContent then fetch a walked record's raw or decoded bytes.
 */
#include "writer/archive_reader.h"

#include "archive/format.h"
#include "writer/checksum.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rivar::writer {

namespace fmt = rivar_format;

// The source refers to the caller's bytes without copying them, so they must outlive it; count >
// size - offset cannot overflow, and a zero-byte read at the very end succeeds.
ByteSource MemorySource(std::string_view bytes) {
    return [bytes](std::uint64_t offset, void *buffer, std::size_t count) {
        if (offset > bytes.size() || count > bytes.size() - offset)
            return false;
        if (count)
            std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    };
}

ByteSource FileSource(const std::string &path, std::uint64_t &fileSize, std::string *why) {
    fileSize = 0;
#ifdef _WIN32
    // The stream is shared, so copies of the source use one open file and one read position, which
    // each call sets again by seeking.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    if (!*in || !std::filesystem::is_regular_file(path, ec)) {
        if (why)
            *why = *in ? path + " is not a regular file" : "cannot open " + path;
        return nullptr;
    }
    fileSize = std::filesystem::file_size(path, ec);
    return [in](std::uint64_t offset, void *buffer, std::size_t count) {
        in->clear();
        in->seekg(std::streamoff(offset));
        in->read(static_cast<char *>(buffer), std::streamsize(count));
        // A read that ends exactly at the end of the file sets eofbit, so gcount == count still
        // counts as success.
        return in->good() || std::size_t(in->gcount()) == count;
    };
#else
    // Opened without waiting, so that a FIFO or a device is refused instead of blocking.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The returned lambda holds a copy of this owner, so the descriptor closes when the last copy
    // of the source is gone, or at once on the early return below.
    auto file = std::shared_ptr<int>(new int(fd), [](int *f) {
        close(*f);
        delete f;
    });
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = path + " is not a regular file";
        return nullptr;
    }
    // Once the file is known to be regular, the non-blocking flag is cleared so the reads below
    // block normally.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fileSize = std::uint64_t(st.st_size);
    return [file](std::uint64_t offset, void *buffer, std::size_t count) {
        auto *at = static_cast<char *>(buffer);
        while (count > 0) {
            // pread leaves the descriptor's position alone, so copies of the source do not disturb
            // each other; short reads are continued and EINTR is retried.
            ssize_t got = pread(*file, at, count, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            at += got;
            offset += std::uint64_t(got);
            count -= std::size_t(got);
        }
        return true;
    };
#endif
}

// Answers nullopt both for a file that is not a signed PE file, leaving archiveEnd at fileSize,
// and for a signed file whose archive end was found; a message means a signed file with an
// unusable layout.
std::optional<std::string> LocateArchiveEnd(const ByteSource &source, std::uint64_t fileSize,
                                            ArchiveInfo &info) {
    info.signedFile = false;
    info.archiveEnd = fileSize;
    std::uint8_t dos[fmt::PE_HEADER_OFFSET + 4];
    if (fileSize < sizeof dos || !source(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;
    // Sized for the PE32+ layout, whose security entry lies further in, so one read serves both
    // header kinds.
    std::uint8_t pe[fmt::PE_OPTIONAL_HEADER + fmt::PE32_PLUS_SECURITY_ENTRY + 8];
    std::uint64_t peOffset = GetU32(dos + fmt::PE_HEADER_OFFSET);
    if (peOffset > fileSize || fileSize - peOffset < sizeof pe || !source(peOffset, pe, sizeof pe))
        return std::nullopt;
    if (std::memcmp(pe, "PE\0\0", 4) != 0)
        return std::nullopt;
    const std::uint8_t *optional = pe + fmt::PE_OPTIONAL_HEADER;
    unsigned magic = GetU16(optional);
    if (magic != fmt::PE32_MAGIC && magic != fmt::PE32_PLUS_MAGIC)
        return std::nullopt;
    unsigned countField =
        magic == fmt::PE32_MAGIC ? fmt::PE32_DIRECTORY_COUNT : fmt::PE32_PLUS_DIRECTORY_COUNT;
    unsigned entry =
        magic == fmt::PE32_MAGIC ? fmt::PE32_SECURITY_ENTRY : fmt::PE32_PLUS_SECURITY_ENTRY;
    // The certificate table is data directory 4, so the optional header must hold that entry and
    // list at least five directories.
    if (GetU16(pe + fmt::PE_OPTIONAL_SIZE_FIELD) < entry + 8 || GetU32(optional + countField) < 5)
        return std::nullopt;
    std::uint64_t tableOffset = GetU32(optional + entry);
    std::uint64_t tableSize = GetU32(optional + entry + 4);
    // An all-zero entry means the file carries no signature.
    if (tableOffset == 0 && tableSize == 0)
        return std::nullopt;
    info.signedFile = true;
    info.certificateOffset = tableOffset;
    info.certificateSize = tableSize;
    if (tableOffset + tableSize != fileSize)
        return "the certificate table (" + std::to_string(tableSize) + " bytes at " +
               std::to_string(tableOffset) + ") does not end the file (" +
               std::to_string(fileSize) + " bytes)";
    // Leaves room for the padding window and a trailer before the table, so archiveEnd is never
    // below the trailer size and the subtractions here and in WalkArchive stay non-negative.
    if (tableOffset < fmt::TRAILER_SIZE + fmt::SIGNED_PADDING_MAX)
        return std::string("the certificate table leaves no room for the archive");
    std::uint8_t padding[fmt::SIGNED_PADDING_MAX];
    if (!source(tableOffset - sizeof padding, padding, sizeof padding))
        return std::string("cannot read the bytes before the certificate table");
    // Zeros are counted back from the table start, at most SIGNED_PADDING_MAX of them: with bytes
    // 07 00 00 00 just before the table, zeros is 3 and the archive ends three bytes before it.
    unsigned zeros = 0;
    while (zeros < sizeof padding && padding[sizeof padding - 1 - zeros] == 0)
        ++zeros;
    info.padding = zeros;
    info.archiveEnd = tableOffset - zeros;
    return std::nullopt;
}

std::string HexDigest(std::uint32_t digest);

namespace {

// The extension a record is (its kind and the kind's magic), or 0.
std::optional<std::string> ReadExtension(const ByteSource &source, RecordInfo &r) {
    // Any other kind, or a payload too short for the magic, returns without error and leaves
    // r.extension as it was.
    if (r.kind != fmt::RECORD_CHECKSUM && r.kind != fmt::RECORD_FOLDER)
        return std::nullopt;
    if (r.payloadSize < fmt::EXTENSION_MAGIC_SIZE)
        return std::nullopt;
    char magic[fmt::EXTENSION_MAGIC_SIZE];
    if (!source(r.payloadOffset, magic, sizeof magic))
        return std::string("cannot read the payload");
    const char *expected = r.kind == fmt::RECORD_CHECKSUM ? fmt::CHECKSUM_MAGIC : fmt::FOLDER_MAGIC;
    // A different magic is not an error: the record stays an ordinary record of its kind.
    if (std::memcmp(magic, expected, sizeof magic) != 0)
        return std::nullopt;
    std::uint32_t size =
        r.kind == fmt::RECORD_CHECKSUM ? fmt::CHECKSUM_PAYLOAD_SIZE : fmt::FOLDER_PAYLOAD_SIZE;
    if (r.payloadSize != size)
        return KindName(r.kind) + " record of " + std::to_string(r.payloadSize) +
               " payload bytes (" + std::to_string(size) + " expected)";
    r.extension = r.kind;
    return std::nullopt;
}

// The CRC-32C of the bytes from `from` to `to`, read in 1 MiB blocks.
std::optional<std::uint32_t> SumRange(const ByteSource &source, std::uint64_t from,
                                      std::uint64_t to) {
    // An empty range gives 0; each block's CRC continues from the last one, so the result is the
    // CRC of the whole range.
    std::string block(1 << 20, '\0');
    std::uint32_t crc = 0;
    while (from < to) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(to - from, block.size()));
        if (!source(from, block.data(), n))
            return std::nullopt;
        crc = Crc32c(std::string_view(block.data(), n), crc);
        from += n;
    }
    return crc;
}

} // namespace

std::optional<std::string> WalkArchive(const ByteSource &source, std::uint64_t fileSize,
                                       ArchiveInfo &info, const ReadOptions &options,
                                       const RecordVisitor &visit) {
    // On an error return, info holds what was learned before the failure.
    info = ArchiveInfo{};
    std::uint64_t droppedNotes = 0;
    // Past kMaxNotes, notes are only counted and summed up in one extra note at the end.
    auto note = [&](std::string text) {
        if (info.notes.size() < kMaxNotes)
            info.notes.push_back(std::move(text));
        else
            ++droppedNotes;
    };
    info.fileSize = fileSize;
    if (fileSize < fmt::TRAILER_SIZE)
        return "the file is " + std::to_string(fileSize) + " bytes, shorter than the trailer";
    if (fileSize > kMaxFileSize)
        return std::string("the file is 4 GiB or larger");
    if (auto why = LocateArchiveEnd(source, fileSize, info))
        return why;
    // end is the start of the trailer and bounds every record.
    const std::uint64_t end = info.archiveEnd - fmt::TRAILER_SIZE;
    std::uint8_t trailer[fmt::TRAILER_SIZE];
    if (!source(end, trailer, sizeof trailer))
        return std::string("cannot read the trailer");
    if (std::memcmp(trailer + fmt::TRAILER_UPPER_MAGIC, fmt::UPPER_MAGIC, fmt::MAGIC_SIZE) != 0)
        return std::string("the upper magic of the trailer does not match");
    if (std::memcmp(trailer + fmt::TRAILER_LOWER_MAGIC, fmt::LOWER_MAGIC, fmt::MAGIC_SIZE) != 0)
        return std::string("the lower magic of the trailer does not match");
    if (GetU32(trailer + fmt::TRAILER_RESERVED) != 0)
        return std::string("the reserved field of the trailer is not 0");
    info.firstRecordOffset = GetU32(trailer + fmt::TRAILER_FIRST_RECORD);
    info.recordCount = GetU32(trailer + fmt::TRAILER_RECORD_COUNT);
    // An offset equal to end is allowed and gives an empty chain.
    if (info.firstRecordOffset > end)
        return "the first record offset " + std::to_string(info.firstRecordOffset) +
               " lies past the end of records (" + std::to_string(end) + ")";

    std::uint64_t at = info.firstRecordOffset;
    std::uint64_t count = 0;
    // Records are contiguous: each starts where the previous payload ends, and since payloads are
    // checked to stop at end, the loop finishes with at exactly on end.
    while (at < end) {
        std::string where =
            "record " + std::to_string(count + 1) + " at offset " + std::to_string(at) + ": ";
        if (end - at < fmt::HEADER_FIXED_SIZE)
            return where + "the header runs into the trailer";
        std::uint8_t fixed[fmt::HEADER_FIXED_SIZE];
        if (!source(at, fixed, sizeof fixed))
            return where + "cannot read the header";
        RecordInfo r;
        r.index = count;
        r.offset = at;
        r.headerLength = GetU16(fixed + fmt::HEADER_LENGTH);
        r.attributes = GetU32(fixed + fmt::HEADER_ATTRIBUTES);
        std::memcpy(r.timeBytes.data(), fixed + fmt::HEADER_TIMESTAMP, r.timeBytes.size());
        r.time = UnpackTime(r.timeBytes);
        r.kind = fixed[fmt::HEADER_KIND];
        r.offsetField = GetU32(fixed + fmt::HEADER_OFFSET);
        r.payloadSize = GetU32(fixed + fmt::HEADER_PAYLOAD_SIZE);
        if (r.headerLength < fmt::MIN_HEADER_LENGTH || r.headerLength > fmt::MAX_HEADER_LENGTH)
            return where + "header length " + std::to_string(r.headerLength) +
                   " is outside 21..280";
        // The header length covers the name and its NUL; checking it against end here keeps end -
        // r.payloadOffset below from underflowing.
        if (end - at < r.headerLength)
            return where + "the name runs into the trailer";
        std::string name(r.headerLength - fmt::HEADER_FIXED_SIZE, '\0');
        if (!source(at + fmt::HEADER_FIXED_SIZE, name.data(), name.size()))
            return where + "cannot read the name";
        // The name field must end in exactly one NUL: "a\0" in two bytes passes, but "a\0\0" in
        // three fails because a NUL remains after the last is removed.
        if (name.back() != '\0')
            return where + "the name is not NUL-terminated within the header length";
        name.pop_back();
        if (name.find('\0') != std::string::npos)
            return where + "the name ends before the header length says";
        r.name = name;
        where = "record " + std::to_string(count + 1) + " \"" + EscapeName(name) + "\" at offset " +
                std::to_string(at) + ": ";
        if (r.payloadSize > kMaxPayloadSize)
            return where + "payload size " + std::to_string(r.payloadSize) + " is 2 GiB or more";
        r.payloadOffset = at + r.headerLength;
        if (end - r.payloadOffset < r.payloadSize)
            return where + "the payload of " + std::to_string(r.payloadSize) +
                   " bytes runs past the end of records (" + std::to_string(end) + ")";
        if (IsWritingKind(r.kind)) {
            if (auto why = CheckTime(r.time))
                return where + "invalid timestamp: " + *why;
        }
        // A compressed payload opens with two 32-bit fields, the compressed length and the stored
        // size; the compressed data must fit after them, and an unused tail is only noted.
        if (IsCompressedKind(r.kind)) {
            if (r.payloadSize < lzss::kHeadSize)
                return where + "the compressed payload is shorter than its 8-byte head";
            std::uint8_t head[lzss::kHeadSize];
            if (!source(r.payloadOffset, head, sizeof head))
                return where + "cannot read the compressed head";
            r.compressedLength = GetU32(head);
            r.storedSize = GetU32(head + 4);
            if (r.compressedLength > r.payloadSize - lzss::kHeadSize)
                return where + "compressed length " + std::to_string(r.compressedLength) +
                       " runs past the payload (" + std::to_string(r.payloadSize) + " bytes)";
            if (r.compressedLength < r.payloadSize - lzss::kHeadSize)
                note(where + "compressed length " + std::to_string(r.compressedLength) +
                     " is shorter than the payload less its head");
        }
        if (auto why = ReadExtension(source, r))
            return where + *why;
        // Names are checked only when asked, and only for known kinds and folder extensions.
        if (options.checkNames && (IsKnownKind(r.kind) || r.extension == fmt::RECORD_FOLDER)) {
            if (auto why = CheckName(name, options.installDirLength))
                return where + "unsafe name: " + *why;
        }
        if (r.extension == fmt::RECORD_CHECKSUM) {
            std::uint8_t fields[8];
            if (!source(r.payloadOffset + fmt::CHECKSUM_ALGORITHM, fields, sizeof fields))
                return where + "cannot read the checksum";
            if (GetU32(fields) != fmt::CHECKSUM_CRC32C)
                return where + "checksum algorithm " + std::to_string(GetU32(fields)) +
                       " is not CRC-32C (1)";
            info.hasChecksum = true;
            info.checksumStored = GetU32(fields + 4);
            if (options.checkChecksum) {
                // The checksum covers the bytes from the end of this record's payload to the
                // trailer, so only later records are included; a later checksum record overwrites
                // these fields.
                info.checksumComputed = SumRange(source, r.payloadOffset + r.payloadSize, end);
                if (!info.checksumComputed)
                    return where + "cannot read the bytes the checksum covers";
                // Without refuseChecksumMismatch a mismatch does not stop the walk; both values
                // stay in info for the caller.
                if (*info.checksumComputed != info.checksumStored && options.refuseChecksumMismatch)
                    return where + "checksum mismatch: the archive says " +
                           HexDigest(info.checksumStored) + ", its bytes give " +
                           HexDigest(*info.checksumComputed);
            }
        }
        if (!IsKnownKind(r.kind) && !r.extension && r.kind != fmt::RECORD_FILLER)
            note(where + "kind " + std::to_string(r.kind) +
                 " is not recognised and will be skipped");
        // The walk follows sizes, not this field, so a wrong offset field is only noted.
        if (r.offsetField != at)
            note(where + "record offset field says " + std::to_string(r.offsetField));
        at = r.payloadOffset + r.payloadSize;
        ++count;
        // With a visitor, records are not stored, and a message from the visitor ends the walk
        // with it; walked and the count note are then left unset.
        if (visit) {
            if (auto stop = visit(r))
                return stop;
        } else {
            info.records.push_back(std::move(r));
        }
    }
    info.walked = count;
    // A trailer count that differs from the chain is only a note.
    if (info.recordCount != count)
        note("the trailer counts " + std::to_string(info.recordCount) +
             " records, the chain holds " + std::to_string(count));
    if (droppedNotes)
        info.notes.push_back("and " + std::to_string(droppedNotes) + " more notes");
    return std::nullopt;
}

std::optional<std::string> ReadArchive(const ByteSource &source, std::uint64_t fileSize,
                                       ArchiveInfo &info, const ReadOptions &options) {
    return WalkArchive(source, fileSize, info, options, nullptr);
}

std::string HexDigest(std::uint32_t digest) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unsigned(digest));
    return text;
}

std::optional<std::string> ReadArchive(std::string_view bytes, ArchiveInfo &info,
                                       const ReadOptions &options) {
    return ReadArchive(MemorySource(bytes), bytes.size(), info, options);
}

std::optional<std::string> ReadArchiveFile(const std::string &path, ArchiveInfo &info,
                                           const ReadOptions &options) {
    std::uint64_t size = 0;
    std::string why;
    // The source, and with it the open file, is released when this function returns.
    ByteSource source = FileSource(path, size, &why);
    if (!source) {
        info = ArchiveInfo{};
        return why;
    }
    return ReadArchive(source, size, info, options);
}

std::optional<std::string> ReadPayload(const ByteSource &source, const RecordInfo &r,
                                       std::string &payload) {
    payload.assign(r.payloadSize, '\0');
    if (!source(r.payloadOffset, payload.data(), payload.size()))
        return "cannot read the payload of \"" + EscapeName(r.name) + "\"";
    return std::nullopt;
}

std::optional<std::string> ReadContent(const ByteSource &source, const RecordInfo &r,
                                       std::string &content) {
    if (!IsWritingKind(r.kind))
        return "\"" + EscapeName(r.name) + "\" is a " + KindName(r.kind) +
               " record and carries no file";
    std::string payload;
    if (auto why = ReadPayload(source, r, payload))
        return why;
    // Stored kinds carry the file as is; other writing kinds are decoded from the whole payload,
    // head included.
    if (IsStoredKind(r.kind)) {
        content = std::move(payload);
        return std::nullopt;
    }
    if (!lzss::DecodePayload(payload, content))
        return "the compressed payload of \"" + EscapeName(r.name) + "\" is broken";
    return std::nullopt;
}

} // namespace rivar::writer
