// A record's file content in pieces of bounded size: stored payloads read in chunks,
// compressed payloads decoded as their token stream is read, so that no file is ever held
// whole in memory.
#pragma once

#include "writer/archive_reader.h"
#include "writer/lzss.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rivar::writer {

namespace lzss {

// Decodes a token stream handed over in pieces of any size, exactly as Decode does with
// the whole stream: a stream that ends inside a group or between the two bytes of a match
// ends the output there.
class StreamDecoder {
  public:
    StreamDecoder();
    // Decodes `input` and appends what it gives to `out`.
    void Feed(std::string_view input, std::string &out);
    std::uint64_t Produced() const { return produced_; }

  private:
    std::array<std::uint8_t, kWindowSize> window_;
    unsigned at_ = kStartPosition;
    unsigned flags_ = 0; // the current flag byte, 0x100 and up marking the bits left
    int matchLow_ = -1;  // the first byte of a match whose second byte is still to come
    std::uint64_t produced_ = 0;
};

} // namespace lzss

// Bytes of payload read (and content handed over) at a time.
constexpr std::size_t kContentChunk = std::size_t(1) << 20;

// Called with each piece of content in order; a problem it answers stops the stream.
using ContentSink = std::function<std::optional<std::string>(std::string_view piece)>;

// Hands the file content of a writing record to `sink` in pieces of at most about
// kContentChunk bytes (stored: the payload; compressed: what its token stream decodes to,
// the stream's length taken from the head). Answers a problem, or nothing; `produced`
// receives the content's length.
std::optional<std::string> StreamContent(const ByteSource &source, const RecordInfo &record,
                                         const ContentSink &sink,
                                         std::uint64_t *produced = nullptr);

} // namespace rivar::writer
