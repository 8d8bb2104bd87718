// The LZSS decoder: the worked token streams, the read and write pattern at the chunk and
// block boundaries, agreement with the tools' reference decoder on random streams, and its
// retry dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "lzss_harness.h"
#include "writer/lzss.h"

using namespace archive_test;
namespace lzss = rivar::writer::lzss;
using ::testing::ElementsAre;

namespace {

using LzssTest = LzssDecodeTest;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

TEST_F(LzssTest, WorkedStreams) {
    struct Case {
        const char *what;
        std::string stream;
        std::string expected;
    };
    std::string eight = "\x01\x02\x03\x04\x05\x06\x07\x08";
    const Case cases[] = {
        {"eight literals", "\xFF" + eight, eight},
        {"literal, then a match overlapping its own output", Bytes({0x01, 0x41, 0xEE, 0xF2}),
         std::string(6, 'A')},
        {"match of 18 from the runs of the pre-fill", Bytes({0x00, 0x0D, 0x0F}),
         std::string(13, '\x01') + std::string(5, '\x02')},
        {"match from the spaces", Bytes({0x00, 0x80, 0xFF}), std::string(18, ' ')},
        {"match from the write position itself", Bytes({0x00, 0xEE, 0xFF}), std::string(18, '\0')},
        {"ascending and descending runs", Bytes({0x00, 0x00, 0xDF, 0x00, 0xEF}),
         Bytes({0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,
                12,   13,   14,   15,   16,   17,   0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA,
                0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1, 0xF0, 0xEF, 0xEE})},
        {"a match that wraps from the end of the window to its start", Bytes({0x00, 0xFF, 0xFF}),
         std::string(14, '\0') + std::string(4, '\x01')},
        {"a match whose first byte ends the stream is dropped", Bytes({0x01, 0x41, 0x00}), "A"},
        {"a group that announces more tokens than come", Bytes({0xFF, 0x41, 0x42}), "AB"},
        {"a flag byte alone", Bytes({0x00}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = DecodeStream(c.stream);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.output, c.expected);
        EXPECT_EQ(lzss::Decode(c.stream), c.expected);
        EXPECT_TRUE(posix::Dialogs().empty());
    }
}

TEST_F(LzssTest, EmptyStreamReadsTheHeadAndWritesZeroBytesOnce) {
    Decoded d = Decode(CompressedPayload(""), "lead", "next record");
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.output, "");
    EXPECT_THAT(d.calls.reads, ElementsAre(8u));
    EXPECT_THAT(d.calls.writes, ElementsAre(0u));
    EXPECT_EQ(d.archivePosition, 4 + 8);
}

TEST_F(LzssTest, OutputIsWrittenInBlocksFromTheFlushThreshold) {
    // Literals only: blocks of exactly 0x7000, then the rest.
    std::string data(0x7000 * 2 + 5, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    Decoded d = DecodeStream(LiteralStream(data));
    EXPECT_EQ(d.output, data);
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7000u, 0x7000u, 5u));

    // Exactly 0x7000 bytes: one block, then a final write of nothing.
    d = DecodeStream(LiteralStream(data.substr(0, 0x7000)));
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7000u, 0u));

    // A match of 18 that starts at a fill of 0x6FFF makes the largest block, 0x7011.
    TokenStream tokens;
    for (int i = 0; i < 0x6FFF; ++i)
        tokens.Literal(static_cast<unsigned char>(i));
    tokens.Match(13, 18);
    tokens.Literal('x');
    d = DecodeStream(tokens.bytes);
    EXPECT_EQ(d.result, 1);
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7011u, 1u));
    EXPECT_EQ(d.output, lzss::Decode(tokens.bytes));
    EXPECT_EQ(d.output.size(), 0x7012u);
}

TEST_F(LzssTest, MatchesReachBackAcrossAFlush) {
    // 0x7000 literals fill the first block exactly; the tokens after the flush copy from
    // bytes of that block, from both blocks at once, and from the write position itself.
    TokenStream tokens;
    for (int i = 0; i < 0x7000; ++i)
        tokens.Literal(static_cast<unsigned char>(i * 31 + (i >> 8)));
    tokens.Literal('Z');
    tokens.Match((tokens.position + 4096 - 3) % 4096, 18); // two old bytes, then new ones
    tokens.Match((tokens.position + 1000) % 4096, 18);     // old bytes only
    tokens.Match(tokens.position, 18);                     // a whole ring back
    tokens.Match((tokens.position + 4096 - 9) % 4096, 18); // new bytes, overlapping
    Decoded d = DecodeStream(tokens.bytes);
    EXPECT_EQ(d.result, 1);
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7000u, 1u + 4 * 18));
    EXPECT_EQ(d.output, lzss::Decode(tokens.bytes));
}

TEST_F(LzssTest, StreamIsReadInChunksAndAMatchMaySpanTwoChunks) {
    // Literals until the next match's first byte lies at the last byte of the first chunk.
    TokenStream tokens;
    for (unsigned i = 0; tokens.NextTokenIndex() < 0x7FFF; ++i)
        tokens.Literal(static_cast<unsigned char>(i * 13));
    ASSERT_EQ(tokens.NextTokenIndex(), 0x7FFFu);
    tokens.Match((tokens.position + 4093) % 4096, 18); // repeats the three bytes before it
    ASSERT_EQ(tokens.bytes.size(), 0x8001u);
    Decoded d = Decode(CompressedPayload(tokens.bytes), "", "next record");
    EXPECT_EQ(d.result, 1);
    EXPECT_THAT(d.calls.reads, ElementsAre(8u, 0x8000u, 1u));
    EXPECT_EQ(d.output, lzss::Decode(tokens.bytes));
    EXPECT_EQ(d.output.size(), tokens.outputLength);
    EXPECT_EQ(d.archivePosition, 8 + 0x8001);
}

