// LZSS for compressed archive payloads: 4096-byte ring window with a fixed pre-fill,
// write position starting at 4078, flag bytes LSB first (1 = literal, 0 = match),
// matches of 3..18 bytes given as an absolute window position and a length.
//
// A compressed payload is an 8-byte head followed by the token stream. Head bytes 0..3
// hold the token stream's length; bytes 4..7 are never read by the program, and this
// writer puts the decoded (original) length there, so tools can check an extraction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rivar::writer::lzss {

constexpr unsigned kWindowSize = 4096;
constexpr unsigned kStartPosition = 4078;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 18;
constexpr unsigned kHeadSize = 8;
constexpr unsigned kLiteralBits = 9; // flag bit + byte
constexpr unsigned kMatchBits = 17;  // flag bit + two bytes

// The window content at the start of every decode.
const std::array<std::uint8_t, kWindowSize> &InitialWindow();

enum class Encoder { Greedy, Optimal };

// Token stream only (no head).
std::string EncodeGreedy(std::string_view data);  // classic binary-tree longest match, greedy
std::string EncodeOptimal(std::string_view data); // minimum number of bits
std::string Encode(std::string_view data, Encoder encoder);

// Decodes a token stream exactly as the program does (including a stream that ends
// inside a group or in the middle of a match, which ends the output there).
std::string Decode(std::string_view stream);

// Whole payloads: head + stream.
std::string MakeCompressedPayload(std::string_view data, Encoder encoder = Encoder::Optimal);
// Decodes a payload; false when it is shorter than its head or the head's length runs
// past the payload. `storedSize` receives head bytes 4..7 when given.
bool DecodePayload(std::string_view payload, std::string &out, std::uint32_t *storedSize = nullptr);

// Size of a token stream in bits (9 per literal, 17 per match), by parsing it.
std::uint64_t StreamBits(std::string_view stream);

// Longest match available at every position of `data` (what the optimal encoder sees):
// length 0 when no match of 3 or more exists, else 3..18 (capped at the bytes left) and
// the absolute window position to copy from. Exposed for tests.
struct Match {
    std::uint8_t length = 0;
    std::uint16_t position = 0;
};
std::vector<Match> LongestMatches(std::string_view data);

} // namespace rivar::writer::lzss
