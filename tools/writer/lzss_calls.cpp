/*
 * Predicts the ReadFile and WriteFile byte counts of a payload decode by walking the token stream
 * the way the decoder does, counting output bytes instead of producing them.
 */
#include "writer/lzss_calls.h"

#include "archive/format.h"
#include "writer/lzss.h"

namespace rivar::writer::lzss {

DecodeCalls ExpectedDecodeCalls(std::string_view stream) {
    using namespace rivar_format;
    DecodeCalls calls;
    calls.reads.push_back(kHeadSize);
    for (std::size_t left = stream.size(); left > 0;) {
        std::size_t chunk = left < INPUT_BUFFER_SIZE ? left : INPUT_BUFFER_SIZE;
        calls.reads.push_back(static_cast<std::uint32_t>(chunk));
        left -= chunk;
    }
    std::size_t next = 0, fill = 0;
    unsigned flags = 0;
    for (;;) {
        if (fill >= OUTPUT_FLUSH_SIZE) {
            calls.writes.push_back(static_cast<std::uint32_t>(fill));
            fill = 0;
        }
        flags >>= 1;
        if (!(flags & 0x100)) {
            if (next >= stream.size())
                break;
            // OR-ing 0xFF00 keeps bit 8 set for the next seven shifts, so bit 8 goes clear after
            // the eighth token and a new flag byte is loaded then.
            flags = static_cast<unsigned char>(stream[next++]) | 0xFF00;
        }
        if (flags & 1) {
            if (next >= stream.size())
                break;
            ++next;
            ++fill;
        } else {
            if (next + 2 > stream.size())
                break;
            // A match adds its second byte's low nibble plus three; a second byte of 0x2F gives 15
            // + 3 = 18 bytes.
            fill += (static_cast<unsigned char>(stream[next + 1]) & 0x0F) + kMinMatch;
            next += 2;
        }
    }
    calls.writes.push_back(static_cast<std::uint32_t>(fill));
    return calls;
}

} // namespace rivar::writer::lzss
