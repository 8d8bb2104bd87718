// LZSS decoder for compressed payloads.
//
// A compressed payload is an 8-byte head (the token stream's length, then four bytes that
// are never looked at) and the token stream: groups of one flag byte (bit 0 first, 1 for a
// literal, 0 for a match) and up to eight tokens. A match is two bytes b1, b2 naming the
// absolute window position b1 + ((b2 & 0xF0) << 4) and the length (b2 & 0x0F) + 3. The
// window is a 4096-byte ring, pre-filled the same way before every decode, written from
// position 0xFEE on.
//
// The archive is read in chunks of at most 0x8000 bytes into g_InputBuffer; the output is
// collected in g_OutputBuffer and written whenever it holds 0x7000 bytes or more at the start
// of a token, then once more with the rest when the stream ends.
//
// How the window is kept: every byte stored at ring position q is also the output byte
// emitted at that moment, so a match from position p is a copy from d bytes back in the
// output, d = ((write position - p - 1) mod 4096) + 1, from 1 to 4096 (4096 when p is the
// write position itself, whose byte is the one stored a whole ring ago). Bytes produced
// since the last flush are taken from g_OutputBuffer directly; g_LzssWindow is brought up to
// date only at each flush, with the last 4096 bytes of the block, and serves the bytes
// from before the block.
//
// Most of the stream is decoded a whole group at a time, where the group's bytes all lie
// in g_InputBuffer and none of its tokens can meet the flush threshold, so that nothing needs
// checking between two bytes. Within such a group the flag byte is read as runs of literals
// between matches: each run is one move of eight bytes from the stream, whatever its
// length, and most matches one move of 24 bytes from the output or the ring. The bytes moved
// past a token's end are scratch that the next token overwrites; both buffers have room for
// them. Everything else (the groups around a chunk's end or a flush, the stream's end) goes
// one token at a time, as the format describes it.
#include "archive/archive.h"
#include "archive/io.h"

// The bounds the whole-group path relies on are checked where the program is built for
// checking: host builds without NDEBUG (tests and fuzzing). The Windows program runs
// without the C runtime and never carries them.
#if defined(NDEBUG) || defined(_WIN32)
#define LZSS_ASSERT(condition) static_cast<void>(0)
#else
#include <assert.h>
#define LZSS_ASSERT(condition) assert(condition)
#endif

using namespace rivar_format;

enum {
    WINDOW_MASK = LZSS_WINDOW_SIZE - 1,
    // Bytes one whole group can take from g_InputBuffer: a flag byte and eight matches.
    GROUP_INPUT_MAX = 1 + 8 * 2,
    // Bytes of g_InputBuffer a whole group may read from its flag byte on: its own bytes and
    // the eight that the move of its last literal run takes.
    GROUP_INPUT_SPAN = GROUP_INPUT_MAX + 8,
    // Below this fill no token of a whole group can meet the flush threshold: the eighth
    // token starts at most seven maximal matches later.
    GROUP_OUTPUT_LIMIT = OUTPUT_FLUSH_SIZE - 7 * LZSS_MAX_MATCH,
    // Bytes a match moves, its own and scratch: three moves of eight.
    MATCH_MOVE = 24,
    // Bytes before the write position that CopyRun reads.
    RUN_HISTORY = 7,
};

static_assert((LZSS_WINDOW_SIZE & WINDOW_MASK) == 0, "the ring's size is a power of two");
static_assert(MATCH_MOVE >= LZSS_MAX_MATCH, "one match move covers the longest match");
static_assert(COMPRESSED_HEAD_SIZE <= INPUT_BUFFER_SIZE && GROUP_INPUT_SPAN <= INPUT_BUFFER_SIZE,
              "the head and a whole group fit the input buffer");
static_assert(GROUP_OUTPUT_LIMIT > RUN_HISTORY, "whole groups can start once a run has history");
static_assert(GROUP_OUTPUT_LIMIT - 1 + 7 * LZSS_MAX_MATCH + MATCH_MOVE <= OUTPUT_BUFFER_SIZE,
              "a whole group's moves, scratch included, stay inside the output buffer");
static_assert(OUTPUT_FLUSH_SIZE - 1 + LZSS_MAX_MATCH <= OUTPUT_BUFFER_SIZE,
              "one token at a time never overruns the output buffer");

