// Applying the update archive carried behind the program's image.
//
// The archive ends in a 44-byte trailer (two magics, a reserved field that must be 0, the
// offset of the first record and a record count that is never needed); the records lie
// back to back from the first record offset up to the trailer. Each record is a 20-byte
// fixed header, a NUL-terminated name and a payload.
//
// A signed program carries its certificate table at the very end of the file, named by the
// security directory of its PE optional header; the trailer then ends just before that
// table, or up to 7 zero bytes of alignment before it.
//
// Nothing is written until the whole archive has been checked: every record must lie
// within the chain, carry a name that stays inside the install directory and a real
// timestamp, and a compressed record's head must not reach past its payload; a checksum
// record's digest must match the bytes from its end up to the trailer. Only then are the
// records applied, one at a time, in file order. Folder records create their folder.
#include "archive/archive.h"
#include "archive/io.h"

#include "common/dialog.h"
#include "common/messages.h"
#include "common/text.h"

using namespace rivar_format;

// Outcome of reading or checking the archive.
enum {
    ARCHIVE_GAVE_UP = 0, // a failure was shown and the user gave up
    ARCHIVE_DONE = 1,
    ARCHIVE_INVALID = -1, // the archive is unsound: reported once the archive is closed
};

// ---- Names and times ---------------------------------------------------------------------

static int IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int IsValidPackedTime(const BYTE *header) {
    DWORD w = ReadLe32(header + HEADER_TIMESTAMP);
    unsigned year = header[HEADER_TIMESTAMP + 4] * 64u + (w >> TIME_YEAR_SHIFT);
    unsigned month = (w >> TIME_MONTH_SHIFT) & TIME_MONTH_MASK;
    unsigned day = (w >> TIME_DAY_SHIFT) & TIME_DAY_MASK;
    unsigned hour = (w >> TIME_HOUR_SHIFT) & TIME_HOUR_MASK;
    unsigned minute = (w >> TIME_MINUTE_SHIFT) & TIME_MINUTE_MASK;
    unsigned second = (w >> TIME_SECOND_SHIFT) & TIME_SECOND_MASK;
    static const unsigned char daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The system's calendar starts in 1601.
    if (year < 1601 || month < 1 || month > 12 || day < 1)
        return 0;
    unsigned lastDay = daysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= lastDay && hour <= 23 && minute <= 59 && second <= 59;
}

// Second bytes of the double-byte characters of code page 932. A lead byte followed by
// anything else is no character: the system may read that byte on its own, and below 0x40
// lie the separator '/', the colon and every other character a name must not hold.
static int IsTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

static unsigned char FoldCapital(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

// The names the system keeps for devices; they name the device in every directory.
static int IsDeviceName(const unsigned char *base, int length) {
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices) {
        int i = 0;
        while (i < length && device[i] != 0 && FoldCapital(base[i]) == device[i])
            ++i;
        if (i == length && device[i] == 0)
            return 1;
    }
    if (length == 4 && base[3] >= '0' && base[3] <= '9') {
        unsigned char a = FoldCapital(base[0]), b = FoldCapital(base[1]), c = FoldCapital(base[2]);
        if ((a == 'C' && b == 'O' && c == 'M') || (a == 'L' && b == 'P' && c == 'T'))
            return 1;
    }
    return 0;
}

// One component of a name, between separators. Its bytes are already known to hold no
// forbidden character, and every second byte of a double-byte character to be a real one
// (at least 0x40), so it can be neither the dot nor the space looked for here.
static int IsSafeComponent(const unsigned char *component, int length) {
    if (length == 0)
        return 0; // a leading separator, a doubled one or a trailing one
    if (IsTemporaryName(component, length))
        return 0; // the extracts write under that name
    if (component[length - 1] == '.' || component[length - 1] == ' ')
        return 0; // also "." and ".."; the system would drop the dot or the space
    // A device name counts with any extension and with spaces before it.
    int base = 0;
    while (base < length && component[base] != '.') {
        base += IsLeadByte(component[base]) && base + 1 < length ? 2 : 1;
    }
    while (base > 0 && component[base - 1] == ' ')
        --base;
    return !IsDeviceName(component, base);
}

