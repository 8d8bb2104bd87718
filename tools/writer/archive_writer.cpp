/*
 * Serialises records and trailers and builds whole archives, either in memory or streamed to a
 * file. The kind predicates, header and trailer encoders and CheckRecord are shared by
 * BuildArchive and ArchiveFileWriter. Both write the image, then an optional checksum record whose
 * digest is filled in last, then the records, then an optional filler for alignment, then the
 * trailer. The streaming writer needs WriteImage or WriteImageFile first and Finish last; between
 * them, Add, AddStoredFile or a BeginPayload…EndPayload/AbandonPayload sequence add records one at
 * a time. A running CRC-32C (crc_) covers every byte after the checksum record, and it is patched
 * into that record before the trailer goes out.
 */
#include "writer/archive_writer.h"
#include "writer/checksum.h"

#include "archive/format.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace rivar::writer {

namespace fmt = rivar_format;

// The writer's 2 GiB payload limit and the format's limit must be the same value, so the checks
// here match what the reader enforces.
static_assert(kMaxPayloadSize == fmt::MAX_PAYLOAD_SIZE);

// Little-endian: the low byte goes first, so 0x1234 is appended as 0x34, 0x12.
void PutU16(std::string &out, std::uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

void PutU32(std::string &out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out += char((v >> (8 * k)) & 0xFF);
}

// The bytes are read as unsigned so that a high byte such as 0xFF gives 0xFF00 in the shift, not a
// sign-extended value.
std::uint16_t GetU16(const void *bytes) {
    auto b = static_cast<const std::uint8_t *>(bytes);
    return std::uint16_t(b[0] | b[1] << 8);
}

std::uint32_t GetU32(const void *bytes) {
    auto b = static_cast<const std::uint8_t *>(bytes);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

bool IsStoredKind(std::uint8_t k) {
    return k == fmt::RECORD_STORED_NEWER || k == fmt::RECORD_STORED_ALWAYS ||
           k == fmt::RECORD_STORED_MISSING;
}

bool IsCompressedKind(std::uint8_t k) {
    return k == fmt::RECORD_COMPRESSED_NEWER || k == fmt::RECORD_COMPRESSED_ALWAYS ||
           k == fmt::RECORD_COMPRESSED_MISSING;
}

bool IsWritingKind(std::uint8_t k) {
    return IsStoredKind(k) || IsCompressedKind(k);
}

bool IsKnownKind(std::uint8_t k) {
    return IsWritingKind(k) || k == fmt::RECORD_DELETE;
}

bool IsExtensionKind(std::uint8_t k) {
    return k == fmt::RECORD_CHECKSUM || k == fmt::RECORD_FOLDER;
}

// Maps a stored kind to its compressed kind, which is 16 higher (1 gives 17); any other kind is
// returned unchanged.
std::uint8_t CompressedKindOf(std::uint8_t k) {
    return IsStoredKind(k) ? std::uint8_t(k + 16) : k;
}

std::uint8_t StoredKindOf(std::uint8_t k) {
    return IsCompressedKind(k) ? std::uint8_t(k - 16) : k;
}

// Unknown kinds still get a printable name such as "kind 3", so messages never come out empty.
std::string KindName(std::uint8_t k) {
    switch (k) {
    case fmt::RECORD_STORED_NEWER:
        return "stored-newer";
    case fmt::RECORD_STORED_ALWAYS:
        return "stored-always";
    case fmt::RECORD_STORED_MISSING:
        return "stored-missing";
    case fmt::RECORD_COMPRESSED_NEWER:
        return "compressed-newer";
    case fmt::RECORD_COMPRESSED_ALWAYS:
        return "compressed-always";
    case fmt::RECORD_COMPRESSED_MISSING:
        return "compressed-missing";
    case fmt::RECORD_DELETE:
        return "delete";
    case fmt::RECORD_CHECKSUM:
        return "checksum";
    case fmt::RECORD_FOLDER:
        return "folder";
    case fmt::RECORD_FILLER:
        return "filler";
    default:
        return "kind " + std::to_string(k);
    }
}

namespace {

void RequireStoredKind(std::uint8_t kind) {
    if (!IsStoredKind(kind))
        throw WriterError("record kind " + std::to_string(kind) +
                          " is not one of 0, 1, 2 (newer, always, missing)");
}

} // namespace

Record MakeStoredRecord(std::string name, std::string content, PackedTime time,
                        std::uint8_t storedKind, std::uint32_t attributes) {
    // Both makers take only a stored kind; the compressed maker derives its kind, so a caller
    // cannot pass 16..18 twice over.
    RequireStoredKind(storedKind);
    return Record{std::move(name), attributes, time, storedKind, std::move(content)};
}

Record MakeCompressedRecord(std::string name, std::string_view content, PackedTime time,
                            std::uint8_t storedKind, std::uint32_t attributes,
                            lzss::Encoder encoder) {
    RequireStoredKind(storedKind);
    // The payload is the encoder's full output, an 8-byte head followed by the token stream, and
    // CheckRecord later checks the length in that head.
    return Record{std::move(name), attributes, time, CompressedKindOf(storedKind),
                  lzss::MakeCompressedPayload(content, encoder)};
}

Record MakeDeleteRecord(std::string name, PackedTime time) {
    return Record{std::move(name), 0, time, fmt::RECORD_DELETE, {}};
}

Record MakeFolderRecord(std::string name) {
    return Record{std::move(name),
                  0,
                  {},
                  fmt::RECORD_FOLDER,
                  std::string(fmt::FOLDER_MAGIC, fmt::EXTENSION_MAGIC_SIZE)};
}

Record MakeChecksumRecord(std::uint32_t digest) {
    // The checksum payload is the checksum magic, the algorithm id and the digest, in that order;
    // BuildArchive and StartRecords first write it with digest 0.
    std::string payload(fmt::CHECKSUM_MAGIC, fmt::EXTENSION_MAGIC_SIZE);
    PutU32(payload, std::uint32_t(fmt::CHECKSUM_CRC32C));
    PutU32(payload, digest);
    return Record{{}, 0, {}, fmt::RECORD_CHECKSUM, payload};
}

Record MakeFillerRecord(std::uint32_t payloadSize) {
    return Record{{}, 0, {}, fmt::RECORD_FILLER, std::string(payloadSize, '\0')};
}

std::optional<std::uint32_t> ChecksumDigestOf(const Record &r) {
    // Returns nothing when the kind, the total size or the magic differ; the algorithm field is
    // not compared.
    if (r.kind != fmt::RECORD_CHECKSUM || r.payload.size() != fmt::CHECKSUM_PAYLOAD_SIZE ||
        r.payload.compare(0, fmt::EXTENSION_MAGIC_SIZE, fmt::CHECKSUM_MAGIC) != 0)
        return std::nullopt;
    return GetU32(r.payload.data() + fmt::CHECKSUM_DIGEST);
}

namespace {

// Folder records need a valid name and a payload of exactly the folder magic's size; only the size
// is compared here, not the bytes. Checksum and filler records must be nameless. A checksum
// payload must be 16 bytes, and a filler's size is free.
std::optional<std::string> CheckExtensionHead(const Record &r, std::uint64_t payloadSize,
                                              const BuildOptions &options) {
    if (r.kind == fmt::RECORD_FOLDER) {
        if (auto why = CheckName(r.name, options.installDirLength))
            return "folder \"" + EscapeName(r.name) + "\": " + *why;
        if (payloadSize != fmt::FOLDER_PAYLOAD_SIZE)
            return "folder \"" + EscapeName(r.name) + "\": payload is not the folder magic";
        return std::nullopt;
    }
    if (!r.name.empty())
        return std::string("checksum and filler records have no name");
    if (r.kind == fmt::RECORD_CHECKSUM && payloadSize != fmt::CHECKSUM_PAYLOAD_SIZE)
        return std::string("checksum payload must be 16 bytes");
    return std::nullopt;
}

// The payload size is passed apart from the record so that streaming callers can check a header
// before its payload exists, as AddStoredFile does with the file size and BeginPayload does with
// 0.
std::optional<std::string> CheckRecordHead(const Record &r, std::uint64_t payloadSize,
                                           const BuildOptions &options) {
    // Extension and filler records skip the kind, time and size checks below and use their own
    // rules.
    if (IsExtensionKind(r.kind) || r.kind == fmt::RECORD_FILLER)
        return CheckExtensionHead(r, payloadSize, options);
    if (auto why = CheckName(r.name, options.installDirLength))
        return "\"" + EscapeName(r.name) + "\": " + *why;
    std::string who = "\"" + EscapeName(r.name) + "\": ";
    if (!IsKnownKind(r.kind))
        return who + "record kind " + std::to_string(r.kind) + " is not recognised by the program";
    // Only stored and compressed kinds need a valid timestamp; a delete record may carry any time,
    // including the default.
    if (IsWritingKind(r.kind)) {
        if (auto why = CheckTime(r.time))
            return who + "timestamp " + FormatTime(r.time) + ": " + *why;
    }
    if (payloadSize > kMaxPayloadSize)
        return who + "payload of " + std::to_string(payloadSize) + " bytes is 2 GiB or more";
    if (r.kind == fmt::RECORD_DELETE && payloadSize != 0)
        return who + "a delete record carries no payload";
    return std::nullopt;
}

} // namespace

// Adds the compressed head check to CheckRecordHead, which can only be done once the whole payload
// is in memory.
std::optional<std::string> CheckRecord(const Record &r, const BuildOptions &options) {
    if (auto why = CheckRecordHead(r, r.payload.size(), options))
        return why;
    if (IsCompressedKind(r.kind)) {
        std::string who = "\"" + EscapeName(r.name) + "\": ";
        if (r.payload.size() < lzss::kHeadSize)
            return who + "compressed payload is shorter than its 8-byte head";
        // The head's first 4 bytes must equal the token stream length: a 100-byte payload must
        // start with the value 92.
        if (GetU32(r.payload.data()) != r.payload.size() - lzss::kHeadSize)
            return who + "compressed head length disagrees with the payload size";
    }
    return std::nullopt;
}

// The header length counts the fixed part, the name and its NUL: a 3-byte name gives 20 + 3 + 1 =
// 24.
RawHeader ToRawHeader(const Record &r, std::uint32_t offset) {
    RawHeader h;
    h.headerLength = std::uint16_t(fmt::HEADER_FIXED_SIZE + r.name.size() + 1);
    h.attributes = r.attributes;
    h.time = PackTime(r.time);
    h.kind = r.kind;
    h.offset = offset;
    h.payloadSize = std::uint32_t(r.payload.size());
    h.nameField = r.name + '\0';
    return h;
}

// Fields are laid out in this order: length, attributes, packed time, kind, own offset, payload
// size, then the name field exactly as given.
std::string EncodeRawHeader(const RawHeader &h) {
    std::string out;
    out.reserve(fmt::HEADER_FIXED_SIZE + h.nameField.size());
    PutU16(out, h.headerLength);
    PutU32(out, h.attributes);
    out.append(reinterpret_cast<const char *>(h.time.data()), h.time.size());
    out += char(h.kind);
    PutU32(out, h.offset);
    PutU32(out, h.payloadSize);
    out += h.nameField;
    return out;
}

std::string EncodeHeader(const Record &r, std::uint32_t offset) {
    return EncodeRawHeader(ToRawHeader(r, offset));
}

// Each magic is cut or zero-padded to MAGIC_SIZE so that a test trailer with a wrong magic still
// has the trailer's fixed size.
std::string EncodeRawTrailer(const RawTrailer &t) {
    std::string out;
    std::string upper = t.upperMagic, lower = t.lowerMagic;
    upper.resize(fmt::MAGIC_SIZE, '\0');
    lower.resize(fmt::MAGIC_SIZE, '\0');
    out += upper;
    PutU32(out, t.reserved);
    PutU32(out, t.firstRecordOffset);
    PutU32(out, t.recordCount);
    out += lower;
    return out;
}

std::string EncodeTrailer(std::uint32_t firstRecordOffset, std::uint32_t recordCount) {
    RawTrailer t;
    t.firstRecordOffset = firstRecordOffset;
    t.recordCount = recordCount;
    return EncodeRawTrailer(t);
}

std::string BuildArchive(const std::string &image, const std::vector<Record> &records,
                         const BuildOptions &options) {
    // The first size pass checks every record and refuses an oversized archive before anything is
    // copied; the checksum record and filler are not counted yet.
    std::uint64_t total = image.size() + fmt::TRAILER_SIZE;
    for (const Record &r : records) {
        if (auto why = CheckRecord(r, options))
            throw WriterError(*why);
        total += fmt::HEADER_FIXED_SIZE + r.name.size() + 1 + r.payload.size();
        if (total > kMaxFileSize)
            throw WriterError("the archive would reach 4 GiB");
    }
    // Repeated outside the loop because an empty record list never enters it, and the image alone
    // may be too large.
    if (total > kMaxFileSize)
        throw WriterError("the archive would reach 4 GiB");
    std::string out;
    out.reserve(std::size_t(total));
    out = image;
    std::size_t checksumAt = 0;
    std::uint32_t count = std::uint32_t(records.size());
    if (options.checksum) {
        // The checksum record goes right after the image with a zero digest; checksumAt marks
        // where its payload begins, and the digest is patched in near the end.
        out += EncodeHeader(MakeChecksumRecord(0), std::uint32_t(out.size()));
        checksumAt = out.size();
        out += MakeChecksumRecord(0).payload;
        ++count;
    }
    // The digest covers the bytes from here to the trailer, so the checksum record itself is never
    // part of its own sum.
    std::size_t summedFrom = out.size();
    for (const Record &r : records) {
        out += EncodeHeader(r, std::uint32_t(out.size()));
        out += r.payload;
    }
    if (options.align) {
        // Aligns the end of the whole file, trailer included. Example: 1000 bytes so far gives
        // (1000 + 44) % 8 = 4; a 21-byte filler header plus (8 - (4 + 21) % 8) % 8 = 7 zero bytes
        // brings the file to 1072, a multiple of 8.
        std::size_t rest = (out.size() + fmt::TRAILER_SIZE) % fmt::ARCHIVE_ALIGNMENT;
        if (rest != 0) {
            // The filler's header alone is 21 bytes; its payload makes up the rest.
            std::size_t header = fmt::HEADER_FIXED_SIZE + 1;
            std::size_t size = (fmt::ARCHIVE_ALIGNMENT - (rest + header) % fmt::ARCHIVE_ALIGNMENT) %
                               fmt::ARCHIVE_ALIGNMENT;
            Record filler = MakeFillerRecord(std::uint32_t(size));
            out += EncodeHeader(filler, std::uint32_t(out.size()));
            out += filler.payload;
            ++count;
        }
    }
    // Checked again because the checksum record and filler were added after the first size pass.
    if (out.size() + fmt::TRAILER_SIZE > kMaxFileSize)
        throw WriterError("the archive would reach 4 GiB");
    if (options.checksum) {
        // The filler lies inside the summed range, as it does in the streaming writer's Finish.
        std::uint32_t crc = Crc32c(std::string_view(out).substr(summedFrom));
        std::string digest;
        PutU32(digest, crc);
        out.replace(checksumAt + fmt::CHECKSUM_DIGEST, 4, digest);
    }
    // The first record offset is the image length, and count includes the checksum and filler
    // records.
    out += EncodeTrailer(std::uint32_t(image.size()), count);
    return out;
}

// ---- Streaming writer ----

ArchiveFileWriter::ArchiveFileWriter(const std::string &path, BuildOptions options)
    : path_(path), options_(options) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_)
        throw WriterError("cannot create " + path);
}