// 256 runs of thirteen copies of each byte value, the values ascending, the values
// descending, 128 zeros, 110 spaces and 18 zeros: 4096 bytes in all.
static void FillWindow() {
    BYTE *w = g_LzssWindow;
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

static inline unsigned long long Load8(const BYTE *from) {
    unsigned long long chunk;
    __builtin_memcpy(&chunk, from, 8);
    return chunk;
}

static inline void Store8(BYTE *to, unsigned long long chunk) {
    __builtin_memcpy(to, &chunk, 8);
}

// Copies 24 bytes in moves of 8, from d >= 8 bytes back in the output or from the ring:
// each move reads only bytes that are already in place, those of the move before it
// included when d < 16.
static inline void CopyMatch(BYTE *out, const BYTE *from) {
    Store8(out, Load8(from));
    Store8(out + 8, Load8(from + 8));
    Store8(out + 16, Load8(from + 16));
}

// Copies a run of bytes, eight at a time where it can.
static inline void CopyBytes(BYTE *to, const BYTE *from, unsigned count) {
    for (; count >= 8; count -= 8, to += 8, from += 8)
        Store8(to, Load8(from));
    for (; count > 0; --count)
        *to++ = *from++;
}

// Stores the block's last bytes in the ring at the positions they were emitted at.
// `start` is the ring position of the block's first byte.
static void SyncWindow(unsigned start, unsigned fill) {
    unsigned first = fill > LZSS_WINDOW_SIZE ? fill - LZSS_WINDOW_SIZE : 0;
    unsigned position = (start + first) & WINDOW_MASK;
    const BYTE *from = g_OutputBuffer + first;
    for (unsigned count = fill - first; count > 0;) {
        unsigned piece = LZSS_WINDOW_SIZE - position < count ? LZSS_WINDOW_SIZE - position : count;
        CopyBytes(g_LzssWindow + position, from, piece);
        position = (position + piece) & WINDOW_MASK;
        from += piece;
        count -= piece;
    }
}

// A match from d = 1 to 7 bytes back repeats the last d bytes over and over. Those d bytes
// are gathered one at a time (a byte load always finds its byte whole in the store that
// wrote it, where a wider load would straddle stores still under way and wait for them);
// each move of 8 is then the d bytes turned to the phase the move starts at and repeated
// by a multiplication. Writes 24 bytes, like CopyMatch.
static inline void CopyRun(BYTE *out, unsigned d) {
    // 1 at every multiple of d bytes: x * repeat[d] lays copies of x side by side.
    static const unsigned long long repeat[8] = {
        0,
        0x0101010101010101ull,
        0x0001000100010001ull,
        0x0001000001000001ull,
        0x0000000100000001ull,
        0x0000010000000001ull,
        0x0001000000000001ull,
        0x0100000000000001ull,
    };
    static const BYTE phase8[8] = {0, 0, 0, 8 % 3, 0, 8 % 5, 8 % 6, 8 % 7};
    static const BYTE phase16[8] = {0, 0, 0, 16 % 3, 0, 16 % 5, 16 % 6, 16 % 7};
    unsigned long long last = 0; // the seven bytes before out, the latest the highest
    for (int i = 1; i <= RUN_HISTORY; ++i)
        last = (last << 8) | out[-i];
    unsigned long long period =
        last >> (8 * (RUN_HISTORY - d)); // the d bytes, the first the lowest
    unsigned long long mask = (1ull << (8 * d)) - 1;
    unsigned long long times = repeat[d];
    unsigned shift = 8 * phase8[d];
    unsigned long long second = ((period >> shift) | (period << (8 * d - shift))) & mask;
    shift = 8 * phase16[d];
    unsigned long long third = ((period >> shift) | (period << (8 * d - shift))) & mask;
    Store8(out, period * times);
    Store8(out + 8, second * times);
    Store8(out + 16, third * times);
}

// Fetches the next token-stream byte into `var`, reading the next chunk when g_InputBuffer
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
            in = g_InputBuffer;                                                                    \
            inEnd = g_InputBuffer + chunk;                                                         \
        }                                                                                          \
        (var) = *in++;                                                                             \
    } while (0)

// Emits a match of n bytes that starts d bytes back, one byte at a time: from g_OutputBuffer
// where the source lies in the current block, from the ring (position `source` on) where
// it lies before it. Advances `out`.
static inline BYTE *CopyMatchSlowly(BYTE *out, unsigned d, unsigned source, unsigned n) {
    for (unsigned r = 0; r < n; ++r, ++out) {
        if (static_cast<unsigned>(out - g_OutputBuffer) >= d)
            *out = out[-static_cast<long>(d)];
        else
            *out = g_LzssWindow[(source + r) & WINDOW_MASK];
    }
    return out;
}

