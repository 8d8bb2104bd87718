// The LZSS decoder against the tools' reference decoder: streams from the publisher's two
// encoders over data of different kinds, random token streams weighted towards the cases
// the decoder treats apart, and streams shifted so that the chunk ends fall at every place
// inside a group. Each decode is checked for its output and for the size of every read and
// write it makes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support.h"
#include "writer/lzss.h"

using namespace archive_test;
namespace lzss = rivar::writer::lzss;

namespace {

struct Calls {
    std::vector<std::uint32_t> reads;  // sizes asked of ReadFile
    std::vector<std::uint32_t> writes; // sizes given to WriteFile
    bool operator==(const Calls &) const = default;
};

struct Decoded {
    int result = -1;
    std::string output;
    Calls calls;
};

// The calls a decode of `stream` makes: the head, then every byte of the stream in chunks
// of at most 0x8000 (the decoder reads until it needs a byte and none is left); a write
// whenever a token starts with 0x7000 bytes or more waiting, and one with the rest at the
// end. Tokens are walked as the format says, so a stream ending inside a group or inside a
// match ends the output there.
Calls ExpectedCalls(const std::string &stream) {
    Calls calls;
    calls.reads.push_back(8);
    for (std::size_t left = stream.size(); left > 0;) {
        std::size_t chunk = left < 0x8000 ? left : 0x8000;
        calls.reads.push_back(static_cast<std::uint32_t>(chunk));
        left -= chunk;
    }
    std::size_t next = 0, fill = 0;
    unsigned flags = 0;
    for (;;) {
        if (fill >= 0x7000) {
            calls.writes.push_back(static_cast<std::uint32_t>(fill));
            fill = 0;
        }
        flags >>= 1;
        if (!(flags & 0x100)) {
            if (next >= stream.size())
                break;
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
            fill += (static_cast<unsigned char>(stream[next + 1]) & 0x0F) + 3;
            next += 2;
        }
    }
    calls.writes.push_back(static_cast<std::uint32_t>(fill));
    return calls;
}

std::uint32_t CountOf(const posix::CallRecord &call) {
    return static_cast<std::uint32_t>(call.count);
}

class LzssDifferentialTest : public ArchiveTest {
  protected:
    Decoded Decode(const std::string &stream) {
        WriteHostFile(scratch.Host("payload.bin"), CompressedPayload(stream) + "next record");
        HANDLE archive = CreateFileA((scratch.windows + "payload.bin").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE destination = CreateFileA((scratch.windows + "out.bin").c_str(), GENERIC_WRITE, 0,
                                         nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(archive, INVALID_HANDLE_VALUE);
        EXPECT_NE(destination, INVALID_HANDLE_VALUE);
        posix::ClearCalls();
        Decoded d;
        d.result = LzssDecodeToFile(destination, archive);
        for (const auto &call : posix::Calls()) {
            if (call.function == posix::Call::ReadFile)
                d.calls.reads.push_back(CountOf(call));
            if (call.function == posix::Call::WriteFile)
                d.calls.writes.push_back(CountOf(call));
        }
        CloseHandle(archive);
        CloseHandle(destination);
        d.output = ReadHostFile(scratch.Host("out.bin"));
        return d;
    }

    // Decodes `stream` and compares with the reference decoder and the expected calls.
    void ExpectAsReference(const std::string &stream) {
        Decoded d = Decode(stream);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(posix::Dialogs().empty());
        std::string expected = lzss::Decode(stream);
        ASSERT_EQ(d.output.size(), expected.size());
        EXPECT_TRUE(d.output == expected)
            << "first difference at "
            << std::mismatch(d.output.begin(), d.output.end(), expected.begin()).first -
                   d.output.begin();
        EXPECT_TRUE(d.calls == ExpectedCalls(stream));
    }
};

// `size` bytes or a few more of data of the kinds an update carries.
std::string MakeData(int kind, std::size_t size, std::mt19937 &random) {
    std::string data;
    switch (kind) {
    case 0: { // text: words from a small vocabulary, matches at every distance
        const char *words[] = {"the ",  "castle ",  "gate ", "opens ", "\r\n",  "勇者は",
                               "扉を ", "開けた。", "HP ",   "100 ",   "item_", "sword "};
        while (data.size() < size)
            data += words[random() % 12];
        break;
    }
    case 1: // runs with periods of 1 to 7 bytes between stray bytes
        while (data.size() < size) {
            std::string period;
            for (unsigned k = 1 + random() % 7; k > 0; --k)
                period.push_back(static_cast<char>(random()));
            for (unsigned k = 3 + random() % 60; k > 0; --k)
                data += period;
            data.push_back(static_cast<char>(random()));
        }
        break;
    case 2: // pixels: rows of three-byte colours with gradients and flat stretches
        for (unsigned x = 0; data.size() < size; ++x) {
            unsigned flat = (x / 97) % 3 == 0;
            data.push_back(static_cast<char>(flat ? 40 : x));
            data.push_back(static_cast<char>(flat ? 80 : x / 3 + random() % 3));
            data.push_back(static_cast<char>(flat ? 120 : 200 - x / 7));
        }
        break;
    case 3: // bytes that do not compress
        for (std::size_t i = 0; i < size; ++i)
            data.push_back(static_cast<char>(random()));
        break;
    default: // all of the above by turns, in pieces of a few kilobytes
        while (data.size() < size)
            data += MakeData(static_cast<int>(random() % 4), 1000 + random() % 6000, random);
        break;
    }
    return data;
}

// A few hundred kilobytes: several chunks of the stream and several blocks of output.
std::string MakeData(int kind, std::mt19937 &random) {
    return MakeData(kind, 150000 + random() % 100000, random);
}

TEST_F(LzssDifferentialTest, EncodedDataDecodesToItself) {
    std::mt19937 random(20031224);
    for (int kind = 0; kind < 5; ++kind) {
        std::string data = MakeData(kind, random);
        for (lzss::Encoder encoder : {lzss::Encoder::Greedy, lzss::Encoder::Optimal}) {
            SCOPED_TRACE(testing::Message()
                         << "data kind " << kind << ", encoder "
                         << (encoder == lzss::Encoder::Greedy ? "greedy" : "optimal"));
            std::string stream = lzss::Encode(data, encoder);
            ExpectAsReference(stream);
            EXPECT_TRUE(Decode(stream).output == data);
        }
    }
}

// A stream of groups of one kind: eight literals (9 bytes) or eight matches (17 bytes)
// from anywhere, `length` bytes long.
std::string UniformStream(bool literals, std::size_t length, std::mt19937 &random) {
    TokenStream tokens;
    while (tokens.bytes.size() < length) {
        if (literals)
            tokens.Literal(static_cast<unsigned char>(random()));
        else
            tokens.Match(random() % 4096, 3 + random() % 16);
    }
    return tokens.bytes.substr(0, length);
}

TEST_F(LzssDifferentialTest, ChunkEndsFallAtEveryPlaceInAGroup) {
    // One or two whole groups in front of a stream move its bytes on by 9 to 26: over the
    // 18 shifts every chunk end meets every byte of a group of up to 17 bytes, matches are
    // split between their two bytes, and flag bytes end chunks. The streams: an encoded
    // mix, groups of eight matches, groups of eight literals.
    std::mt19937 random(19990401);
    const std::string streams[] = {
        lzss::Encode(MakeData(4, random), lzss::Encoder::Greedy),
        UniformStream(false, 2 * 0x8000 + 1000, random),
        UniformStream(true, 2 * 0x8000 + 1000, random),
    };
    ASSERT_GT(streams[0].size(), 3u * 0x8000);
    for (const std::string &stream : streams) {
        for (unsigned shift = 9; shift <= 26; ++shift) {
            SCOPED_TRACE(testing::Message()
                         << "stream " << &stream - streams << ", shifted by " << shift);
            TokenStream front;
            unsigned groupMatches[2] = {shift <= 17 ? shift - 9 : 0, shift <= 17 ? 8 : shift - 18};
            for (unsigned g = 0; g < (shift <= 17 ? 1u : 2u); ++g)
                for (unsigned t = 0; t < 8; ++t) {
                    if (t < groupMatches[g])
                        front.Match(random() % 4096, 3 + random() % 16);
                    else
                        front.Literal(static_cast<unsigned char>(random()));
                }
            ASSERT_EQ(front.bytes.size(), shift);
            ExpectAsReference(front.bytes + stream);
        }
    }
}

TEST_F(LzssDifferentialTest, StreamsCutShortAroundAChunkEnd) {
    // Streams that end just before, at and just after the first chunk's end, and a little
    // behind the second's: inside a group, inside a match, or with a flag byte alone.
    std::mt19937 random(20040229);
    const std::string streams[] = {
        lzss::Encode(MakeData(4, random), lzss::Encoder::Optimal),
        UniformStream(false, 0x10020, random),
    };
    for (const std::string &stream : streams) {
        for (std::size_t length = 0x7FF0; length <= 0x8012; ++length) {
            SCOPED_TRACE(testing::Message()
                         << "stream " << &stream - streams << ", length " << length);
            ExpectAsReference(stream.substr(0, length));
        }
        ExpectAsReference(stream.substr(0, 0x10011));
    }
}

TEST_F(LzssDifferentialTest, RandomTokenStreams) {
    // Tokens weighted towards the decoder's special cases: runs from 1 to 7 bytes back,
    // copies that overlap their own output, positions at the window's end (whose bytes wrap
    // to its start), the write position itself, and copies from anywhere, which after a
    // flush reach into the previous block or across its end.
    std::mt19937 random(20050505);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        TokenStream tokens;
        const unsigned literalShare = 1 + round % 4 * 3; // of 12
        while (tokens.outputLength < 120000 + random() % 80000) {
            unsigned pick = random() % 12;
            unsigned length = 3 + random() % 16;
            if (pick < literalShare) {
                for (unsigned k = 1 + random() % 9; k > 0; --k)
                    tokens.Literal(static_cast<unsigned char>(random()));
            } else {
                switch (random() % 6) {
                case 0:
                    tokens.Match((tokens.position + 4096 - 1 - random() % 7) % 4096, length);
                    break;
                case 1:
                    tokens.Match((tokens.position + 4096 - 8 - random() % 24) % 4096, length);
                    break;
                case 2:
                    tokens.Match(4096 - 1 - random() % 30, length);
                    break;
                case 3:
                    tokens.Match(tokens.position, length);
                    break;
                default:
                    tokens.Match(random() % 4096, length);
                    break;
                }
            }
        }
        ExpectAsReference(tokens.bytes);
    }
}

} // namespace