// A writer dropped without a finished Finish deletes its partial file; a failed removal is ignored
// through the error code.
ArchiveFileWriter::~ArchiveFileWriter() {
    if (!finished_) {
        out_.close();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

void ArchiveFileWriter::Write(std::string_view bytes) {
    out_.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out_)
        throw WriterError("cannot write " + path_);
    // offset_ follows the file position exactly; EndPayload and Finish seek back to it after
    // patching earlier bytes.
    offset_ += bytes.size();
    // An open record's bytes are summed apart (AppendPayload, EndPayload): its header and
    // head are written over once it ends.
    if (summing_ && !open_)
        crc_ = Crc32c(bytes, crc_);
}

// The checksum record comes first; its digest is filled in by Finish.
void ArchiveFileWriter::StartRecords() {
    // Runs once, from the first record, BeginPayload or Finish, so the checksum record always sits
    // right after the image.
    if (recordsStarted_)
        return;
    recordsStarted_ = true;
    if (!imageWritten_) {
        // With no image written, offset_ is still 0, so the first record offset written to the
        // trailer is 0.
        imageWritten_ = true; // an empty image
        imageLength_ = offset_;
    }
    if (options_.checksum) {
        Record sum = MakeChecksumRecord(0);
        Write(EncodeHeader(sum, std::uint32_t(offset_)));
        checksumOffset_ = offset_;
        Write(sum.payload);
        ++count_;
        // summing_ is turned on only after the checksum record is out, so its bytes never reach
        // crc_.
        summing_ = true;
        crc_ = 0;
    }
}

void ArchiveFileWriter::WriteImage(std::string_view bytes) {
    if (imageWritten_ || finished_)
        throw WriterError("the image must be written once, before the records");
    // The trailer is counted too, since the file must still fit the 32-bit size limit once closed.
    if (bytes.size() + fmt::TRAILER_SIZE > kMaxFileSize)
        throw WriterError("the image is too large");
    Write(bytes);
    imageWritten_ = true;
    imageLength_ = offset_;
}

void ArchiveFileWriter::WriteImageFile(const std::string &imagePath) {
    if (imageWritten_ || finished_)
        throw WriterError("the image must be written once, before the records");
    std::ifstream in(imagePath, std::ios::binary);
    if (!in)
        throw WriterError("cannot open " + imagePath);
    std::string chunk(1 << 20, '\0');
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        // The size is checked before each 1 MiB chunk is written, so an oversized image fails
        // without writing past the limit.
        if (offset_ + std::uint64_t(got) + fmt::TRAILER_SIZE > kMaxFileSize)
            throw WriterError("the image is too large");
        Write(std::string_view(chunk.data(), std::size_t(got)));
    }
    if (in.bad())
        throw WriterError("cannot read " + imagePath);
    imageWritten_ = true;
    imageLength_ = offset_;
}

