// The text rules every part of the program shares.
//
// Text is narrow multibyte text in the ANSI code page. Every scan treats a lead byte and
// the byte after it as one character and never looks at that second byte on its own (the
// second byte of a code page 932 character may be 0x5C, the backslash). A lead byte right
// before the terminating NUL ends the text there.
#include "common/text.h"

// ---- Lead bytes --------------------------------------------------------------------------

static unsigned char s_leadBytes[256];
static int s_leadBytesLoaded;

static int IsCodePage932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

void LoadLeadBytes() {
    // Single-byte characters lie below 0x80 in every double-byte code page.
    for (int c = 0; c < 256; ++c)
        s_leadBytes[c] = c >= 0x80 && IsDBCSLeadByte(static_cast<BYTE>(c)) ? 1 : 0;
    s_leadBytesLoaded = 1;
}

int IsLeadByte(unsigned char c) {
    if (s_leadBytesLoaded)
        return s_leadBytes[c];
    return IsCodePage932LeadByte(c);
}

// Bytes taken by the character at p: 2 for a whole double-byte character, 1 for a single
// byte, 0 at the end of the text (the NUL, or a lead byte whose second byte is the NUL).
static int CharacterLength(const char *p) {
    unsigned char c = static_cast<unsigned char>(p[0]);
    if (c == 0)
        return 0;
    if (IsLeadByte(c))
        return p[1] != 0 ? 2 : 0;
    return 1;
}

// ---- Copying, joining, scanning ----------------------------------------------------------

int TextLength(const char *text) {
    int length = 0;
    if (text)
        while (text[length] != 0)
            ++length;
    return length;
}

int CopyText(char *dst, int capacity, const char *src) {
    if (capacity <= 0)
        return 0;
    int length = TextLength(src);
    if (length >= capacity) {
        dst[0] = 0;
        return 0;
    }
    for (int i = 0; i < length; ++i)
        dst[i] = src[i];
    dst[length] = 0;
    return 1;
}

int AppendText(char *dst, int capacity, const char *src) {
    int used = TextLength(dst);
    int length = TextLength(src);
    if (used + length >= capacity)
        return 0;
    for (int i = 0; i < length; ++i)
        dst[used + i] = src[i];
    dst[used + length] = 0;
    return 1;
}

// dst may be the same buffer as directory, never the same as name.
int JoinPath(char *dst, int capacity, const char *directory, const char *name) {
    int directoryLength = TextLength(directory);
    int nameLength = TextLength(name);
    if (capacity <= 0)
        return 0;
    if (directoryLength + nameLength >= capacity) {
        dst[0] = 0;
        return 0;
    }
    if (dst != directory)
        for (int i = 0; i < directoryLength; ++i)
            dst[i] = directory[i];
    for (int i = 0; i < nameLength; ++i)
        dst[directoryLength + i] = name[i];
    dst[directoryLength + nameLength] = 0;
    return 1;
}

char *FindLastBackslash(char *text) {
    char *last = 0;
    if (!text)
        return 0;
    for (char *p = text;;) {
        int step = CharacterLength(p);
        if (step == 0)
            break;
        if (step == 1 && *p == '\\')
            last = p;
        p += step;
    }
    return last;
}

static unsigned char FoldCapital(unsigned char c) {
    return c >= 0x41 && c <= 0x5A ? static_cast<unsigned char>(c + 0x20) : c;
}

// Byte by byte on purpose: a second byte in the range of the capitals folds as well.
int EqualTextNoCase(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; ++p, ++q) {
        if (*p != *q && FoldCapital(*p) != FoldCapital(*q))
            return 0;
        if (*p == 0)
            return 1;
    }
}

// ---- Formatting --------------------------------------------------------------------------

// Output of FormatText under construction: `limit` bytes of room before the NUL.
struct Output {
    char *text;
    int limit;
    int used;
    int full; // set once a character did not fit; nothing is added after that
};

static void PutBytes(Output *out, const char *bytes, int count) {
    if (out->full)
        return;
    if (out->used + count > out->limit) {
        out->full = 1;
        return;
    }
    for (int i = 0; i < count; ++i)
        out->text[out->used++] = bytes[i];
}

// Copies a whole text, character by character. A lead byte left without its second byte
// is half a character and is dropped.
static void PutText(Output *out, const char *text) {
    if (!text)
        return;
    for (const char *p = text;;) {
        int step = CharacterLength(p);
        if (step == 0 || out->full)
            return;
        PutBytes(out, p, step);
        p += step;
    }
}

int FormatText(char *out, int capacity, const char *format, const char *arg1, const char *arg2,
               const char *arg3) {
    if (!out || capacity <= 0)
        return 0;
    const char *args[3] = {arg1, arg2, arg3};
    int nextArg = 0;
    Output result = {out, capacity - 1, 0, 0};
    const char *p = format ? format : "";
    while (!result.full) {
        if (p[0] == '%' && p[1] == 's') {
            PutText(&result, nextArg < 3 ? args[nextArg] : 0);
            ++nextArg;
            p += 2;
            continue;
        }
        if (p[0] == '%' && p[1] == '%') {
            PutBytes(&result, p, 1);
            p += 2;
            continue;
        }
        int step = CharacterLength(p);
        if (step == 0)
            break;
        PutBytes(&result, p, step);
        p += step;
    }
    out[result.used] = 0;
    return result.used;
}
