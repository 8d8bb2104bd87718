// Archive input and output: the static buffers and every read and write of archive bytes.
#include "archive/io.h"

#include "common/dialog.h"
#include "common/messages.h"
#include "common/text.h"

using namespace rivar_format;

BYTE g_InputBuffer[INPUT_BUFFER_SIZE];
BYTE g_OutputBuffer[OUTPUT_BUFFER_SIZE];
BYTE g_LzssWindow[LZSS_WINDOW_SIZE];

// The attribute bits have no effect when an existing file is opened.
static const DWORD OPEN_FOR_READING_FLAGS = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_READONLY |
                                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

int AskRetry(const char *format, const char *argument) {
    int answer = argument ? ShowFormattedMessage(STYLE_RETRY, format, argument)
                          : ShowMessage(format, STYLE_RETRY);
    return answer != IDCANCEL;
}

HANDLE OpenForReading(const char *path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                       OPEN_FOR_READING_FLAGS, 0);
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

int WriteBlock(HANDLE file, const BYTE *buffer, DWORD count, const char *format,
               const char *argument) {
    for (;;) {
        DWORD written = 0;
        if (WriteFile(file, buffer, count, &written, 0))
            return 1;
        // A write that fails part way (a full disk) has written its first bytes and moved
        // the position past them: Retry goes on with the bytes not yet written.
        if (written > count)
            written = count;
        buffer += written;
        count -= written;
        if (!AskRetry(format, argument))
            return 0;
    }
}

int ReadArchiveChunk(HANDLE archive, DWORD count) {
    if (count > INPUT_BUFFER_SIZE)
        count = INPUT_BUFFER_SIZE;
    return ReadExactly(archive, g_InputBuffer, count, TEXT_PAYLOAD_CANNOT_READ, 0);
}

int WriteOutputChunk(HANDLE destination, DWORD count, const char *path) {
    return WriteBlock(destination, g_OutputBuffer, count, TEXT_FILE_CANNOT_WRITE, path);
}