// Shared by every way of adding a record: it refuses a finished archive, starts the record area
// and writes a header with the given payload size, and the size check includes the trailer still
// to come.
void ArchiveFileWriter::BeginRecord(const Record &r, std::uint64_t payloadSize) {
    if (finished_)
        throw WriterError("the archive is already finished");
    StartRecords();
    std::uint64_t end =
        offset_ + fmt::HEADER_FIXED_SIZE + r.name.size() + 1 + payloadSize + fmt::TRAILER_SIZE;
    if (end > kMaxFileSize)
        throw WriterError("\"" + EscapeName(r.name) + "\": the archive would reach 4 GiB");
    RawHeader h = ToRawHeader(r, std::uint32_t(offset_));
    h.payloadSize = std::uint32_t(payloadSize);
    Write(EncodeRawHeader(h));
}

void ArchiveFileWriter::Add(const Record &r) {
    if (open_)
        throw WriterError("a record is open");
    if (auto why = CheckRecord(r, options_))
        throw WriterError(*why);
    BeginRecord(r, r.payload.size());
    Write(r.payload);
    ++count_;
}

void ArchiveFileWriter::AddStoredFile(const Record &head, const std::string &sourcePath) {
    if (open_)
        throw WriterError("a record is open");
    std::error_code ec;
    // The payload size is taken from the file system before reading, and the header is written
    // with it in advance.
    std::uint64_t size = std::filesystem::file_size(sourcePath, ec);
    if (ec)
        throw WriterError("cannot read " + sourcePath);
    // Only stored kinds are copied as is; a compressed kind would need a valid head inside the
    // file's bytes.
    if (!IsStoredKind(head.kind))
        throw WriterError("\"" + EscapeName(head.name) + "\": " + KindName(head.kind) +
                          " is not a stored kind");
    if (auto why = CheckRecordHead(head, size, options_))
        throw WriterError(*why);
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in)
        throw WriterError("cannot open " + sourcePath);
    BeginRecord(head, size);
    std::string chunk(1 << 20, '\0');
    std::uint64_t left = size;
    while (left > 0) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
        in.read(chunk.data(), std::streamsize(want));
        // A short read means the file shrank after its size was taken; the header already written
        // would then disagree with the payload.
        if (std::size_t(in.gcount()) != want)
            throw WriterError(sourcePath + " changed while it was being read");
        Write(std::string_view(chunk.data(), want));
        left -= want;
    }
    ++count_;
}

