// The reads and writes the program makes when it decodes a compressed payload from the
// archive: one read of the 8-byte head, then the token stream in chunks of at most
// INPUT_BUFFER_SIZE bytes; a write whenever OUTPUT_FLUSH_SIZE bytes or more are waiting at
// the start of a token, and one with the rest (perhaps none) when the stream ends. For the
// tests, the fuzz target and the benchmarks that measure or replay those calls.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace rivar::writer::lzss {

struct DecodeCalls {
    std::vector<std::uint32_t> reads;  // byte counts asked of ReadFile, in order
    std::vector<std::uint32_t> writes; // byte counts given to WriteFile, in order
    bool operator==(const DecodeCalls &) const = default;
};

// The calls for a payload whose head announces exactly `stream`. Tokens are walked as the
// decoder walks them, so a stream that ends inside a group or inside a match ends the
// output there.
DecodeCalls ExpectedDecodeCalls(std::string_view stream);

} // namespace rivar::writer::lzss
