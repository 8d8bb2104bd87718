// Archive input and output: the static buffers, opening an existing file for reading, exact
// reads, the decoder's chunk reads and block writes, and the retry dialog that wraps every
// failed call. The walk, the file actions and the decoder sit on top of this unit; it calls
// none of them.
#pragma once

#include "platform/platform.h"
#include "archive/format.h"

// Static buffers, one set for the whole process. The stored copy and the decoder both read
// payload chunks into g_InputBuffer and never run at the same time; only the decoder uses
// g_OutputBuffer (decoded bytes waiting to be written) and g_LzssWindow (its ring).
extern BYTE g_InputBuffer[rivar_format::INPUT_BUFFER_SIZE];
extern BYTE g_OutputBuffer[rivar_format::OUTPUT_BUFFER_SIZE];
extern BYTE g_LzssWindow[rivar_format::LZSS_WINDOW_SIZE];

// Little-endian numbers of the archive.
inline DWORD ReadLe16(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8);
}

inline DWORD ReadLe32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// The retry dialog of a failed call: shows `format` with `argument` for its "%s", or as it
// stands when argument is 0. Answers 1 for Retry, 0 when the user gave up.
int AskRetry(const char *format, const char *argument);

// Opens an existing file for reading, shared for reading only, with the sequential-scan
// hint: the archive, and a destination whose time is compared. One call, no dialog;
// INVALID_HANDLE_VALUE when it fails.
HANDLE OpenForReading(const char *path);

// Reads exactly count bytes. A read that delivers fewer bytes than asked (the file was cut
// short under us) counts as a failed read: the position is moved back to where the read
// began, so that Retry reads the same bytes again. While the read fails, a retry dialog
// shows `format` (and `argument`, as AskRetry). Answers 1, or 0 when the user gave up.
int ReadExactly(HANDLE file, void *buffer, DWORD count, const char *format, const char *argument);

// Writes count bytes from buffer. While the write fails, a retry dialog shows `format` (and
// `argument`, as AskRetry); Retry writes the bytes that the failed write did not (it reports
// the bytes it wrote before it failed). Answers 1, or 0 when the user gave up.
int WriteBlock(HANDLE file, const BYTE *buffer, DWORD count, const char *format,
               const char *argument);

// A payload chunk: count bytes (8 for a compressed head, otherwise 1 to 0x8000; more is
// cut to 0x8000) read exactly into the start of g_InputBuffer. Answers 1, or 0 when the user
// gave up the read's retry dialog, which names no file.
int ReadArchiveChunk(HANDLE archive, DWORD count);

// A block of decoded bytes: the first count bytes of g_OutputBuffer (0 to 0x7011; a count
// of 0 is an ordinary write) written to the destination. Answers 1, or 0 when the user gave
// up the write's retry dialog, which names `path`, the destination as the walk knows it.
int WriteOutputChunk(HANDLE destination, DWORD count, const char *path);