void ArchiveFileWriter::BeginPayload(const Record &head) {
    if (open_)
        throw WriterError("a record is already open");
    if (auto why = CheckRecordHead(head, 0, options_))
        throw WriterError(*why);
    if (finished_)
        throw WriterError("the archive is already finished");
    StartRecords();
    // openAt_ and crcBefore_ are taken after StartRecords, so a checksum record written just now
    // is neither part of the open record nor lost from the sum.
    openAt_ = offset_;
    crcBefore_ = crc_;
    openCrc_ = 0;
    openFirst_.clear();
    // open_ is set before the header is written so that Write keeps the header, whose size field
    // is still 0, out of crc_; a failed BeginRecord clears it again.
    open_ = true;
    try {
        BeginRecord(head, 0);
    } catch (...) {
        open_ = false;
        throw;
    }
    openHead_ = head;
    openHead_.payload.clear();
}

void ArchiveFileWriter::AppendPayload(std::string_view bytes) {
    if (!open_)
        throw WriterError("no record is open");
    // The payload length after this piece: with openAt_ 1000 and a 3-byte name the payload starts
    // at 1024, so offset_ 1500 plus 100 bytes gives 576.
    std::uint64_t payload =
        offset_ + bytes.size() - (openAt_ + fmt::HEADER_FIXED_SIZE + openHead_.name.size() + 1);
    if (payload > kMaxPayloadSize)
        throw WriterError("\"" + EscapeName(openHead_.name) + "\": payload of " +
                          std::to_string(payload) + " bytes is 2 GiB or more");
    if (offset_ + bytes.size() + fmt::TRAILER_SIZE > kMaxFileSize)
        throw WriterError("\"" + EscapeName(openHead_.name) + "\": the archive would reach 4 GiB");
    // The first payload bytes are kept, as EndPayload may write a head over them; the rest
    // is summed as it goes.
    std::size_t keep = std::min(bytes.size(), kKeptHead - openFirst_.size());
    openFirst_.append(bytes.substr(0, keep));
    if (summing_)
        openCrc_ = Crc32c(bytes.substr(keep), openCrc_);
    Write(bytes);
}

