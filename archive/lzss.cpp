// LZSS decoder for compressed payloads.
//
// A compressed payload is an 8-byte head (the token stream's length, then four bytes that
// are never looked at) and the token stream: groups of one flag byte (bit 0 first, 1 for a
// literal, 0 for a match) and up to eight tokens. A match is two bytes b1, b2 naming the
// absolute window position b1 + ((b2 & 0xF0) << 4) and the length (b2 & 0x0F) + 3. The
// window is a 4096-byte ring, pre-filled the same way before every decode, written from
// position 0xFEE on.
//
// The archive is read in chunks of at most 0x8000 bytes into InputBuffer; the output is
// collected in OutputBuffer and written whenever it holds 0x7000 bytes or more at the start
// of a token, then once more with the rest when the stream ends.
#include "archive/internal.h"

#include "startup/text.h"

using namespace rivar_format;

BYTE InputBuffer[0x8000];
BYTE OutputBuffer[0x8000];
BYTE LzssWindow[4096];

static const char TEXT_CANNOT_READ_FILE[] = "file が読み込めません";
static const char TEXT_CANNOT_WRITE_FILE[] = "file が書き込めません";

enum {
    WINDOW_MASK = LZSS_WINDOW_SIZE - 1,
    // Bytes one whole group can take from InputBuffer: a flag byte and eight matches.
    GROUP_INPUT_MAX = 1 + 8 * 2,
    // Below this fill no token of a whole group can meet the flush threshold: the eighth
    // token starts at most seven maximal matches later.
    GROUP_OUTPUT_LIMIT = OUTPUT_FLUSH_SIZE - 7 * LZSS_MAX_MATCH,
};

int ReadArchiveChunk(HANDLE archive, DWORD count) {
    if (count > INPUT_BUFFER_SIZE)
        count = INPUT_BUFFER_SIZE;
    return ReadExactly(archive, InputBuffer, count, TEXT_CANNOT_READ_FILE, 0);
}

int WriteOutputChunk(HANDLE destination, DWORD count) {
    for (;;) {
        DWORD written = 0;
        if (WriteFile(destination, OutputBuffer, count, &written, 0))
            return 1;
        if (ShowMessage(TEXT_CANNOT_WRITE_FILE, STYLE_RETRY) == IDCANCEL)
            return 0;
    }
}

// 256 runs of thirteen copies of each byte value, the values ascending, the values
// descending, 128 zeros, 110 spaces and 18 zeros: 4096 bytes in all.
static void FillWindow() {
    BYTE *w = LzssWindow;
    for (unsigned value = 0; value < 256; ++value)
        for (int k = 0; k < 13; ++k)
            *w++ = static_cast<BYTE>(value);
    for (unsigned value = 0; value < 256; ++value)
        *w++ = static_cast<BYTE>(value);
    for (unsigned value = 0; value < 256; ++value)
        *w++ = static_cast<BYTE>(255 - value);
    for (int k = 0; k < 128; ++k)
        *w++ = 0;
    for (int k = 0; k < 110; ++k)
        *w++ = 0x20;
    for (int k = 0; k < 18; ++k)
        *w++ = 0;
}

// Copies n bytes (3 to 18) as memmove does: every source byte is loaded before the first
// byte is stored. Overlapping head and tail moves make the copy exact without a loop.
static inline void MoveMatch(BYTE *dst, const BYTE *src, unsigned n) {
    if (n >= 8) {
        unsigned long long head, middle, tail;
        __builtin_memcpy(&head, src, 8);
        __builtin_memcpy(&middle, src + (n > 16 ? 8 : n - 8), 8);
        __builtin_memcpy(&tail, src + n - 8, 8);
        __builtin_memcpy(dst, &head, 8);
        __builtin_memcpy(dst + (n > 16 ? 8 : n - 8), &middle, 8);
        __builtin_memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        unsigned head, tail;
        __builtin_memcpy(&head, src, 4);
        __builtin_memcpy(&tail, src + n - 4, 4);
        __builtin_memcpy(dst, &head, 4);
        __builtin_memcpy(dst + n - 4, &tail, 4);
    } else {
        BYTE a = src[0], b = src[1], c = src[2];
        dst[0] = a;
        dst[1] = b;
        dst[2] = c;
    }
}

