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

// The optimal encoder parses its input in blocks of this many bytes. A block needs only the
// 4096 bytes before it as history (the window holds no more), so blocks are independent:
// they can be encoded in any order, on any thread, with the memory of one block, and the
// token stream is the blocks' tokens one after another. A match never runs past the end of
// its block, which costs a few bits per block.
constexpr std::size_t kBlockSize = std::size_t(1) << 20;
// Readable bytes that a block buffer carries after its data.
constexpr std::size_t kBlockPadding = 8;

// Token stream only (no head).
std::string EncodeGreedy(std::string_view data); // classic binary-tree longest match, greedy
// Minimum number of bits within each block of `blockSize` bytes (0: one block for all).
std::string EncodeOptimal(std::string_view data, std::size_t blockSize = kBlockSize);
std::string Encode(std::string_view data, Encoder encoder);

// ---- Block by block ----

// The 4096 bytes of history before a block that starts after the data `before` (only its
// last 4096 bytes are read): the pre-filled window as the decoder meets it, followed by the
// data so far.
void FillHistory(std::string_view before, std::uint8_t *history);

// The tokens of one block, not yet grouped: one flag bit per token (1 literal, 0 match),
// eight to a byte from the least significant bit, and the token bytes (one per literal,
// two per match).
struct BlockTokens {
    std::vector<std::uint8_t> flags;
    std::string bytes;
    std::size_t count = 0; // tokens
};

// Encodes the n data bytes of a block optimally. `buffer` holds the 4096 history bytes
// (FillHistory), the n data bytes and kBlockPadding more readable bytes; `start` is the
// block's offset in the payload's data, which fixes the ring positions of its matches.
void EncodeBlock(const std::uint8_t *buffer, std::size_t n, std::size_t start, BlockTokens &out);

// Joins blocks' tokens into the stream's groups (a flag byte, then up to eight tokens).
class TokenStream {
  public:
    void Append(const BlockTokens &tokens);
    // The bytes of the groups completed so far, handed over once; with `last`, also the
    // open group (the stream ends there).
    std::string Take(bool last);
    std::uint64_t Length() const { return length_; } // bytes handed over so far
    std::uint64_t Tokens() const { return tokens_; }

  private:
    std::string out_;
    char group_[1 + 2 * 8] = {}; // the open group: its flag byte and tokens
    unsigned groupLength_ = 0;
    unsigned mask_ = 0x100;
    std::uint64_t length_ = 0;
    std::uint64_t tokens_ = 0;
};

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

// Longest match available at every position of `data` (what the optimal encoder sees, block
// by block):
// length 0 when no match of 3 or more exists, else 3..18 (capped at the bytes left) and
// the absolute window position to copy from. Exposed for tests.
struct Match {
    std::uint8_t length = 0;
    std::uint16_t position = 0;
};
std::vector<Match> LongestMatches(std::string_view data, std::size_t blockSize = kBlockSize);

} // namespace rivar::writer::lzss
