/*
 * Decodes and hands over a record's file content in bounded pieces. StreamDecoder keeps everything
 * the LZSS decoder needs between calls (window, write position, current flag byte, a pending first
 * match byte), so a token stream cut at any byte decodes as if fed whole. StreamContent reads the
 * payload through `source` in chunks; for compressed kinds it skips the head, reads only the token
 * stream's stated length, and feeds it to one decoder in eighths of a chunk. Each non-empty piece
 * goes to `sink`, and the first problem from the reader or the sink ends the stream.
 */
#include "writer/content_stream.h"

#include <algorithm>

namespace rivar::writer {

namespace lzss {

StreamDecoder::StreamDecoder() : window_(InitialWindow()) {}

void StreamDecoder::Feed(std::string_view input, std::string &out) {
    constexpr unsigned kMask = kWindowSize - 1;
    std::size_t before = out.size();
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto byte = std::uint8_t(input[i]);
        if (matchLow_ >= 0) {
            // Twelve-bit ring position: the first byte plus the second byte's high nibble as bits
            // 8 to 11; the low nibble plus kMinMatch is the length. For example, 0x34 then 0xA5
            // gives position 0xA34 and length 5 + kMinMatch.
            unsigned position = unsigned(matchLow_) | ((byte & 0xF0u) << 4);
            unsigned length = (byte & 0x0Fu) + kMinMatch;
            matchLow_ = -1;
            for (unsigned r = 0; r < length; ++r) {
                std::uint8_t c = window_[(position + r) & kMask];
                out += char(c);
                window_[at_] = c;
                at_ = (at_ + 1) & kMask;
            }
            // The match's flag bit is used up only now, once its second byte has arrived.
            flags_ >>= 1;
            continue;
        }
        if ((flags_ & 0x100) == 0) {
            // The 0xFF00 bits count down the eight flags: after eight shifts bit 8 is clear and
            // the next byte is read as a new flag byte.
            flags_ = byte | 0xFF00u;
            continue;
        }
        if (flags_ & 1) {
            out += char(byte);
            window_[at_] = byte;
            at_ = (at_ + 1) & kMask;
            flags_ >>= 1;
        } else {
            // A match split across two Feed calls waits here without shifting the flags.
            matchLow_ = byte;
        }
    }
    // Only this call's bytes are counted, since `out` may already hold earlier content.
    produced_ += out.size() - before;
}

} // namespace lzss

std::optional<std::string> StreamContent(const ByteSource &source, const RecordInfo &r,
                                         const ContentSink &sink, std::uint64_t *produced) {
    if (produced)
        *produced = 0;
    if (!IsWritingKind(r.kind))
        return "\"" + EscapeName(r.name) + "\" is a " + KindName(r.kind) +
               " record and carries no file";
    std::uint64_t at = r.payloadOffset, left = r.payloadSize;
    bool compressed = IsCompressedKind(r.kind);
    if (compressed) {
        // Subtracting only after the size check keeps the comparison from wrapping.
        if (r.payloadSize < lzss::kHeadSize || r.compressedLength > r.payloadSize - lzss::kHeadSize)
            return "the compressed payload of \"" + EscapeName(r.name) + "\" is broken";
        at += lzss::kHeadSize;
        left = r.compressedLength;
    }
    // Sized to the payload when it is smaller than a chunk; an empty payload reads nothing.
    std::string chunk(std::size_t(std::min<std::uint64_t>(left, kContentChunk)), '\0');
    std::string decoded;
    lzss::StreamDecoder decoder;
    std::uint64_t total = 0;
    while (left > 0) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
        if (!source(at, chunk.data(), n))
            return "cannot read the payload of \"" + EscapeName(r.name) + "\"";
        at += n;
        left -= n;
        std::string_view piece(chunk.data(), n);
        if (compressed) {
            // A chunk of tokens decodes to at most 18 * 8 / 17 times its size; it is handed
            // over in pieces of the chunk's size.
            for (std::size_t from = 0; from < n; from += kContentChunk / 8) {
                decoded.clear();
                decoder.Feed(piece.substr(from, kContentChunk / 8), decoded);
                total += decoded.size();
                // Token bytes that produce nothing, such as a lone flag byte, are not handed to
                // the sink.
                if (!decoded.empty())
                    if (auto stop = sink(decoded))
                        return stop;
            }
        } else {
            total += n;
            if (auto stop = sink(piece))
                return stop;
        }
    }
    // On any failure `produced` stays at the 0 set on entry.
    if (produced)
        *produced = total;
    return std::nullopt;
}

} // namespace rivar::writer