int IsSafeRecordName(const char *name) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    if (*p == 0)
        return 0;
    const unsigned char *component = p;
    for (;;) {
        unsigned char c = *p;
        if (c == 0 || c == '\\' || c == '/') {
            if (!IsSafeComponent(component, static_cast<int>(p - component)))
                return 0;
            if (c == 0)
                return 1;
            component = ++p;
            continue;
        }
        if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' ||
            c == '"')
            return 0;
        if (IsLeadByte(c)) {
            if (!IsTrailByte(p[1]))
                return 0; // half a character (the NUL included) or a broken one
            p += 2;       // a second byte of 0x5C or 0x7C is no separator and no bar
        } else {
            ++p;
        }
    }
}

// ---- Records -----------------------------------------------------------------------------

static int IsCompressedKind(BYTE kind) {
    return kind == RECORD_COMPRESSED_NEWER || kind == RECORD_COMPRESSED_ALWAYS ||
           kind == RECORD_COMPRESSED_MISSING;
}

static int IsStoredKind(BYTE kind) {
    return kind == RECORD_STORED_NEWER || kind == RECORD_STORED_ALWAYS ||
           kind == RECORD_STORED_MISSING;
}

static int IsKnownKind(BYTE kind) {
    return IsStoredKind(kind) || IsCompressedKind(kind) || kind == RECORD_DELETE;
}

// Positions the archive `distance` bytes from its end (a negative distance, for the trailer)
// or at an offset from its start. An offset is an unsigned 32-bit number: it goes with a
// high part of 0, since without one the system would take offsets from 2 GiB on as
// negative. No offset that is looked for lies at 0xFFFFFFFF (records end 44 bytes before
// the end of a file below 4 GiB), so that result always means failure.
static int SeekArchive(HANDLE archive, LONG distance, DWORD method, const char *archivePath) {
    for (;;) {
        LONG high = 0;
        if (SetFilePointer(archive, distance, method == FILE_BEGIN ? &high : 0, method) !=
            INVALID_SET_FILE_POINTER)
            return 1;
        if (!AskRetry(TEXT_ARCHIVE_CANNOT_READ, archivePath))
            return 0;
    }
}

static int ReadArchive(HANDLE archive, void *buffer, DWORD count, const char *archivePath) {
    return ReadExactly(archive, buffer, count, TEXT_ARCHIVE_CANNOT_READ, archivePath);
}

// Positions the archive at a record (below endOfRecords) and reads its fixed header and
// its name, leaving the position right behind the name. The header length is checked
// before the name is read, so the name never overruns its buffer, and a header that would
// run past the end of the records is unsound before anything of it beyond is read.
static int ReadRecordHead(HANDLE archive, const char *archivePath, DWORD offset, DWORD endOfRecords,
                          BYTE *header, char *name) {
    DWORD room = endOfRecords - offset;
    if (room < MIN_HEADER_LENGTH)
        return ARCHIVE_INVALID;
    if (!SeekArchive(archive, static_cast<LONG>(offset), FILE_BEGIN, archivePath))
        return ARCHIVE_GAVE_UP;
    if (!ReadArchive(archive, header, HEADER_FIXED_SIZE, archivePath))
        return ARCHIVE_GAVE_UP;
    DWORD headerLength = ReadLe16(header + HEADER_LENGTH);
    if (headerLength < MIN_HEADER_LENGTH || headerLength > MAX_HEADER_LENGTH || headerLength > room)
        return ARCHIVE_INVALID;
    if (!ReadArchive(archive, name, headerLength - HEADER_FIXED_SIZE, archivePath))
        return ARCHIVE_GAVE_UP;
    return ARCHIVE_DONE;
}

static int IsUsableName(const BYTE *header, const char *name, DWORD installLength);

