// A straightforward byte-at-a-time decoder of the archive's LZSS payloads, kept beside the
// benchmarks as the yardstick for the program's decoder.
//
// It makes the same calls in the same pattern as the program: one read of the 8-byte head,
// reads of the token stream in chunks of at most 0x8000 bytes, and a write whenever the
// output holds 0x7000 bytes or more at the start of a token, then one final write. The I/O
// is passed in, so the same code decodes from a file handle, from memory, or only counts
// the block sizes it would write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

constexpr std::size_t kChunkSize = 0x8000;
constexpr std::size_t kFlushSize = 0x7000;

// Fills a 4096-byte window with the pre-fill every decode starts from.
void FillInitialWindow(std::uint8_t *window);

// read(buffer, count) -> bool reads exactly count bytes (8 for the head, then 1..0x8000);
// write(buffer, count) -> bool writes count bytes (0..0x7011). Answers false when a call
// failed. Stops at the end of the token stream, as the program does: wherever a byte is
// needed and none is left, even inside a group or a match.
template <class Read, class Write> bool DecodeSimple(Read &&read, Write &&write) {
    static std::uint8_t input[kChunkSize];
    static std::uint8_t output[kChunkSize];
    static std::uint8_t window[4096];

    if (!read(input, 8))
        return false;
    std::uint32_t remaining = input[0] | (input[1] << 8) | (input[2] << 16) |
                              (static_cast<std::uint32_t>(input[3]) << 24);
    FillInitialWindow(window);
    std::size_t unread = 0, next = 0, fill = 0;
    unsigned position = 4078, flags = 0;
    bool failed = false;

    // One byte of the token stream, or -1 at its end (or after a failed read).
    auto fetch = [&]() -> int {
        if (unread == 0) {
            if (remaining == 0)
                return -1;
            std::size_t size = remaining < kChunkSize ? remaining : kChunkSize;
            if (!read(input, size)) {
                failed = true;
                return -1;
            }
            remaining -= static_cast<std::uint32_t>(size);
            unread = size;
            next = 0;
        }
        --unread;
        return input[next++];
    };
    auto emit = [&](std::uint8_t c) {
        output[fill++] = c;
        window[position] = c;
        position = (position + 1) & 4095;
    };

    for (;;) {
        if (fill >= kFlushSize) {
            if (!write(output, fill))
                return false;
            fill = 0;
        }
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            int c = fetch();
            if (c < 0)
                break;
            flags = static_cast<unsigned>(c) | 0xFF00;
        }
        if (flags & 1) {
            int c = fetch();
            if (c < 0)
                break;
            emit(static_cast<std::uint8_t>(c));
        } else {
            int b1 = fetch();
            if (b1 < 0)
                break;
            int b2 = fetch();
            if (b2 < 0)
                break;
            unsigned p = static_cast<unsigned>(b1) | ((static_cast<unsigned>(b2) & 0xF0) << 4);
            unsigned n = (static_cast<unsigned>(b2) & 0x0F) + 3;
            for (unsigned r = 0; r < n; ++r)
                emit(window[(p + r) & 4095]);
        }
    }
    if (failed)
        return false;
    return write(output, fill);
}

// Decodes a whole payload (head + token stream) held in memory. Reads past the end of
// `payload` deliver zero bytes, like a file cut short.
std::string DecodePayloadSimple(std::string_view payload);
// The sizes of the blocks the decoder writes for `payload`, the final one included.
std::vector<std::size_t> WriteBlocks(std::string_view payload);

} // namespace bench
