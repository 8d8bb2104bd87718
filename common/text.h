// The text rules shared by every subsystem: double-byte scanning, ASCII case-insensitive
// comparison, bounded copying, path joining, message formatting.
#pragma once

#include "platform/platform.h"

// Bounded "%s" formatter: writes at most capacity bytes including the NUL; a result that
// does not fit is cut at a character boundary. Answers the length written.
int FormatText(char *out, int capacity, const char *format, const char *arg1 = 0,
               const char *arg2 = 0, const char *arg3 = 0);

// Lead byte of the ANSI code page (code page 932: 0x81-0x9F, 0xE0-0xFC).
int IsLeadByte(unsigned char c);
// Takes the lead-byte set of the ANSI code page now in force (called once at start-up);
// until then IsLeadByte answers for code page 932.
void LoadLeadBytes();
int TextLength(const char *text);
// Copies src into dst of the given capacity. Answers 1, or 0 (dst left empty) when it
// does not fit.
int CopyText(char *dst, int capacity, const char *src);
// Appends src to dst. Answers 1, or 0 (dst unchanged) when the result would not fit.
int AppendText(char *dst, int capacity, const char *src);
// Pointer to the last backslash of text under the double-byte rule, or 0.
char *FindLastBackslash(char *text);
// ASCII case-insensitive comparison (A-Z folded on every byte); 1 equal, 0 not.
int EqualTextNoCase(const char *a, const char *b);
// dst = directory + name by plain concatenation. Answers 0 (dst empty) when too long.
int JoinPath(char *dst, int capacity, const char *directory, const char *name);