TEST_F(LzssTest, RandomStreamsDecodeAsTheByteAtATimeDecoder) {
    std::mt19937 random(20030710);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::string stream;
        if (round % 3 == 0) {
            // Any byte sequence is a stream.
            stream.resize(1 + random() % 150000);
            for (char &c : stream)
                c = static_cast<char>(random());
        } else {
            // Mostly matches close behind the write position (runs that repeat their own
            // output), some from anywhere, some wrapping at the window's end.
            TokenStream tokens;
            while (tokens.bytes.size() < 40000 + random() % 100000) {
                unsigned pick = random() % 10;
                unsigned length = 3 + random() % 16;
                if (pick < 3)
                    tokens.Literal(static_cast<unsigned char>(random()));
                else if (pick < 6)
                    tokens.Match((tokens.position - 1 - random() % 20) % 4096, length);
                else if (pick < 8)
                    tokens.Match(random() % 4096, length);
                else
                    tokens.Match(4096 - 1 - random() % 18, length);
            }
            stream = tokens.bytes;
        }
        Decoded d = DecodeStream(stream);
        EXPECT_EQ(d.result, 1);
        std::string expected = lzss::Decode(stream);
        ASSERT_EQ(d.output.size(), expected.size());
        EXPECT_TRUE(d.output == expected);
    }
}

TEST_F(LzssTest, EachDecodeStartsFromTheFreshWindow) {
    // The first stream overwrites the window around the write position; the second still
    // finds the pre-filled zeros there.
    DecodeStream(LiteralStream(std::string(64, 'z')));
    Decoded d = DecodeStream(Bytes({0x00, 0xEE, 0xFF}));
    EXPECT_EQ(d.output, std::string(18, '\0'));
}

TEST_F(LzssTest, FailedReadsAndWritesAskAgain) {
    std::string data(0x9000, 'q');
    std::string stream = LiteralStream(data);
    const std::string readText = "file が読み込めません";
    const std::string writeText = scratch.windows + "out.bin が書き込みできません。";

    // Retry: the same call again, and the result is as if nothing had failed.
    posix::SetDialogAnswers({IDRETRY, IDRETRY});
    posix::FailCall("ReadFile", 2, false);
    posix::FailCall("WriteFile", 1, false);
    Decoded d = DecodeStream(stream);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.output, data);
    EXPECT_THAT(DialogTexts(), ElementsAre(readText, writeText));
    for (const auto &dialog : posix::Dialogs())
        EXPECT_EQ(dialog.style, 0x35u);
}

TEST_F(LzssTest, CancelOnAReadEndsAtOnceWithoutWritingTheRest) {
    // The head's read given up: nothing is written at all.
    posix::FailCall("ReadFile", 1, true);
    Decoded d = DecodeStream(LiteralStream("abc"));
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.calls.writes.empty());
    EXPECT_THAT(DialogTexts(), ElementsAre("file が読み込めません"));

    // The second chunk given up after the first chunk's output was flushed: the bytes still
    // in the output buffer are dropped.
    Restart();
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    posix::FailCall("ReadFile", 3, true);
    std::string data(0x8000, 'r');
    d = DecodeStream(LiteralStream(data));
    EXPECT_EQ(d.result, 0);
    EXPECT_THAT(d.calls.reads, ElementsAre(8u, 0x8000u, 0x1000u, 0x1000u));
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7000u));
    EXPECT_EQ(posix::Dialogs().size(), 2u);
}

TEST_F(LzssTest, CancelOnAWriteEndsTheDecode) {
    posix::FailCall("WriteFile", 2, true);
    std::string data(0x7000 * 2 + 1, 'w');
    Decoded d = DecodeStream(LiteralStream(data));
    EXPECT_EQ(d.result, 0);
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7000u, 0x7000u));
    EXPECT_THAT(DialogTexts(), ElementsAre(scratch.windows + "out.bin が書き込みできません。"));
}

TEST_F(LzssTest, RetryAfterAWriteThatFailedPartWayWritesOnlyTheRest) {
    // A full disk takes the first 0x1234 bytes of the second block; after Retry the rest of
    // that block follows, and the output holds every byte once.
    std::string data;
    for (int i = 0; i < 0x7000 * 2 + 77; ++i)
        data.push_back(static_cast<char>('a' + i % 23));
    posix::SetDialogAnswers({IDRETRY});
    posix::FailWriteAfter(2, 0x1234, false);
    Decoded d = DecodeStream(LiteralStream(data));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.output, data);
    EXPECT_THAT(d.calls.writes, ElementsAre(0x7000u, 0x7000u, 0x7000u - 0x1234u, 77u));
    EXPECT_THAT(DialogTexts(), ElementsAre(scratch.windows + "out.bin が書き込みできません。"));
}

TEST_F(LzssTest, AStreamCutShortEndsWithTheReadDialogInsteadOfDecodingMissingBytes) {
    // The head announces more bytes than the file holds: the short read counts as a failed
    // one, so Retry meets the same end of file again and Cancel ends the decode.
    std::string stream = LiteralStream(std::string(100, 's'));
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    Decoded d = Decode(CompressedPayload(stream, static_cast<std::int64_t>(stream.size()) + 50));
    EXPECT_EQ(d.result, 0);
    EXPECT_THAT(d.calls.reads, ElementsAre(8u, stream.size() + 50, stream.size() + 50));
    EXPECT_THAT(DialogTexts(), ElementsAre("file が読み込めません", "file が読み込めません"));
    EXPECT_TRUE(d.calls.writes.empty());
}

} // namespace
