// File actions on one destination path: the existence and newer tests, removing a file,
// and writing a stored or compressed payload with the record's time and attributes.
//
// Every action deals with its own failures through retry dialogs and answers success or
// failure; Retry repeats only the call that failed. An extract action that gives up
// deletes its destination, so no partly written file remains.
#include "archive/archive.h"
#include "archive/io.h"

#include "common/messages.h"
#include "common/text.h"

using namespace rivar_format;

// The packed timestamp: five bytes at header offset 6, one 40-bit little-endian value of
// second, minute, hour, day, month (6, 6, 5, 5, 4 bits from the lowest) and the full year
// in the 14 bits above. A local time in whole seconds; day of week and milliseconds are 0.
int PackedTimeToLocalFileTime(const BYTE *header, FILETIME *localTime) {
    DWORD w = ReadLe32(header + HEADER_TIMESTAMP);
    DWORD high = header[HEADER_TIMESTAMP + 4];
    SYSTEMTIME time;
    time.wYear = static_cast<WORD>(high * 64 + (w >> TIME_YEAR_SHIFT));
    time.wMonth = static_cast<WORD>((w >> TIME_MONTH_SHIFT) & TIME_MONTH_MASK);
    time.wDayOfWeek = 0;
    time.wDay = static_cast<WORD>((w >> TIME_DAY_SHIFT) & TIME_DAY_MASK);
    time.wHour = static_cast<WORD>((w >> TIME_HOUR_SHIFT) & TIME_HOUR_MASK);
    time.wMinute = static_cast<WORD>((w >> TIME_MINUTE_SHIFT) & TIME_MINUTE_MASK);
    time.wSecond = static_cast<WORD>((w >> TIME_SECOND_SHIFT) & TIME_SECOND_MASK);
    time.wMilliseconds = 0;
    localTime->dwLowDateTime = 0;
    localTime->dwHighDateTime = 0;
    return SystemTimeToFileTime(&time, localTime) ? 1 : 0;
}

// Whatever the search matches counts, a directory of that name too.
int FileExists(const char *path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    FindClose(search);
    return 1;
}

// The record's time against the existing file's last-write time, both in local time:
// strictly later writes, equal or earlier skips. No file there writes without opening
// anything.
int IsArchiveNewer(const char *path, const BYTE *header) {
    if (FileExists(path) != 1)
        return 1;
    HANDLE file;
    while ((file = OpenForReading(path)) == INVALID_HANDLE_VALUE) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return 0;
    }
    // When a time cannot be read or converted it stays 0, the earliest time there is: an
    // existing file of unknown age is replaced.
    FILETIME written = {0, 0};
    FILETIME existing = {0, 0};
    GetFileTime(file, 0, 0, &written);
    FileTimeToLocalFileTime(&written, &existing);
    CloseHandle(file);
    FILETIME record;
    PackedTimeToLocalFileTime(header, &record);
    return CompareFileTime(&record, &existing) > 0 ? 1 : -1;
}

// Clears every attribute (read-only in particular), then deletes. Giving up at either step
// makes one more delete, whatever it answers, and answers 0.
int RemoveFile(const char *path) {
    while (!SetFileAttributesA(path, 0)) {
        if (!AskRetry(TEXT_FILE_CANNOT_DELETE, path))
            goto gave_up;
    }
    while (!DeleteFileA(path)) {
        if (!AskRetry(TEXT_FILE_CANNOT_DELETE, path))
            goto gave_up;
    }
    return 1;

gave_up:
    DeleteFileA(path);
    return 0;
}

// Creates the destination, replacing any file of that name. INVALID_HANDLE_VALUE when the
// user gave up.
static HANDLE CreateDestination(const char *path) {
    HANDLE file;
    while ((file = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH,
                               0)) == INVALID_HANDLE_VALUE) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return INVALID_HANDLE_VALUE;
    }
    return file;
}

// A stored payload is the file's bytes as they are, payload-size bytes from the archive's
// position (a size taken as signed, so that 0 or less copies nothing). They are moved
// through g_InputBuffer in chunks of at most 0x8000 bytes, one read and one write each.
static int CopyStoredPayload(HANDLE archive, HANDLE destination, const char *path,
                             const BYTE *header) {
    LONG remaining = static_cast<LONG>(ReadLe32(header + HEADER_PAYLOAD_SIZE));
    while (remaining > 0) {
        DWORD count = remaining < static_cast<LONG>(INPUT_BUFFER_SIZE)
                          ? static_cast<DWORD>(remaining)
                          : INPUT_BUFFER_SIZE;
        if (!ReadArchiveChunk(archive, count))
            return 0;
        if (!WriteBlock(destination, g_InputBuffer, count, TEXT_FILE_CANNOT_WRITE, path))
            return 0;
        remaining -= static_cast<LONG>(count);
    }
    return 1;
}

// How a record's payload reaches its file.
enum PayloadForm {
    PAYLOAD_STORED,     // copied as it stands
    PAYLOAD_COMPRESSED, // decoded from the LZSS token stream
};

// The one extract path: create the destination, write its content, set its last-write
// time through the open handle, close it, then set its attributes by path, so that a
// read-only file is complete before it becomes read-only. Giving up at any step closes the
// destination if it is still open and deletes it, whatever state it is in.
static int ExtractFile(HANDLE archive, const char *path, const BYTE *header, PayloadForm form) {
    FILETIME local;
    FILETIME universal = {0, 0};
    DWORD attributes = ReadLe32(header + HEADER_ATTRIBUTES);
    HANDLE destination = CreateDestination(path);
    if (destination == INVALID_HANDLE_VALUE)
        goto gave_up;
    if (!(form == PAYLOAD_COMPRESSED ? LzssDecodeToFile(destination, archive)
                                     : CopyStoredPayload(archive, destination, path, header)))
        goto gave_up; // the copy or the decoder has shown why
    PackedTimeToLocalFileTime(header, &local);
    LocalFileTimeToFileTime(&local, &universal);
    while (!SetFileTime(destination, 0, 0, &universal)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            goto gave_up;
    }
    CloseHandle(destination);
    destination = INVALID_HANDLE_VALUE;
    while (!SetFileAttributesA(path, attributes)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            goto gave_up;
    }
    return 1;

gave_up:
    if (destination != INVALID_HANDLE_VALUE)
        CloseHandle(destination);
    DeleteFileA(path);
    return 0;
}

int ExtractStoredFile(HANDLE archive, const char *path, const BYTE *header) {
    return ExtractFile(archive, path, header, PAYLOAD_STORED);
}

int ExtractCompressedFile(HANDLE archive, const char *path, const BYTE *header) {
    return ExtractFile(archive, path, header, PAYLOAD_COMPRESSED);
}

// A folder that is already there is fine, whatever made it; a file of that name is not.
// Nothing here removes a folder or anything in it.
int CreateFolder(const char *path) {
    for (;;) {
        if (CreateDirectoryA(path, 0))
            return 1;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            DWORD attributes = GetFileAttributesA(path);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return 1;
        }
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return 0;
    }
}