int LzssDecodeToFile(HANDLE destination, HANDLE archive, const char *path) {
    if (!ReadArchiveChunk(archive, COMPRESSED_HEAD_SIZE))
        return 0;
    FillWindow();

    // The decoder's whole state, set afresh by every call; nothing else survives a decode
    // but the bytes written and the archive's position.
    DWORD remaining = ReadLe32(g_InputBuffer); // token-stream bytes not yet read
    const BYTE *in = g_InputBuffer;            // next unread byte
    const BYTE *inEnd = g_InputBuffer;         // end of the unread bytes: the head counts as read
    BYTE *out = g_OutputBuffer;                // the fill is out - g_OutputBuffer
    unsigned start = LZSS_START_POSITION;      // ring position of g_OutputBuffer[0]
    unsigned flags = 0; // the flag byte plus 0xFF00, shifted right once per token
    unsigned c, b1, b2;

    for (;;) {
        if (!(flags & 0x200)) {
            // At a group boundary: whole groups, while all their bytes are unread bytes of
            // g_InputBuffer (with room behind them for the last run's move) and the fill keeps
            // every token below the flush threshold. The block's first bytes go one token at
            // a time, so that CopyRun always finds seven bytes before it.
            long lastGroup = static_cast<long>(inEnd - g_InputBuffer) - GROUP_INPUT_MAX;
            if (lastGroup > static_cast<long>(INPUT_BUFFER_SIZE - GROUP_INPUT_SPAN))
                lastGroup = INPUT_BUFFER_SIZE - GROUP_INPUT_SPAN;
            while (in - g_InputBuffer <= lastGroup && out - g_OutputBuffer >= RUN_HISTORY &&
                   out - g_OutputBuffer < GROUP_OUTPUT_LIMIT) {
                // All the group reads and writes: its own bytes and the last run's move in
                // the chunk, its output and the last move's scratch in the output buffer.
                LZSS_ASSERT(inEnd - in >= GROUP_INPUT_MAX);
                LZSS_ASSERT(g_InputBuffer + INPUT_BUFFER_SIZE - in >= GROUP_INPUT_SPAN);
                LZSS_ASSERT(out - g_OutputBuffer >= RUN_HISTORY);
                LZSS_ASSERT(out - g_OutputBuffer < GROUP_OUTPUT_LIMIT);
                unsigned group = *in++;
                if (group == 0xFF) {
                    // Eight literals, common where the data does not compress.
                    Store8(out, Load8(in));
                    out += 8;
                    in += 8;
                    continue;
                }
                unsigned matches = ~group & 0xFF; // a bit for each match of the group
                unsigned next = 0;                // the token after the last match
                do {
                    // The literals up to the next match, then the match.
                    unsigned token = static_cast<unsigned>(__builtin_ctz(matches));
                    unsigned literals = token - next;
                    Store8(out, Load8(in));
                    out += literals;
                    in += literals;
                    b1 = in[0];
                    b2 = in[1];
                    in += 2;
                    unsigned source = b1 | ((b2 & 0xF0) << 4);
                    unsigned n = (b2 & 0x0F) + LZSS_MIN_MATCH;
                    unsigned fill = static_cast<unsigned>(out - g_OutputBuffer);
                    unsigned d = ((start + fill - source - 1) & WINDOW_MASK) + 1;
                    LZSS_ASSERT(d >= 1 && d <= LZSS_WINDOW_SIZE);
                    if (d >= 8 && d <= fill)
                        CopyMatch(out, out - d);
                    else if (d <= fill)
                        CopyRun(out, d); // repeats the bytes it is producing
                    else if (d >= fill + n && source <= LZSS_WINDOW_SIZE - MATCH_MOVE)
                        CopyMatch(out, g_LzssWindow + source); // all from before the block
                    else // partly from before the block, or wrapping at the ring's end
                        CopyMatchSlowly(out, d, source, n);
                    out += n;
                    next = token + 1;
                    matches &= matches - 1;
                } while (matches);
                // The literals after the last match.
                unsigned literals = 8 - next;
                Store8(out, Load8(in));
                out += literals;
                in += literals;
                LZSS_ASSERT(in <= inEnd);
            }
            flags = 0; // the next token fetches a flag byte
        }

        // One token at a time, where a flush or a new chunk may come between any two bytes.
        if (static_cast<unsigned>(out - g_OutputBuffer) >= OUTPUT_FLUSH_SIZE) {
            unsigned fill = static_cast<unsigned>(out - g_OutputBuffer);
            if (!WriteOutputChunk(destination, fill, path))
                return 0;
            SyncWindow(start, fill);
            start = (start + fill) & WINDOW_MASK;
            out = g_OutputBuffer;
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
            unsigned fill = static_cast<unsigned>(out - g_OutputBuffer);
            unsigned d = ((start + fill - source - 1) & WINDOW_MASK) + 1;
            out = CopyMatchSlowly(out, d, source, n);
        }
        LZSS_ASSERT(out - g_OutputBuffer <= OUTPUT_FLUSH_SIZE - 1 + LZSS_MAX_MATCH);
    }

stream_ended:
    return WriteOutputChunk(destination, static_cast<DWORD>(out - g_OutputBuffer), path);
}