void ArchiveFileWriter::EndPayload(std::string_view head) {
    if (!open_)
        throw WriterError("no record is open");
    std::uint64_t payloadAt = openAt_ + fmt::HEADER_FIXED_SIZE + openHead_.name.size() + 1;
    // The payload size is whatever was appended since the header ended.
    std::uint64_t size = offset_ - payloadAt;
    if (head.size() > size)
        throw WriterError("\"" + EscapeName(openHead_.name) +
                          "\": the head is longer than the "
                          "payload");
    // For compressed kinds the head must carry at least the 4-byte length, and that length must
    // equal the payload size minus 8.
    if (IsCompressedKind(openHead_.kind) && (size < lzss::kHeadSize || head.size() < 4 ||
                                             GetU32(head.data()) != size - lzss::kHeadSize))
        throw WriterError("\"" + EscapeName(openHead_.name) +
                          "\": compressed head length disagrees with the payload size");
    // When summing, the digest is rebuilt from openFirst_, so a head longer than the kept bytes
    // could not be summed as written.
    if (summing_ && head.size() > kKeptHead)
        throw WriterError("\"" + EscapeName(openHead_.name) + "\": a head of " +
                          std::to_string(head.size()) + " bytes is longer than the " +
                          std::to_string(kKeptHead) + " kept for the checksum");
    std::string field;
    PutU32(field, std::uint32_t(size));
    if (summing_) {
        // The record as it ends up: its header with the size, the kept bytes with the head
        // written over them, then the rest summed while it was appended.
        RawHeader h = ToRawHeader(openHead_, std::uint32_t(openAt_));
        h.payloadSize = std::uint32_t(size);
        std::string first = openFirst_;
        first.replace(0, head.size(), head);
        std::uint32_t crc = Crc32c(EncodeRawHeader(h), crcBefore_);
        crc = Crc32c(first, crc);
        // The digest after the record is the header with its final size, then the kept bytes with
        // the head laid over them, then openCrc_ joined by Crc32cCombine using the length of the
        // remaining size - first.size() bytes.
        crc_ = Crc32cCombine(crc, openCrc_, size - first.size());
    }
    // HEADER_PAYLOAD_SIZE is where the size field sits inside the header; after both patches the
    // stream seeks back to offset_ so that later writes append.
    out_.seekp(std::streamoff(openAt_ + fmt::HEADER_PAYLOAD_SIZE));
    out_.write(field.data(), std::streamsize(field.size()));
    if (!head.empty()) {
        out_.seekp(std::streamoff(payloadAt));
        out_.write(head.data(), std::streamsize(head.size()));
    }
    out_.seekp(std::streamoff(offset_));
    if (!out_)
        throw WriterError("cannot write " + path_);
    open_ = false;
    ++count_;
}

