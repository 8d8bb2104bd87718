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
// from before the block. A match then needs no ring arithmetic per byte, and a literal and
// a match differ only in where their bytes are copied from.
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

// Copies 24 bytes in moves of 8, from the token stream (a literal) or from d >= 8 bytes
// back in the output (a match): each move reads only bytes that are already in place,
// those of the move before it included when d < 16. Bytes past the token's length are
// scratch that later output overwrites; OutputBuffer has room for them.
static inline void CopyChunks(BYTE *out, const BYTE *from) {
    unsigned long long chunk;
    __builtin_memcpy(&chunk, from, 8);
    __builtin_memcpy(out, &chunk, 8);
    __builtin_memcpy(&chunk, from + 8, 8);
    __builtin_memcpy(out + 8, &chunk, 8);
    __builtin_memcpy(&chunk, from + 16, 8);
    __builtin_memcpy(out + 16, &chunk, 8);
}

// Copies a run of bytes, eight at a time where it can.
static inline void CopyBytes(BYTE *to, const BYTE *from, unsigned count) {
    for (; count >= 8; count -= 8, to += 8, from += 8) {
        unsigned long long chunk;
        __builtin_memcpy(&chunk, from, 8);
        __builtin_memcpy(to, &chunk, 8);
    }
    for (; count > 0; --count)
        *to++ = *from++;
}

// Stores the block's last bytes in the ring at the positions they were emitted at.
// `start` is the ring position of the block's first byte.
static void SyncWindow(unsigned start, unsigned fill) {
    unsigned first = fill > LZSS_WINDOW_SIZE ? fill - LZSS_WINDOW_SIZE : 0;
    unsigned position = (start + first) & WINDOW_MASK;
    const BYTE *from = OutputBuffer + first;
    for (unsigned count = fill - first; count > 0;) {
        unsigned piece = LZSS_WINDOW_SIZE - position < count ? LZSS_WINDOW_SIZE - position : count;
        CopyBytes(LzssWindow + position, from, piece);
        position = (position + piece) & WINDOW_MASK;
        from += piece;
        count -= piece;
    }
}

// A match from d = 1 to 7 bytes back repeats its first d bytes over and over. The first
// eight bytes are gathered from those d, then the rest is copied in moves of 8 from a
// whole number of periods back (8 to 14 bytes). Writes 24 bytes, like CopyChunks.
static inline void CopyRun(BYTE *out, unsigned d) {
    static const BYTE periodIndex[8][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1},
        {0, 1, 2, 0, 1, 2, 0, 1}, {0, 1, 2, 3, 0, 1, 2, 3}, {0, 1, 2, 3, 4, 0, 1, 2},
        {0, 1, 2, 3, 4, 5, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 0},
    };
    static const BYTE wholePeriods[8] = {8, 8, 8, 9, 8, 10, 12, 14};
    const BYTE *source = out - d;
    BYTE pattern[8];
    for (int r = 0; r < 8; ++r)
        pattern[r] = source[periodIndex[d][r]];
    __builtin_memcpy(out, pattern, 8);
    unsigned step = wholePeriods[d];
    unsigned long long chunk;
    __builtin_memcpy(&chunk, out + 8 - step, 8);
    __builtin_memcpy(out + 8, &chunk, 8);
    __builtin_memcpy(&chunk, out + 16 - step, 8);
    __builtin_memcpy(out + 16, &chunk, 8);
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
    // A literal's copy reads 24 bytes of the stream: whole groups are taken from here on
    // only while those bytes lie inside InputBuffer.
    const BYTE *const groupInputLast = InputBuffer + INPUT_BUFFER_SIZE - (GROUP_INPUT_MAX + 24);

    for (;;) {
        // At a group boundary, whole groups whose bytes are all in InputBuffer and whose
        // output cannot reach the flush threshold are decoded without any per-byte checks.
        if (!(flags & 0x200)) {
            while (inEnd - in >= GROUP_INPUT_MAX && in <= groupInputLast &&
                   out - OutputBuffer < GROUP_OUTPUT_LIMIT) {
                unsigned group = *in++;
                if (group == 0xFF) {
                    // Eight literals, common where the data does not compress.
                    __builtin_memcpy(out, in, 8);
                    out += 8;
                    in += 8;
                    continue;
                }
#pragma GCC unroll 8
                for (int token = 0; token < 8; ++token, group >>= 1) {
                    // Literal and match take the same road, without a branch between them:
                    // a literal is a copy of one byte from the stream, a match a copy of n
                    // bytes from d bytes back in the output.
                    unsigned literal = group & 1;
                    b1 = in[0];
                    b2 = in[1];
                    unsigned source = b1 | ((b2 & 0xF0) << 4);
                    unsigned n = (b2 & 0x0F) + LZSS_MIN_MATCH;
                    unsigned fill = static_cast<unsigned>(out - OutputBuffer);
                    unsigned d = ((start + fill - source - 1) & WINDOW_MASK) + 1;
                    unsigned unusual =
                        static_cast<unsigned>(d < 8) | static_cast<unsigned>(d > fill);
                    if (unusual & ~literal) {
                        in += 2;
                        if (d <= fill) {
                            CopyRun(out, d); // repeats the bytes it is producing
                            out += n;
                        } else {
                            out = CopyMatchSlowly(out, d, source, n);
                        }
                        continue;
                    }
                    // All ones for a match, zero for a literal; the choice is made with
                    // masks, for the flag bits follow no pattern a branch could learn.
                    ULONG_PTR match = static_cast<ULONG_PTR>(0) - (literal ^ 1);
                    ULONG_PTR stream = reinterpret_cast<ULONG_PTR>(in);
                    ULONG_PTR history = reinterpret_cast<ULONG_PTR>(out) - d;
                    CopyChunks(
                        out, reinterpret_cast<const BYTE *>(stream ^ ((stream ^ history) & match)));
                    out += 1 + ((n - 1) & static_cast<unsigned>(match));
                    in += 2 - literal;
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
