// The benchmarks' yardstick for the program's LZSS decoder: the format decoded the plain
// way, one byte at a time, with exactly the program's calls. It reads the 8-byte head, then
// the token stream in chunks of at most INPUT_BUFFER_SIZE bytes, and writes whenever the
// output holds OUTPUT_FLUSH_SIZE bytes or more at the start of a token, then once with the
// rest (writer/lzss_calls.h). Timed against LzssDecodeToFile over the same ReadFile and
// WriteFile calls, it shows what the program's decoder gains by its own work alone.
//
// This is not a reference: outputs are checked against the tools' decoder (writer/lzss.h),
// whose window pre-fill this decoder starts from.
#pragma once

#include "archive/format.h"
#include "writer/lzss.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// read(buffer, count) -> bool reads exactly count bytes (8 for the head, then 1..0x8000);
// write(buffer, count) -> bool writes count bytes (0..0x7011). Answers false when a call
// failed. Stops at the end of the token stream, as the program does: wherever a byte is
// needed and none is left, even inside a group or a match.
template <class Read, class Write> bool DecodeSimple(Read &&read, Write &&write) {
    using namespace rivar_format;
    namespace lzss = rivar::writer::lzss;
    static std::uint8_t input[INPUT_BUFFER_SIZE];
    static std::uint8_t output[OUTPUT_BUFFER_SIZE];
    static std::uint8_t window[LZSS_WINDOW_SIZE];

    if (!read(input, 8))
        return false;
    std::uint32_t remaining = input[0] | (input[1] << 8) | (input[2] << 16) |
                              (static_cast<std::uint32_t>(input[3]) << 24);
    std::memcpy(window, lzss::InitialWindow().data(), sizeof window);
    std::size_t unread = 0, next = 0, fill = 0;
    unsigned position = LZSS_START_POSITION, flags = 0;
    bool failed = false;

    // One byte of the token stream, or -1 at its end (or after a failed read).
    auto fetch = [&]() -> int {
        if (unread == 0) {
            if (remaining == 0)
                return -1;
            std::size_t size = remaining < INPUT_BUFFER_SIZE ? remaining : INPUT_BUFFER_SIZE;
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
        if (fill >= OUTPUT_FLUSH_SIZE) {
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

} // namespace bench
