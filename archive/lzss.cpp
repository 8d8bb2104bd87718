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
//
// How the window is kept: every byte stored at ring position q is also the output byte
// emitted at that moment, so a match from position p is a copy from d bytes back in the
// output, d = ((write position - p - 1) mod 4096) + 1, from 1 to 4096 (4096 when p is the
// write position itself, whose byte is the one stored a whole ring ago). Bytes produced
// since the last flush are taken from OutputBuffer directly; LzssWindow is brought up to
// date only at each flush, with the last 4096 bytes of the block, and serves the bytes
// from before the block. A match then needs no ring arithmetic per byte, and a literal is
// a single store.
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

// Copies 24 bytes from d >= 8 bytes back in the output, in moves of 8: each move reads
// only bytes that are already in place, those of the move before it included when d < 16.
// Bytes past the match's length are scratch that later output overwrites; OutputBuffer has
// room for them.
static inline void CopyFromHistory(BYTE *out, unsigned d) {
    unsigned long long chunk;
    __builtin_memcpy(&chunk, out - d, 8);
    __builtin_memcpy(out, &chunk, 8);
    __builtin_memcpy(&chunk, out - d + 8, 8);
    __builtin_memcpy(out + 8, &chunk, 8);
    __builtin_memcpy(&chunk, out - d + 16, 8);
    __builtin_memcpy(out + 16, &chunk, 8);
}

// Stores the block's last bytes in the ring at the positions they were emitted at.
// `start` is the ring position of the block's first byte.
static void SyncWindow(unsigned start, unsigned fill) {
    unsigned first = fill > LZSS_WINDOW_SIZE ? fill - LZSS_WINDOW_SIZE : 0;
    for (unsigned i = first; i < fill; ++i)
        LzssWindow[(start + i) & WINDOW_MASK] = OutputBuffer[i];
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

// Emits a match of n bytes that starts d bytes back, one byte at a time: from OutputBuffer
// where the source lies in the current block, from the ring (position `source` on) where
// it lies before it. Advances `out`.
static inline BYTE *CopyMatchSlowly(BYTE *out, unsigned d, unsigned source, unsigned n) {
    for (unsigned r = 0; r < n; ++r, ++out) {
        if (static_cast<unsigned>(out - OutputBuffer) >= d)
            *out = out[-static_cast<long>(d)];
        else
            *out = LzssWindow[(source + r) & WINDOW_MASK];
    }
    return out;
}

int LzssDecodeToFile(HANDLE destination, HANDLE archive) {
    if (!ReadArchiveChunk(archive, COMPRESSED_HEAD_SIZE))
        return 0;
    DWORD remaining = ReadLe32(InputBuffer); // token-stream bytes not yet read
    FillWindow();

    const BYTE *in = InputBuffer;         // next unread byte
    const BYTE *inEnd = InputBuffer;      // end of the unread bytes: the head counts as read
    BYTE *out = OutputBuffer;             // the fill is out - OutputBuffer
    unsigned start = LZSS_START_POSITION; // ring position of OutputBuffer[0]
    unsigned flags = 0;                   // the flag byte plus 0xFF00, shifted right once per token
    unsigned c, b1, b2;

    for (;;) {
        // At a group boundary, whole groups whose bytes are all in InputBuffer and whose
        // output cannot reach the flush threshold are decoded without any per-byte checks.
        if (!(flags & 0x200)) {
            while (inEnd - in >= GROUP_INPUT_MAX && out - OutputBuffer < GROUP_OUTPUT_LIMIT) {
                unsigned group = *in++;
                if (group == 0xFF) {
                    // Eight literals, common where the data does not compress.
                    __builtin_memcpy(out, in, 8);
                    out += 8;
                    in += 8;
                    continue;
                }
                for (int token = 0; token < 8; ++token, group >>= 1) {
                    if (group & 1) {
                        *out++ = *in++;
                        continue;
                    }
                    b1 = in[0];
                    b2 = in[1];
                    in += 2;
                    unsigned source = b1 | ((b2 & 0xF0) << 4);
                    unsigned n = (b2 & 0x0F) + LZSS_MIN_MATCH;
                    unsigned fill = static_cast<unsigned>(out - OutputBuffer);
                    unsigned d = ((start + fill - source - 1) & WINDOW_MASK) + 1;
                    if (d >= 8 && d <= fill) {
                        CopyFromHistory(out, d);
                        out += n;
                    } else if (d <= fill) {
                        // A run that repeats the bytes it is producing.
                        for (unsigned r = 0; r < n; ++r, ++out)
                            *out = out[-static_cast<long>(d)];
                    } else {
                        out = CopyMatchSlowly(out, d, source, n);
                    }
                }
            }
            flags = 0; // the next token fetches a flag byte
        }

        // One token at a time, where a flush or a new chunk may come between any two bytes.
        if (static_cast<unsigned>(out - OutputBuffer) >= OUTPUT_FLUSH_SIZE) {
            unsigned fill = static_cast<unsigned>(out - OutputBuffer);
            if (!WriteOutputChunk(destination, fill))
                return 0;
            SyncWindow(start, fill);
            start = (start + fill) & WINDOW_MASK;
            out = OutputBuffer;
        }
        flags >>= 1;
        if (!(flags & 0x100)) {
            FETCH_BYTE(c);
            flags = c | 0xFF00;
        }
        if (flags & 1) {
            FETCH_BYTE(c);
            *out++ = static_cast<BYTE>(c);
        } else {
            FETCH_BYTE(b1);
            FETCH_BYTE(b2);
            unsigned source = b1 | ((b2 & 0xF0) << 4);
            unsigned n = (b2 & 0x0F) + LZSS_MIN_MATCH;
            unsigned fill = static_cast<unsigned>(out - OutputBuffer);
            unsigned d = ((start + fill - source - 1) & WINDOW_MASK) + 1;
            out = CopyMatchSlowly(out, d, source, n);
        }
    }

stream_ended:
    return WriteOutputChunk(destination, static_cast<DWORD>(out - OutputBuffer));
}
