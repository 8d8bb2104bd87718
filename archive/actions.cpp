// File actions on one destination path: the existence and newer tests, removing a file,
// and writing a stored or compressed payload with the record's time and attributes.
//
// Every action deals with its own failures through retry dialogs and answers success or
// failure; Retry repeats only the call that failed. An extract action writes under a
// temporary name and moves the finished file onto its destination; one that gives up
// deletes its temporary file, so no partly written file remains.
#include "archive/archive.h"
#include "archive/io.h"

#include "common/messages.h"
#include "common/text.h"

using namespace rivar_format;

// The destination's folder and the temporary name.
static const unsigned TEMPORARY_CAPACITY = DESTINATION_CAPACITY + 16;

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
// makes one more delete, whatever it answers, and answers 0. A path that leads through a
// link, or is one, is neither changed nor deleted: its retry dialog lets the player remove
// the link first.
int RemoveFile(const char *path) {
    while (!IsFreeOfLinks(path, 0)) {
        if (!AskRetry(TEXT_FILE_CANNOT_DELETE, path))
            return 0;
    }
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

// Creates the file that becomes the destination, replacing any file of that name; its
// retry dialog names the destination. INVALID_HANDLE_VALUE when the user gave up.
static HANDLE CreateDestination(const char *file, const char *path) {
    HANDLE handle;
    while ((handle = CreateFileA(file, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH,
                                 0)) == INVALID_HANDLE_VALUE) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return INVALID_HANDLE_VALUE;
    }
    return handle;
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

// The temporary path of a destination: the fixed temporary name in the destination's own
// folder. It always fits: the folder is shorter than the destination by at least one byte.
static void MakeTemporaryPath(char *temporary, const char *path) {
    static_assert(DESTINATION_CAPACITY + sizeof TEMPORARY_NAME <= TEMPORARY_CAPACITY, "room");
    CopyText(temporary, TEMPORARY_CAPACITY, path);
    char *name = temporary;
    for (char *p = temporary; *p; ++p) {
        if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1])
            ++p;
        else if (*p == '\\' || *p == '/')
            name = p + 1;
    }
    *name = 0;
    AppendText(temporary, TEMPORARY_CAPACITY, TEMPORARY_NAME);
}

// The one extract path. The content is written under the temporary name in the
// destination's folder: create, content, last-write time through the open handle, close,
// the record's attributes by that name (a read-only file is complete before it becomes
// read-only), and only then one move onto the destination. So at every moment the
// destination is either missing or complete with its time and attributes, and a run
// stopped in the middle leaves at most the temporary file, which the next extract into the
// same folder replaces (a leftover is first cleared of attributes that would stop the
// create). Giving up at any step closes and deletes the temporary file. Every dialog names
// the destination.
static int ExtractFile(HANDLE archive, const char *path, const BYTE *header, PayloadForm form) {
    static char temporary[TEMPORARY_CAPACITY];
    FILETIME local;
    FILETIME universal = {0, 0};
    DWORD attributes = ReadLe32(header + HEADER_ATTRIBUTES);
    DWORD leftover;
    HANDLE destination = INVALID_HANDLE_VALUE;
    int attributesSet = 0;
    MakeTemporaryPath(temporary, path);
    while (!IsFreeOfLinks(temporary, &leftover)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return 0; // nothing of ours there; nothing to delete through a link
    }
    if (leftover != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(temporary, 0);
    destination = CreateDestination(temporary, path);
    if (destination == INVALID_HANDLE_VALUE)
        goto gave_up;
    if (!(form == PAYLOAD_COMPRESSED ? LzssDecodeToFile(destination, archive, path)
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
    // Looked at again: the content may have taken long.
    while (!IsFreeOfLinks(temporary, 0)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return 0;
    }
    while (!SetFileAttributesA(temporary, attributes)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            goto gave_up;
    }
    attributesSet = 1;
    while (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            goto gave_up;
    }
    return 1;

gave_up:
    if (destination != INVALID_HANDLE_VALUE)
        CloseHandle(destination);
    if (attributesSet)
        SetFileAttributesA(temporary, 0);
    DeleteFileA(temporary);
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
    // A folder that is, or lies behind, a link below the install directory is not taken:
    // the files meant for it would land wherever the link leads.
    while (!IsFreeOfLinks(path, 0)) {
        if (!AskRetry(TEXT_FILE_CANNOT_WRITE, path))
            return 0;
    }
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