// Checks a record read by ReadRecordHead that starts at offset (below endOfRecords) and
// gives the offset of the next record. Records of unrecognised kinds need only a place in
// the chain; the others need a name that ends in its NUL, fits the destination buffer and
// stays inside the install directory, and, when they write a file, a real timestamp.
static int CheckRecord(const BYTE *header, const char *name, DWORD installLength, DWORD offset,
                       DWORD endOfRecords, DWORD *next) {
    DWORD headerLength = ReadLe16(header + HEADER_LENGTH);
    DWORD payloadSize = ReadLe32(header + HEADER_PAYLOAD_SIZE);
    if (payloadSize > MAX_PAYLOAD_SIZE)
        return 0;
    DWORD room = endOfRecords - offset;
    if (headerLength > room || payloadSize > room - headerLength)
        return 0; // past the trailer, or past 4 GiB
    *next = offset + headerLength + payloadSize;

    BYTE kind = header[HEADER_KIND];
    if (!IsKnownKind(kind))
        return 1;
    if (!IsUsableName(header, name, installLength))
        return 0;
    if (kind != RECORD_DELETE && !IsValidPackedTime(header))
        return 0;
    if (IsCompressedKind(kind) && payloadSize < COMPRESSED_HEAD_SIZE)
        return 0;
    return 1;
}

// A name that ends in its NUL and nowhere before, fits the destination buffer behind the
// install directory and stays inside it.
static int IsUsableName(const BYTE *header, const char *name, DWORD installLength) {
    DWORD headerLength = ReadLe16(header + HEADER_LENGTH);
    DWORD nameLength = headerLength - HEADER_FIXED_SIZE - 1;
    if (name[nameLength] != 0)
        return 0;
    for (DWORD i = 0; i < nameLength; ++i)
        if (name[i] == 0)
            return 0;
    if (installLength + nameLength > DESTINATION_CAPACITY - 1)
        return 0;
    return IsSafeRecordName(name);
}

// ---- Extension records -------------------------------------------------------------------

// Which extension a record read by ReadRecordHead is, reading the magic at the start of its
// payload (the position stands right behind the name): RECORD_CHECKSUM, RECORD_FOLDER, or
// 0 for a record that is no extension of ours (another kind, or one of our kinds without
// the magic, which is skipped like any unknown kind). An extension whose payload has the
// wrong size for its kind is unsound.
static int ReadExtensionKind(HANDLE archive, const char *archivePath, const BYTE *header,
                             int *extension) {
    *extension = 0;
    BYTE kind = header[HEADER_KIND];
    if (kind != RECORD_CHECKSUM && kind != RECORD_FOLDER)
        return ARCHIVE_DONE;
    DWORD payloadSize = ReadLe32(header + HEADER_PAYLOAD_SIZE);
    if (payloadSize < EXTENSION_MAGIC_SIZE)
        return ARCHIVE_DONE;
    BYTE magic[EXTENSION_MAGIC_SIZE];
    if (!ReadArchive(archive, magic, EXTENSION_MAGIC_SIZE, archivePath))
        return ARCHIVE_GAVE_UP;
    const char *expected = kind == RECORD_CHECKSUM ? CHECKSUM_MAGIC : FOLDER_MAGIC;
    for (unsigned i = 0; i < EXTENSION_MAGIC_SIZE; ++i)
        if (magic[i] != static_cast<BYTE>(expected[i]))
            return ARCHIVE_DONE;
    DWORD size = kind == RECORD_CHECKSUM ? CHECKSUM_PAYLOAD_SIZE : FOLDER_PAYLOAD_SIZE;
    if (payloadSize != size)
        return ARCHIVE_INVALID;
    *extension = kind;
    return ARCHIVE_DONE;
}

// The checksum record's algorithm and digest (the position stands behind its magic), held
// against the CRC-32C of the bytes from `from` up to the end of records, read once in
// blocks of the input buffer.
static int CheckDigest(HANDLE archive, const char *archivePath, DWORD from, DWORD endOfRecords) {
    BYTE fields[CHECKSUM_PAYLOAD_SIZE - CHECKSUM_ALGORITHM];
    if (!ReadArchive(archive, fields, sizeof fields, archivePath))
        return ARCHIVE_GAVE_UP;
    if (ReadLe32(fields) != CHECKSUM_CRC32C)
        return ARCHIVE_INVALID;
    DWORD expected = ReadLe32(fields + (CHECKSUM_DIGEST - CHECKSUM_ALGORITHM));
    if (!SeekArchive(archive, static_cast<LONG>(from), FILE_BEGIN, archivePath))
        return ARCHIVE_GAVE_UP;
    DWORD crc = CRC32C_START;
    for (DWORD left = endOfRecords - from; left > 0;) {
        DWORD count = left < INPUT_BUFFER_SIZE ? left : INPUT_BUFFER_SIZE;
        if (!ReadArchive(archive, g_InputBuffer, count, archivePath))
            return ARCHIVE_GAVE_UP;
        crc = Crc32cUpdate(crc, g_InputBuffer, count);
        left -= count;
    }
    return (crc ^ CRC32C_START) == expected ? ARCHIVE_DONE : ARCHIVE_INVALID;
}

