// Applying the update archive: the walk, the file actions and the LZSS decoder.
#pragma once

#include "platform/platform.h"
#include "archive/format.h"

// The walk: 1 when every record was applied or skipped, 0 after a failure was shown.
int ApplyUpdateArchive(const char *installDirectory, const char *archivePath);

// File actions on a destination path. `header` is the record's 20 fixed bytes.
int FileExists(const char *path);                         // 1 or -1
int IsArchiveNewer(const char *path, const BYTE *header); // 1 write, -1 skip, 0 failed
int RemoveFile(const char *path);                         // 1 or 0
// Write the payload at the archive's position to the path, with the record's time and
// attributes: copied as it stands, or decoded. 1 written, 0 failed (nothing left behind).
int ExtractStoredFile(HANDLE archive, const char *path, const BYTE *header);
int ExtractCompressedFile(HANDLE archive, const char *path, const BYTE *header);

// Packed timestamp of a header to a FILETIME holding local time. 0 when not a valid date.
int PackedTimeToLocalFileTime(const BYTE *header, FILETIME *localTime);

// Checks made on every record before anything is written. 1 when the header's packed
// timestamp is a real calendar date and time; 1 when a record name stays inside the
// install directory (a plain relative path of ordinary components), 0 otherwise.
int IsValidPackedTime(const BYTE *header);
int IsSafeRecordName(const char *name);

// CRC-32C of an archive's bytes: start with CRC32C_START, feed the bytes in pieces, and the
// digest is the final state xor CRC32C_START.
constexpr DWORD CRC32C_START = 0xFFFFFFFFu;
// Uses the processor's crc32 instruction where there is one, else Crc32cUpdateTables.
DWORD Crc32cUpdate(DWORD state, const BYTE *data, DWORD count);
DWORD Crc32cUpdateTables(DWORD state, const BYTE *data, DWORD count);

// Creates the folder at path unless a folder of that name is there; a failure, or a file of
// that name, shows a retry dialog with the path. 1 when the folder is there, 0 when the user
// gave up. Never removes anything.
int CreateFolder(const char *path);

// LZSS decoder: decodes the compressed payload at the archive's position into the
// destination, which stands at its start; `path` is the destination's name for the write
// dialogs. 1 decoded and written, 0 when the user gave up a read or a write; closes and
// deletes nothing.
int LzssDecodeToFile(HANDLE destination, HANDLE archive, const char *path);

// Links below the install directory. The walk sets the install directory's length before
// it writes (0 when no walk runs: then only a path's last component is looked at).
// IsFreeOfLinks answers 1 when no component of the path below the install directory is a
// link, a junction or another reparse point, 0 otherwise; it stops at the first component
// that does not exist. `lastAttributes` (may be 0) receives the attributes of the path
// itself when it was looked at and exists, else INVALID_FILE_ATTRIBUTES.
void SetInstallRootLength(DWORD length);
int IsFreeOfLinks(const char *path, DWORD *lastAttributes);
// 1 when a name's component is the temporary name of the extracts (format.h), which the
// walk refuses as a record name.
int IsTemporaryName(const unsigned char *component, int length);
