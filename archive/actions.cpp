// File actions on one destination path: the existence and newer tests, removing a file,
// and writing a stored or compressed payload with the record's time and attributes.
//
// Every action deals with its own failures through retry dialogs and answers success or
// failure; Retry repeats only the call that failed. An extract action that gives up
// deletes its destination, so no partly written file remains.
#include "archive/internal.h"

#include "common/text.h"

using namespace rivar_format;

static const char TEXT_CANNOT_WRITE[] = "%s が書き込みできません。";
static const char TEXT_CANNOT_DELETE[] = "%s が削除できません。";

// The archive is opened with these flags too: the attribute bits have no effect when an
// existing file is opened.
static const DWORD OPEN_EXISTING_FLAGS = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_READONLY |
                                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

static int AskRetry(const char *format, const char *argument) {
    int answer = argument ? ShowFormattedMessage(STYLE_RETRY, format, argument)
                          : ShowMessage(format, STYLE_RETRY);
    return answer != IDCANCEL;
}

int ReadExactly(HANDLE file, void *buffer, DWORD count, const char *format, const char *argument) {
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file, buffer, count, &got, 0)) {
            if (got == count)
                return 1;
            if (got > 0 && got < count)
                SetFilePointer(file, -static_cast<LONG>(got), 0, FILE_CURRENT);
        }
        if (!AskRetry(format, argument))
            return 0;
    }
}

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

int FileExists(const char *path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    FindClose(search);
    return 1;
}

int IsArchiveNewer(const char *path, const BYTE *header) {
    if (FileExists(path) != 1)
        return 1;
    HANDLE file;
    while ((file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                               OPEN_EXISTING_FLAGS, 0)) == INVALID_HANDLE_VALUE) {
        if (!AskRetry(TEXT_CANNOT_WRITE, path))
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

int RemoveFile(const char *path) {
    while (!SetFileAttributesA(path, 0)) {
        if (!AskRetry(TEXT_CANNOT_DELETE, path)) {
            DeleteFileA(path);
            return 0;
        }
    }
    while (!DeleteFileA(path)) {
        if (!AskRetry(TEXT_CANNOT_DELETE, path)) {
            DeleteFileA(path);
            return 0;
        }
    }
    return 1;
}

// Creates the destination, replacing any file of that name. INVALID_HANDLE_VALUE when the
// user gave up.
static HANDLE CreateDestination(const char *path) {
    HANDLE file;
    while ((file = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH,
                               0)) == INVALID_HANDLE_VALUE) {
        if (!AskRetry(TEXT_CANNOT_WRITE, path))
            return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Copies a stored payload of the header's size from the archive's position.
static int CopyStoredPayload(HANDLE archive, HANDLE destination, const char *path,
                             const BYTE *header) {
    LONG remaining = static_cast<LONG>(ReadLe32(header + HEADER_PAYLOAD_SIZE));
    while (remaining > 0) {
        DWORD count = remaining < static_cast<LONG>(INPUT_BUFFER_SIZE)
                          ? static_cast<DWORD>(remaining)
                          : INPUT_BUFFER_SIZE;
        if (!ReadArchiveChunk(archive, count))
            return 0;
        DWORD written = 0;
        while (!WriteFile(destination, InputBuffer, count, &written, 0)) {
            if (!AskRetry(TEXT_CANNOT_WRITE, path))
                return 0;
        }
        remaining -= static_cast<LONG>(count);
    }
    return 1;
}

// The steps after the content: the last-write time through the open handle, closing, then
// the attributes by path, so that a read-only file is complete before it becomes read-only.
// Gives up as the extract actions do.
static int FinishDestination(HANDLE destination, const char *path, const BYTE *header) {
    FILETIME local;
    FILETIME universal = {0, 0};
    PackedTimeToLocalFileTime(header, &local);
    LocalFileTimeToFileTime(&local, &universal);
    while (!SetFileTime(destination, 0, 0, &universal)) {
        if (!AskRetry(TEXT_CANNOT_WRITE, path)) {
            CloseHandle(destination);
            DeleteFileA(path);
            return 0;
        }
    }
    CloseHandle(destination);
    DWORD attributes = ReadLe32(header + HEADER_ATTRIBUTES);
    while (!SetFileAttributesA(path, attributes)) {
        if (!AskRetry(TEXT_CANNOT_WRITE, path)) {
            DeleteFileA(path);
            return 0;
        }
    }
    return 1;
}

int ExtractStoredFile(HANDLE archive, const char *path, const BYTE *header) {
    HANDLE destination = CreateDestination(path);
    if (destination == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return 0;
    }
    if (!CopyStoredPayload(archive, destination, path, header)) {
        CloseHandle(destination);
        DeleteFileA(path);
        return 0;
    }
    return FinishDestination(destination, path, header);
}

int ExtractCompressedFile(HANDLE archive, const char *path, const BYTE *header) {
    HANDLE destination = CreateDestination(path);
    if (destination == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return 0;
    }
    if (!LzssDecodeToFile(destination, archive)) {
        CloseHandle(destination);
        DeleteFileA(path);
        return 0;
    }
    return FinishDestination(destination, path, header);
}
