/*
 * Runs DecodeSimple over a payload held in memory, either keeping the decoded bytes or keeping
 * only the size of each write call in order. Both paths share MemoryReader, which never fails, so
 * the decoder stops only where the token stream's declared length runs out. FillInitialWindow
 * builds a window pre-fill of 3328 + 256 + 256 + 128 + 110 + 18 = 4096 bytes.
 */
#include "simple_lzss.h"

#include <algorithm>
#include <cstring>

namespace bench {

void FillInitialWindow(std::uint8_t *window) {
    std::size_t i = 0;
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 13; ++k)
            window[i++] = static_cast<std::uint8_t>(v);
    for (int v = 0; v < 256; ++v)
        window[i++] = static_cast<std::uint8_t>(v);
    for (int v = 0; v < 256; ++v)
        window[i++] = static_cast<std::uint8_t>(255 - v);
    std::memset(window + i, 0x00, 128);
    i += 128;
    std::memset(window + i, 0x20, 110);
    i += 110;
    std::memset(window + i, 0x00, 18);
}

namespace {

// Reads from a payload in memory; past its end a read delivers zero bytes.
struct MemoryReader {
    std::string_view payload;
    std::size_t offset = 0;
    bool operator()(std::uint8_t *buffer, std::size_t count) {
        std::size_t have = offset < payload.size() ? std::min(count, payload.size() - offset) : 0;
        std::memcpy(buffer, payload.data() + offset, have);
        // Past the payload's end the rest of the request is zero-filled, and the offset still
        // moves on by the full count.
        std::memset(buffer + have, 0, count - have);
        offset += count;
        // Never reports a failed read, so a payload shorter than its declared head decodes zeros
        // rather than stopping early.
        return true;
    }
};

} // namespace

std::string DecodePayloadSimple(std::string_view payload) {
    std::string out;
    DecodeSimple(MemoryReader{payload}, [&](const std::uint8_t *buffer, std::size_t count) {
        out.append(reinterpret_cast<const char *>(buffer), count);
        return true;
    });
    return out;
}

// The last entry is the final write of whatever is left, so it is 0 when the output ended right
// after a flush.
std::vector<std::size_t> WriteBlocks(std::string_view payload) {
    std::vector<std::size_t> blocks;
    DecodeSimple(MemoryReader{payload}, [&](const std::uint8_t *, std::size_t count) {
        blocks.push_back(count);
        return true;
    });
    return blocks;
}

} // namespace bench