void ArchiveFileWriter::AbandonPayload() {
    if (!open_)
        throw WriterError("no record is open");
    // The buffer is flushed before the file is cut, so no buffered record bytes are written past
    // the cut later.
    out_.flush();
    std::error_code ec;
    std::filesystem::resize_file(path_, openAt_, ec);
    out_.seekp(std::streamoff(openAt_));
    if (ec || !out_)
        throw WriterError("cannot write " + path_);
    // Offset and running digest go back to their state before BeginPayload; count_ was never
    // raised for the open record.
    offset_ = openAt_;
    crc_ = crcBefore_;
    open_ = false;
}

std::uint64_t ArchiveFileWriter::Finish() {
    if (finished_)
        throw WriterError("the archive is already finished");
    if (open_)
        throw WriterError("\"" + EscapeName(openHead_.name) + "\": the record is not finished");
    StartRecords();
    // Same padding sum as BuildArchive: at offset 1000, (1000 + 44 + 21) % 8 = 1 gives a 7-byte
    // filler.
    if (options_.align && (offset_ + fmt::TRAILER_SIZE) % fmt::ARCHIVE_ALIGNMENT != 0) {
        std::uint64_t rest =
            (offset_ + fmt::TRAILER_SIZE + fmt::HEADER_FIXED_SIZE + 1) % fmt::ARCHIVE_ALIGNMENT;
        Record filler = MakeFillerRecord(
            std::uint32_t((fmt::ARCHIVE_ALIGNMENT - rest) % fmt::ARCHIVE_ALIGNMENT));
        if (offset_ + fmt::HEADER_FIXED_SIZE + 1 + filler.payload.size() + fmt::TRAILER_SIZE >
            kMaxFileSize)
            throw WriterError("the archive would reach 4 GiB");
        Write(EncodeHeader(filler, std::uint32_t(offset_)));
        Write(filler.payload);
        ++count_;
    }
    if (summing_) {
        // Summing stops before the trailer is written, so the digest ends where the trailer
        // begins.
        summing_ = false;
        std::string digest;
        PutU32(digest, crc_);
        out_.seekp(std::streamoff(checksumOffset_ + fmt::CHECKSUM_DIGEST));
        out_.write(digest.data(), 4);
        out_.seekp(std::streamoff(offset_));
        if (!out_)
            throw WriterError("cannot write " + path_);
    }
    Write(EncodeTrailer(std::uint32_t(imageLength_), count_));
    out_.flush();
    out_.close();
    // Close errors are checked too, since data still buffered is written only when the file
    // closes.
    if (!out_)
        throw WriterError("cannot write " + path_);
    finished_ = true;
    // offset_ now includes the trailer, so it is the final file size.
    return offset_;
}

} // namespace rivar::writer
