// Byte layout of the update archive appended behind the program's image.
// Constants only: shared by the program's reader and the publisher's tools.
#pragma once

namespace rivar_format {

// Trailer: the last 44 bytes of the file.
constexpr unsigned TRAILER_SIZE = 44;
constexpr char UPPER_MAGIC[17] = "RIVAR SYSTEM    "; // 16 bytes, no NUL in the file
constexpr char LOWER_MAGIC[17] = "rivar system    ";
constexpr unsigned MAGIC_SIZE = 16;
constexpr unsigned TRAILER_UPPER_MAGIC = 0;
constexpr unsigned TRAILER_RESERVED = 16;
constexpr unsigned TRAILER_FIRST_RECORD = 20;
constexpr unsigned TRAILER_RECORD_COUNT = 24;
constexpr unsigned TRAILER_LOWER_MAGIC = 28;

// Record header: 20 fixed bytes, then the NUL-terminated name.
constexpr unsigned HEADER_FIXED_SIZE = 20;
constexpr unsigned HEADER_LENGTH = 0;        // 2 bytes: 20 + name length + 1
constexpr unsigned HEADER_ATTRIBUTES = 2;    // 4 bytes
constexpr unsigned HEADER_TIMESTAMP = 6;     // 5 bytes, packed local time
constexpr unsigned HEADER_KIND = 11;         // 1 byte
constexpr unsigned HEADER_OFFSET = 12;       // 4 bytes, the record's own offset
constexpr unsigned HEADER_PAYLOAD_SIZE = 16; // 4 bytes

constexpr unsigned NAME_CAPACITY = 260; // name with its NUL
constexpr unsigned MIN_HEADER_LENGTH = 21;
constexpr unsigned MAX_HEADER_LENGTH = 280;
constexpr unsigned DESTINATION_CAPACITY = 260;           // install directory + name + NUL
constexpr unsigned long MAX_PAYLOAD_SIZE = 0x7FFFFFFFul; // below 2 GiB
// The name under which the program writes a file's content in the file's folder before it
// moves the file into place; no record name may have a component of this name (ASCII
// letter case ignored).
constexpr char TEMPORARY_NAME[11] = "~rivar.tmp";

// Record kinds.
constexpr unsigned char RECORD_STORED_NEWER = 0;
constexpr unsigned char RECORD_STORED_ALWAYS = 1;
constexpr unsigned char RECORD_STORED_MISSING = 2;
constexpr unsigned char RECORD_COMPRESSED_NEWER = 16;
constexpr unsigned char RECORD_COMPRESSED_ALWAYS = 17;
constexpr unsigned char RECORD_COMPRESSED_MISSING = 18;
constexpr unsigned char RECORD_DELETE = 32;

// Extension records: kinds that readers without them skip with their payload. A record of
// such a kind counts only when its payload starts with the kind's 8-byte magic; without it
// the record is skipped like any other unknown kind.
constexpr unsigned EXTENSION_MAGIC_SIZE = 8;
// Checksum: empty name; payload = magic, 4-byte algorithm, 4-byte digest of every byte from
// the end of this record up to the trailer.
constexpr unsigned char RECORD_CHECKSUM = 0x40;
constexpr char CHECKSUM_MAGIC[9] = "RIVARSUM";
constexpr unsigned CHECKSUM_ALGORITHM = 8; // offset in the payload
constexpr unsigned CHECKSUM_DIGEST = 12;
constexpr unsigned CHECKSUM_PAYLOAD_SIZE = 16;
constexpr unsigned long CHECKSUM_CRC32C = 1; // CRC-32C (Castagnoli), reflected, init and xor ~0
// Folder: the name is a folder relative to the install directory; payload = magic alone.
constexpr unsigned char RECORD_FOLDER = 0x41;
constexpr char FOLDER_MAGIC[9] = "RIVARDIR";
constexpr unsigned FOLDER_PAYLOAD_SIZE = 8;
// Filler that builders put last to end the archive on ARCHIVE_ALIGNMENT: empty name, zero
// bytes as payload, no magic; every reader skips it as a kind it does not know.
constexpr unsigned char RECORD_FILLER = 0x4F;

// Signed programs: the certificate table named by the PE security directory ends the file;
// the trailer then ends at most SIGNED_PADDING_MAX zero bytes before the table.
constexpr unsigned SIGNED_PADDING_MAX = 7;
constexpr unsigned ARCHIVE_ALIGNMENT = 8;       // builders end the archive on this boundary
constexpr unsigned PE_HEADER_OFFSET = 0x3C;     // in the DOS header: offset of "PE\0\0"
constexpr unsigned PE_OPTIONAL_HEADER = 24;     // from "PE\0\0" to the optional header
constexpr unsigned PE_OPTIONAL_SIZE_FIELD = 20; // from "PE\0\0": SizeOfOptionalHeader
constexpr unsigned PE32_MAGIC = 0x10B, PE32_PLUS_MAGIC = 0x20B;
constexpr unsigned PE32_DIRECTORY_COUNT = 92, PE32_PLUS_DIRECTORY_COUNT = 108;
constexpr unsigned PE32_SECURITY_ENTRY = 128, PE32_PLUS_SECURITY_ENTRY = 144; // index 4

// Packed timestamp: 40-bit little-endian value.
constexpr unsigned TIME_SECOND_SHIFT = 0, TIME_SECOND_MASK = 63;
constexpr unsigned TIME_MINUTE_SHIFT = 6, TIME_MINUTE_MASK = 63;
constexpr unsigned TIME_HOUR_SHIFT = 12, TIME_HOUR_MASK = 31;
constexpr unsigned TIME_DAY_SHIFT = 17, TIME_DAY_MASK = 31;
constexpr unsigned TIME_MONTH_SHIFT = 22, TIME_MONTH_MASK = 15;
constexpr unsigned TIME_YEAR_SHIFT = 26; // year = byte10 * 64 + (w >> 26)

// Compressed payload: 8-byte head (token stream length, 4 unused bytes), then tokens.
constexpr unsigned COMPRESSED_HEAD_SIZE = 8;
constexpr unsigned LZSS_WINDOW_SIZE = 4096;
constexpr unsigned LZSS_START_POSITION = 0xFEE; // 4078
constexpr unsigned LZSS_MIN_MATCH = 3;
constexpr unsigned LZSS_MAX_MATCH = 18;

// Block sizes of the reader.
constexpr unsigned INPUT_BUFFER_SIZE = 0x8000;
constexpr unsigned OUTPUT_BUFFER_SIZE = 0x8000;
constexpr unsigned OUTPUT_FLUSH_SIZE = 0x7000;

} // namespace rivar_format