// A folder record's action: its folder under the install directory. Every folder the walk
// creates passes here, so a check that applies to each of them belongs here too.
static int ApplyFolderRecord(const char *destination) {
    return CreateFolder(destination);
}

// Walks the whole chain by its headers, reading nothing but headers, names and the heads
// of compressed payloads.
static int CheckArchive(HANDLE archive, const char *archivePath, DWORD installLength,
                        DWORD firstRecord, DWORD endOfRecords) {
    BYTE header[HEADER_FIXED_SIZE];
    char name[NAME_CAPACITY];
    for (DWORD offset = firstRecord; offset < endOfRecords;) {
        int read = ReadRecordHead(archive, archivePath, offset, endOfRecords, header, name);
        if (read != ARCHIVE_DONE)
            return read;
        DWORD next;
        if (!CheckRecord(header, name, installLength, offset, endOfRecords, &next))
            return ARCHIVE_INVALID;
        int extension;
        read = ReadExtensionKind(archive, archivePath, header, &extension);
        if (read != ARCHIVE_DONE)
            return read;
        if (extension == RECORD_FOLDER && !IsUsableName(header, name, installLength))
            return ARCHIVE_INVALID;
        if (extension == RECORD_CHECKSUM) {
            int digest = CheckDigest(archive, archivePath, next, endOfRecords);
            if (digest != ARCHIVE_DONE)
                return digest;
        }
        if (IsCompressedKind(header[HEADER_KIND])) {
            // The decoder stops by the length in the head alone: it must stay inside the
            // payload.
            BYTE head[COMPRESSED_HEAD_SIZE];
            if (!ReadArchive(archive, head, COMPRESSED_HEAD_SIZE, archivePath))
                return ARCHIVE_GAVE_UP;
            DWORD payloadSize = ReadLe32(header + HEADER_PAYLOAD_SIZE);
            if (ReadLe32(head) > payloadSize - COMPRESSED_HEAD_SIZE)
                return ARCHIVE_INVALID;
        }
        offset = next;
    }
    return ARCHIVE_DONE;
}

// Extracts the record's payload from the archive's position, right behind the name.
static int ExtractRecord(HANDLE archive, const char *destination, const BYTE *header) {
    if (IsCompressedKind(header[HEADER_KIND]))
        return ExtractCompressedFile(archive, destination, header);
    return ExtractStoredFile(archive, destination, header);
}

// Carries out one record's action. 1 done or skipped, 0 when an action failed.
static int ApplyRecord(HANDLE archive, const char *destination, const BYTE *header) {
    BYTE kind = header[HEADER_KIND];
    if (kind == RECORD_STORED_NEWER || kind == RECORD_COMPRESSED_NEWER) {
        int newer = IsArchiveNewer(destination, header);
        if (newer == 0)
            return 0;
        if (newer < 0)
            return 1;
        kind = kind == RECORD_STORED_NEWER ? RECORD_STORED_ALWAYS : RECORD_COMPRESSED_ALWAYS;
    }
    if (kind == RECORD_STORED_ALWAYS || kind == RECORD_COMPRESSED_ALWAYS) {
        if (FileExists(destination) == 1 && !RemoveFile(destination))
            return 0;
        return ExtractRecord(archive, destination, header);
    }
    if (kind == RECORD_STORED_MISSING || kind == RECORD_COMPRESSED_MISSING) {
        if (FileExists(destination) == -1)
            return ExtractRecord(archive, destination, header);
        return 1;
    }
    if (kind == RECORD_DELETE) {
        if (FileExists(destination) == 1)
            return RemoveFile(destination);
        return 1;
    }
    return 1; // not a kind of ours: skipped with its payload
}