// Fetches the next token-stream byte into `var`, reading the next chunk when InputBuffer
// is used up; leaves the decode loop when the stream has ended, and returns 0 when the
// user gave up a read.
#define FETCH_BYTE(var)                                                                            \
    do {                                                                                           \
        if (in == inEnd) {                                                                         \
            if (remaining == 0)                                                                    \
                goto stream_ended;                                                                 \
            DWORD chunk = remaining < INPUT_BUFFER_SIZE ? remaining : INPUT_BUFFER_SIZE;           \
            if (!ReadArchiveChunk(archive, chunk))                                                 \
                return 0;                                                                          \
            remaining -= chunk;                                                                    \
            in = InputBuffer;                                                                      \
            inEnd = InputBuffer + chunk;                                                           \
        }                                                                                          \
        (var) = *in++;                                                                             \
    } while (0)

int LzssDecodeToFile(HANDLE destination, HANDLE archive) {
    if (!ReadArchiveChunk(archive, COMPRESSED_HEAD_SIZE))
        return 0;
    DWORD remaining = ReadLe32(InputBuffer); // token-stream bytes not yet read
    FillWindow();

    BYTE *const window = LzssWindow;
    const BYTE *in = InputBuffer;    // next unread byte
    const BYTE *inEnd = InputBuffer; // end of the unread bytes: the head counts as read
    BYTE *out = OutputBuffer;        // the fill is out - OutputBuffer
    unsigned position = LZSS_START_POSITION;
    unsigned flags = 0; // the flag byte plus 0xFF00, shifted right once per token
    unsigned c, b1, b2;

    for (;;) {
        // At a group boundary, whole groups whose bytes are all in InputBuffer and whose
        // output cannot reach the flush threshold are decoded without any per-byte checks.
        if (!(flags & 0x200)) {
            while (inEnd - in >= GROUP_INPUT_MAX && out - OutputBuffer < GROUP_OUTPUT_LIMIT) {
                unsigned group = *in++;
                for (int token = 0; token < 8; ++token, group >>= 1) {
                    if (group & 1) {
                        c = *in++;
                        window[position] = static_cast<BYTE>(c);
                        position = (position + 1) & WINDOW_MASK;
                        *out++ = static_cast<BYTE>(c);
                        continue;
                    }
                    b1 = in[0];
                    b2 = in[1];
                    in += 2;
                    unsigned source = b1 | ((b2 & 0xF0) << 4);
                    unsigned n = (b2 & 0x0F) + LZSS_MIN_MATCH;
                    // Neither run wraps, and the source never lies just behind the write
                    // position: the bytes can be moved at once.
                    if (source + n <= LZSS_WINDOW_SIZE && position + n <= LZSS_WINDOW_SIZE &&
                        (source >= position || source + n <= position)) {
                        MoveMatch(window + position, window + source, n);
                        MoveMatch(out, window + position, n);
                        out += n;
                        position = (position + n) & WINDOW_MASK;
                    } else {
                        // A run that wraps, or that repeats the bytes it has just produced.
                        for (unsigned r = 0; r < n; ++r) {
                            c = window[(source + r) & WINDOW_MASK];
                            window[position] = static_cast<BYTE>(c);
                            position = (position + 1) & WINDOW_MASK;
                            *out++ = static_cast<BYTE>(c);
                        }
                    }
                }
            }
            flags = 0; // the next token fetches a flag byte
        }

        // One token at a time, where a flush or a new chunk may come between any two bytes.
        if (out - OutputBuffer >= OUTPUT_FLUSH_SIZE) {
            if (!WriteOutputChunk(destination, static_cast<DWORD>(out - OutputBuffer)))
                return 0;
            out = OutputBuffer;
        }
        flags >>= 1;
        if (!(flags & 0x100)) {
            FETCH_BYTE(c);
            flags = c | 0xFF00;
        }
        if (flags & 1) {
            FETCH_BYTE(c);
            window[position] = static_cast<BYTE>(c);
            position = (position + 1) & WINDOW_MASK;
            *out++ = static_cast<BYTE>(c);
        } else {
            FETCH_BYTE(b1);
            FETCH_BYTE(b2);
            unsigned source = b1 | ((b2 & 0xF0) << 4);
            unsigned n = (b2 & 0x0F) + LZSS_MIN_MATCH;
            for (unsigned r = 0; r < n; ++r) {
                c = window[(source + r) & WINDOW_MASK];
                window[position] = static_cast<BYTE>(c);
                position = (position + 1) & WINDOW_MASK;
                *out++ = static_cast<BYTE>(c);
            }
        }
    }

stream_ended:
    return WriteOutputChunk(destination, static_cast<DWORD>(out - OutputBuffer));
}
