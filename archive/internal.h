// Helpers shared by the walk, the file actions and the decoder.
#pragma once

#include "archive/archive.h"

// Little-endian numbers of the archive.
inline DWORD ReadLe16(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8);
}

inline DWORD ReadLe32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// Reads exactly count bytes. A read that delivers fewer bytes than asked (the file was cut
// short under us) counts as a failed read: the position is moved back to where the read
// began, so that Retry reads the same bytes again. While the read fails, a retry dialog
// shows `format` (with `argument` for its "%s", or as it stands when argument is 0).
// Answers 1, or 0 when the user gave up.
int ReadExactly(HANDLE file, void *buffer, DWORD count, const char *format, const char *argument);