// ---- Trailer -----------------------------------------------------------------------------

// Where the archive ends: the end of the file, or, in a signed program, where the padding
// before its certificate table begins. A file that is no PE image, or whose security
// directory is empty, is unsigned. A table that does not end the file, or that leaves no
// room for a trailer before it, is unsound; so is padding of other bytes than zero, which
// shows when the trailer before it is read.
static int LocateArchiveEnd(HANDLE archive, const char *archivePath, DWORD fileSize,
                            DWORD *archiveEnd) {
    *archiveEnd = fileSize;
    BYTE dos[PE_HEADER_OFFSET + 4];
    if (fileSize < sizeof dos)
        return ARCHIVE_DONE;
    if (!SeekArchive(archive, 0, FILE_BEGIN, archivePath) ||
        !ReadArchive(archive, dos, sizeof dos, archivePath))
        return ARCHIVE_GAVE_UP;
    if (dos[0] != 'M' || dos[1] != 'Z')
        return ARCHIVE_DONE;
    // The PE signature, the file header and an optional header up to the security entry of
    // the larger, 64-bit form.
    BYTE pe[PE_OPTIONAL_HEADER + PE32_PLUS_SECURITY_ENTRY + 8];
    DWORD peOffset = ReadLe32(dos + PE_HEADER_OFFSET);
    if (peOffset > fileSize || fileSize - peOffset < sizeof pe)
        return ARCHIVE_DONE;
    if (!SeekArchive(archive, static_cast<LONG>(peOffset), FILE_BEGIN, archivePath) ||
        !ReadArchive(archive, pe, sizeof pe, archivePath))
        return ARCHIVE_GAVE_UP;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
        return ARCHIVE_DONE;
    const BYTE *optional = pe + PE_OPTIONAL_HEADER;
    DWORD magic = ReadLe16(optional);
    DWORD countField = magic == PE32_MAGIC ? PE32_DIRECTORY_COUNT : PE32_PLUS_DIRECTORY_COUNT;
    DWORD entry = magic == PE32_MAGIC ? PE32_SECURITY_ENTRY : PE32_PLUS_SECURITY_ENTRY;
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC)
        return ARCHIVE_DONE;
    if (ReadLe16(pe + PE_OPTIONAL_SIZE_FIELD) < entry + 8 || ReadLe32(optional + countField) < 5)
        return ARCHIVE_DONE;
    DWORD tableOffset = ReadLe32(optional + entry);
    DWORD tableSize = ReadLe32(optional + entry + 4);
    if (tableOffset == 0 && tableSize == 0)
        return ARCHIVE_DONE;
    if (tableSize > fileSize || tableOffset != fileSize - tableSize)
        return ARCHIVE_INVALID; // something follows the table
    if (tableOffset < TRAILER_SIZE + SIGNED_PADDING_MAX)
        return ARCHIVE_INVALID;
    // The trailer's last byte is a blank, so the zero bytes before the table are padding.
    BYTE padding[SIGNED_PADDING_MAX];
    if (!SeekArchive(archive, static_cast<LONG>(tableOffset - SIGNED_PADDING_MAX), FILE_BEGIN,
                     archivePath) ||
        !ReadArchive(archive, padding, SIGNED_PADDING_MAX, archivePath))
        return ARCHIVE_GAVE_UP;
    DWORD zeros = 0;
    while (zeros < SIGNED_PADDING_MAX && padding[SIGNED_PADDING_MAX - 1 - zeros] == 0)
        ++zeros;
    *archiveEnd = tableOffset - zeros;
    return ARCHIVE_DONE;
}

static int WalkOpenArchive(HANDLE archive, const char *installDirectory, const char *archivePath) {
    BYTE trailer[TRAILER_SIZE];
    if (!SeekArchive(archive, -static_cast<LONG>(TRAILER_SIZE), FILE_END, archivePath))
        return ARCHIVE_GAVE_UP;
    if (!ReadArchive(archive, trailer, TRAILER_SIZE, archivePath))
        return ARCHIVE_GAVE_UP;
    DWORD fileSize;
    while ((fileSize = GetFileSize(archive, 0)) == INVALID_FILE_SIZE) {
        if (!AskRetry(TEXT_ARCHIVE_CANNOT_READ, archivePath))
            return ARCHIVE_GAVE_UP;
    }
    if (fileSize < TRAILER_SIZE)
        return ARCHIVE_INVALID; // cut short since the trailer was read
    DWORD archiveEnd;
    int located = LocateArchiveEnd(archive, archivePath, fileSize, &archiveEnd);
    if (located != ARCHIVE_DONE)
        return located;
    if (archiveEnd != fileSize) {
        if (!SeekArchive(archive, static_cast<LONG>(archiveEnd - TRAILER_SIZE), FILE_BEGIN,
                         archivePath) ||
            !ReadArchive(archive, trailer, TRAILER_SIZE, archivePath))
            return ARCHIVE_GAVE_UP;
    }
    DWORD endOfRecords = archiveEnd - TRAILER_SIZE;

    for (unsigned i = 0; i < MAGIC_SIZE; ++i)
        if (trailer[TRAILER_UPPER_MAGIC + i] != static_cast<BYTE>(UPPER_MAGIC[i]))
            return ARCHIVE_INVALID;
    for (unsigned i = 0; i < MAGIC_SIZE; ++i)
        if (trailer[TRAILER_LOWER_MAGIC + i] != static_cast<BYTE>(LOWER_MAGIC[i]))
            return ARCHIVE_INVALID;
    if (ReadLe32(trailer + TRAILER_RESERVED) != 0)
        return ARCHIVE_INVALID;
    // The first record lies within the records; at their end the archive is empty.
    DWORD firstRecord = ReadLe32(trailer + TRAILER_FIRST_RECORD);
    if (firstRecord > endOfRecords)
        return ARCHIVE_INVALID;
    DWORD installLength = static_cast<DWORD>(TextLength(installDirectory));

    int checked = CheckArchive(archive, archivePath, installLength, firstRecord, endOfRecords);
    if (checked != ARCHIVE_DONE)
        return checked;
    SetInstallRootLength(installLength);

    BYTE header[HEADER_FIXED_SIZE];
    char name[NAME_CAPACITY];
    char destination[DESTINATION_CAPACITY];
    for (DWORD offset = firstRecord; offset < endOfRecords;) {
        int read = ReadRecordHead(archive, archivePath, offset, endOfRecords, header, name);
        if (read != ARCHIVE_DONE)
            return read;
        // Checked again: the same bytes were sound a moment ago unless the file changed.
        DWORD next;
        if (!CheckRecord(header, name, installLength, offset, endOfRecords, &next))
            return ARCHIVE_INVALID;
        if (IsKnownKind(header[HEADER_KIND])) {
            JoinPath(destination, DESTINATION_CAPACITY, installDirectory, name);
            if (!ApplyRecord(archive, destination, header))
                return ARCHIVE_GAVE_UP;
        } else if (header[HEADER_KIND] == RECORD_FOLDER) {
            int extension;
            read = ReadExtensionKind(archive, archivePath, header, &extension);
            if (read != ARCHIVE_DONE)
                return read;
            if (extension == RECORD_FOLDER) {
                if (!IsUsableName(header, name, installLength))
                    return ARCHIVE_INVALID;
                JoinPath(destination, DESTINATION_CAPACITY, installDirectory, name);
                if (!ApplyFolderRecord(destination))
                    return ARCHIVE_GAVE_UP;
            }
        }
        offset = next;
    }
    return ARCHIVE_DONE;
}

int ApplyUpdateArchive(const char *installDirectory, const char *archivePath) {
    HANDLE archive = OpenForReading(archivePath);
    if (archive == INVALID_HANDLE_VALUE) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_ARCHIVE_CANNOT_READ, archivePath);
        return 0;
    }
    int result = WalkOpenArchive(archive, installDirectory, archivePath);
    SetInstallRootLength(0);
    CloseHandle(archive);
    if (result == ARCHIVE_INVALID) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_ARCHIVE_ABNORMAL, archivePath);
        return 0;
    }
    return result == ARCHIVE_DONE ? 1 : 0;
}
