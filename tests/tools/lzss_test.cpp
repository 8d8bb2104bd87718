// LZSS: the reference decoder against known streams, every encoder through it, and the
// optimal encoder against an exhaustive search.
#include "writer/content_stream.h"
#include "writer/encoder_pool.h"
#include "writer/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace lzss = rivar::writer::lzss;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

std::string Random(std::size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(rng() % unsigned(alphabet));
    return s;
}

std::string Text(std::size_t n, unsigned seed) {
    static const char *words[] = {"the ",  "quick ", "brown ", "fox ", "jumps ",   "over ",
                                  "lazy ", "dog ",   "and ",   "\r\n", "archive ", "record "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % 12];
    s.resize(n);
    return s;
}

// Varied inputs for the round trips.
std::vector<std::pair<std::string, std::string>> Corpus() {
    std::vector<std::pair<std::string, std::string>> c;
    c.push_back({"empty", ""});
    c.push_back({"one byte", "A"});
    c.push_back({"two bytes", "AB"});
    c.push_back({"zeros 1", std::string(1, '\0')});
    c.push_back({"run of 100 x", std::string(100, 'x')});
    c.push_back({"run of 5000 zeros", std::string(5000, '\0')});
    c.push_back({"spaces 300", std::string(300, ' ')});
    c.push_back({"random 4095", Random(4095, 1)});
    c.push_back({"random 4096", Random(4096, 2)});
    c.push_back({"random 4097", Random(4097, 3)});
    c.push_back({"random 20000", Random(20000, 4)});
    c.push_back({"small alphabet 30000", Random(30000, 5, 3)});
    c.push_back({"text 50000", Text(50000, 6)});
    std::string ascending;
    for (int k = 0; k < 3000; ++k)
        ascending += char(k & 0xFF);
    c.push_back({"ascending bytes (pre-fill)", ascending});
    std::string runs13;
    for (int v = 0; v < 256; ++v)
        runs13 += std::string(13, char(v));
    c.push_back({"runs of 13 (pre-fill)", runs13});
    // A block repeated at distance exactly 4096 and just beyond, across several wraps.
    std::string block = Random(4096, 7);
    c.push_back({"repeat at 4096", block + block + block.substr(0, 100)});
    std::string far = Random(4097, 8);
    c.push_back({"repeat at 4097", far + far.substr(0, 200)});
    std::string mixed;
    for (int k = 0; k < 40; ++k)
        mixed += Random(300, 100 + k, 4) + std::string(k, char(k)) + Text(200, k);
    c.push_back({"mixed", mixed});
    return c;
}

} // namespace

TEST(LzssDecode, KnownStreams) {
    EXPECT_EQ(lzss::Decode(""), "");
    EXPECT_EQ(lzss::Decode(Bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8})), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(lzss::Decode(Bytes({0x01, 0x41, 0xEE, 0xF2})), std::string(6, 'A'));
    EXPECT_EQ(lzss::Decode(Bytes({0x00, 0x0D, 0x0F})),
              std::string(13, '\x01') + std::string(5, '\x02'));
    EXPECT_EQ(lzss::Decode(Bytes({0x00, 0x80, 0xFF})), std::string(18, ' '));
    EXPECT_EQ(lzss::Decode(Bytes({0x00, 0xEE, 0xFF})), std::string(18, '\0'));
    // A stream ending inside a match or after a flag byte ends the output there.
    EXPECT_EQ(lzss::Decode(Bytes({0x01, 0x41, 0xEE})), "A");
    EXPECT_EQ(lzss::Decode(Bytes({0xFF, 0x41})), "A");
}

TEST(LzssDecode, WindowPreFill) {
    const auto &w = lzss::InitialWindow();
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[13 * 200 + 12], 200);
    EXPECT_EQ(w[3328 + 77], 77);
    EXPECT_EQ(w[3584 + 77], 255 - 77);
    EXPECT_EQ(w[3840], 0);
    EXPECT_EQ(w[3967], 0);
    EXPECT_EQ(w[3968], ' ');
    EXPECT_EQ(w[4077], ' ');
    EXPECT_EQ(w[4078], 0);
    EXPECT_EQ(w[4095], 0);
}

TEST(LzssEncode, RoundTripEveryEncoder) {
    for (auto encoder : {lzss::Encoder::Greedy, lzss::Encoder::Optimal}) {
        for (const auto &[label, data] : Corpus()) {
            SCOPED_TRACE(label + (encoder == lzss::Encoder::Greedy ? " greedy" : " optimal"));
            std::string stream = lzss::Encode(data, encoder);
            EXPECT_EQ(lzss::Decode(stream), data);
            std::string payload = lzss::MakeCompressedPayload(data, encoder), out;
            std::uint32_t stored = 0;
            ASSERT_TRUE(lzss::DecodePayload(payload, out, &stored));
            EXPECT_EQ(out, data);
            EXPECT_EQ(stored, data.size());
            EXPECT_EQ(payload.size(), 8 + stream.size());
        }
    }
}

TEST(LzssEncode, OptimalNeverLargerThanGreedy) {
    for (const auto &[label, data] : Corpus()) {
        SCOPED_TRACE(label);
        EXPECT_LE(lzss::StreamBits(lzss::EncodeOptimal(data)),
                  lzss::StreamBits(lzss::EncodeGreedy(data)));
    }
}

namespace {

// Brute force over the ring as the decoder sees it: the window at data position i is the
// pre-fill overwritten by data[0..i) from position 4078 on. A copy from position p emits
// window[(p + r) mod 4096] for r = 0, 1, ..., each byte stored before the next is read.
struct RingModel {
    explicit RingModel(const std::string &data) : data(data), window(lzss::InitialWindow()) {}

    // Advances the model to data position i (only forwards).
    void MoveTo(std::size_t i) {
        for (; at < i; ++at)
            window[(4078 + at) & 4095] = std::uint8_t(data[at]);
    }
    // How many bytes a copy from p reproduces at the current position (at most 18).
    unsigned CopyLength(unsigned p) const {
        unsigned w = (4078 + at) & 4095, r = 0;
        for (; r < 18 && at + r < data.size(); ++r) {
            unsigned pos = (p + r) & 4095, ahead = (pos - w) & 4095;
            std::uint8_t byte = ahead < r ? std::uint8_t(data[at + ahead]) : window[pos];
            if (byte != std::uint8_t(data[at + r]))
                break;
        }
        return r;
    }
    unsigned Longest() const {
        unsigned best = 0;
        for (unsigned p = 0; p < 4096; ++p)
            best = std::max(best, CopyLength(p));
        return best;
    }

    const std::string &data;
    std::array<std::uint8_t, 4096> window;
    std::size_t at = 0;
};

// The least number of bits over every tokenisation: at each position a literal or a
// match of any length that some window position reproduces.
std::uint64_t MinimumBits(const std::string &data) {
    RingModel model(data);
    std::vector<unsigned> longest(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        model.MoveTo(i);
        longest[i] = model.Longest();
    }
    std::vector<std::uint64_t> best(data.size() + 1, 0);
    for (std::size_t i = data.size(); i-- > 0;) {
        best[i] = best[i + 1] + 9;
        for (unsigned len = 3; len <= longest[i]; ++len)
            best[i] = std::min(best[i], best[i + len] + 17);
    }
    return best[0];
}

} // namespace

TEST(LzssOptimal, EqualsExhaustiveMinimum) {
    std::vector<std::string> inputs = {"",
                                       "A",
                                       "AAAA",
                                       std::string(40, 'A'),
                                       std::string(19, '\0'),
                                       std::string(37, ' '),
                                       "abcabcabcabcXabcabc",
                                       "abababababababababababababab",
                                       Bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2}),
                                       Bytes({10, 11, 12, 13, 14, 13, 12, 11, 10, 0, 0, 0}),
                                       Bytes({0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0, 1, 2, 3})};
    // Short inputs where a greedy choice is known to be beaten.
    inputs.push_back("abcdefghij"
                     "bcdefghijk"
                     "abcdefghijk");
    for (unsigned seed = 0; seed < 40; ++seed)
        inputs.push_back(Random(20 + seed % 30, 1000 + seed, 2 + seed % 4));
    for (unsigned seed = 0; seed < 10; ++seed)
        inputs.push_back(Text(60, 2000 + seed));
    for (const std::string &data : inputs) {
        SCOPED_TRACE(::testing::PrintToString(data));
        std::string stream = lzss::EncodeOptimal(data);
        ASSERT_EQ(lzss::Decode(stream), data);
        EXPECT_EQ(lzss::StreamBits(stream), MinimumBits(data));
    }
}

TEST(LzssOptimal, LongestMatchesAgreeWithTheRing) {
    // Data long enough to wrap the ring twice, with runs, repeats at and beyond 4096 and
    // bytes that the pre-fill holds.
    std::string data = Random(3000, 11, 4) + std::string(500, '\0') + std::string(300, ' ');
    data += data.substr(100, 700) + Random(2000, 12, 2);
    data += data.substr(data.size() - 4096, 300) + Random(1200, 13);
    auto matches = lzss::LongestMatches(data);
    ASSERT_EQ(matches.size(), data.size());
    RingModel model(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Every position near the ring's boundaries, a sample elsewhere.
        bool near = (i + 40) % 4096 < 80 || i < 40 || i + 40 > data.size();
        if (!near && i % 13 != 0)
            continue;
        model.MoveTo(i);
        unsigned longest = model.Longest();
        SCOPED_TRACE("position " + std::to_string(i));
        ASSERT_EQ(matches[i].length, longest >= 3 ? longest : 0);
        if (matches[i].length) {
            ASSERT_GE(model.CopyLength(matches[i].position), matches[i].length);
        }
    }
}

TEST(LzssOptimal, UsesThePreFill) {
    // 13 ones then 5 twos sit in the pre-filled window at position 13: one match.
    std::string data = std::string(13, '\x01') + std::string(5, '\x02');
    EXPECT_EQ(lzss::EncodeOptimal(data), Bytes({0x00, 0x0D, 0x0F}));
    EXPECT_EQ(lzss::StreamBits(lzss::EncodeOptimal(std::string(18, ' '))), 17u);
    EXPECT_EQ(lzss::StreamBits(lzss::EncodeGreedy(std::string(18, ' '))), 17u);
}

TEST(LzssOptimal, MinimumOverLongInputs) {
    // On inputs too long for the brute force, the encoder's cost equals the plain backward
    // minimum over the longest matches (which the ring test above vouches for).
    for (const auto &[label, data] : Corpus()) {
        SCOPED_TRACE(label);
        auto matches = lzss::LongestMatches(data);
        std::vector<std::uint64_t> best(data.size() + 1, 0);
        for (std::size_t i = data.size(); i-- > 0;) {
            best[i] = best[i + 1] + 9;
            for (unsigned len = 3; len <= matches[i].length; ++len)
                best[i] = std::min(best[i], best[i + len] + 17);
        }
        EXPECT_EQ(lzss::StreamBits(lzss::EncodeOptimal(data)), best[0]);
    }
}

TEST(LzssBlocks, EachBlockIsMinimalAndTheStreamDecodes) {
    // Small blocks put many block ends among runs, repeats and pre-fill bytes. Every block
    // inserts its 4096 history positions first, so the smallest sizes take short inputs.
    for (std::size_t blockSize : {std::size_t(1), std::size_t(5), std::size_t(100),
                                  std::size_t(4095), std::size_t(4096), std::size_t(10000)}) {
        for (const auto &[label, data] : Corpus()) {
            if (data.size() > blockSize * 40)
                continue;
            SCOPED_TRACE(label + ", blocks of " + std::to_string(blockSize));
            std::string stream = lzss::EncodeOptimal(data, blockSize);
            ASSERT_EQ(lzss::Decode(stream), data);
            auto matches = lzss::LongestMatches(data, blockSize);
            std::uint64_t bits = 0;
            for (std::size_t start = 0; start < data.size(); start += blockSize) {
                std::size_t end = std::min(data.size(), start + blockSize);
                std::vector<std::uint64_t> best(end - start + 1, 0);
                for (std::size_t i = end; i-- > start;) {
                    ASSERT_LE(i + matches[i].length, end); // never past the block
                    best[i - start] = best[i - start + 1] + 9;
                    for (unsigned len = 3; len <= matches[i].length; ++len)
                        best[i - start] = std::min(best[i - start], best[i - start + len] + 17);
                }
                bits += best[0];
            }
            EXPECT_EQ(lzss::StreamBits(stream), bits);
        }
    }
}

TEST(LzssBlocks, LongestMatchesSeeTheHistoryBeforeTheBlock) {
    // As the ring test above, with block ends every 1000 bytes: a match is the ring's
    // longest, cut at the end of its block.
    std::string data = Random(3000, 11, 4) + std::string(500, '\0') + std::string(300, ' ');
    data += data.substr(100, 700) + Random(2000, 12, 2);
    const std::size_t blockSize = 1000;
    auto matches = lzss::LongestMatches(data, blockSize);
    RingModel model(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        bool near = i % blockSize < 30 || i % blockSize > blockSize - 30;
        if (!near && i % 17 != 0)
            continue;
        model.MoveTo(i);
        std::size_t blockEnd = std::min(data.size(), (i / blockSize + 1) * blockSize);
        unsigned longest = std::min<unsigned>(model.Longest(), unsigned(blockEnd - i));
        SCOPED_TRACE("position " + std::to_string(i));
        ASSERT_EQ(matches[i].length, longest >= 3 ? longest : 0);
        if (matches[i].length) {
            ASSERT_GE(model.CopyLength(matches[i].position), matches[i].length);
        }
    }
}

TEST(LzssBlocks, TokenStreamGroupsAcrossBlocks) {
    // Blocks encoded one by one and joined give the stream of the whole, whatever the
    // points at which the joined bytes are taken.
    std::string data = Text(30000, 3) + Random(5000, 4) + std::string(7000, 'z');
    const std::size_t blockSize = 777;
    std::string whole = lzss::EncodeOptimal(data, blockSize);
    for (unsigned takeEvery : {1u, 3u, 1000u}) {
        lzss::TokenStream stream;
        std::string joined;
        std::vector<std::uint8_t> buffer;
        unsigned blocks = 0;
        for (std::size_t start = 0; start < data.size(); start += blockSize) {
            std::size_t n = std::min(blockSize, data.size() - start);
            buffer.assign(4096 + n + lzss::kBlockPadding, 0xAA);
            lzss::FillHistory(std::string_view(data).substr(0, start), buffer.data());
            std::copy(data.begin() + start, data.begin() + start + n, buffer.begin() + 4096);
            lzss::BlockTokens tokens;
            lzss::EncodeBlock(buffer.data(), n, start, tokens);
            stream.Append(tokens);
            if (++blocks % takeEvery == 0)
                joined += stream.Take(false);
        }
        joined += stream.Take(true);
        EXPECT_EQ(joined, whole) << takeEvery;
        EXPECT_EQ(stream.Length(), whole.size());
    }
}

TEST(LzssBlocks, PoolGivesTheSameBytesForEveryNumberOfJobs) {
    // Inputs of more than one block among small and empty ones, so that blocks of one
    // payload and whole payloads are encoded side by side.
    std::vector<std::string> inputs = {Text(lzss::kBlockSize + 50000, 21), "", "x",
                                       Random(70000, 22, 8), Text(5000, 23)};
    std::vector<std::string_view> views(inputs.begin(), inputs.end());
    std::vector<std::string> expected;
    for (const auto &in : inputs)
        expected.push_back(lzss::MakeCompressedPayload(in));
    for (unsigned jobs : {1u, 2u, 5u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        EXPECT_EQ(lzss::MakeCompressedPayloads(views, jobs), expected);
    }
    std::string decoded;
    ASSERT_TRUE(lzss::DecodePayload(expected[0], decoded));
    EXPECT_EQ(decoded, inputs[0]);
}

TEST(LzssStreamDecoder, EqualsTheWholeDecodeForEveryCut) {
    // Encoder output, streams cut short and random token streams, fed in pieces cut at
    // every place in the first bytes and at random places afterwards.
    std::vector<std::string> streams = {lzss::EncodeOptimal(Text(3000, 31)),
                                        lzss::EncodeOptimal(Random(500, 32, 3))};
    std::string cut = streams[0].substr(0, streams[0].size() - 1);
    streams.push_back(cut);
    streams.push_back(Bytes({0x01, 0x41, 0xEE}));
    for (unsigned seed = 0; seed < 20; ++seed)
        streams.push_back(Random(200 + seed * 37, 40 + seed));
    std::mt19937 rng(5);
    for (const std::string &stream : streams) {
        const std::string expected = lzss::Decode(stream);
        for (std::size_t first = 0; first <= std::min<std::size_t>(stream.size(), 40); ++first) {
            lzss::StreamDecoder decoder;
            std::string out;
            decoder.Feed(std::string_view(stream).substr(0, first), out);
            for (std::size_t at = first; at < stream.size();) {
                std::size_t n = 1 + rng() % 50;
                decoder.Feed(std::string_view(stream).substr(at, n), out);
                at += n;
            }
            ASSERT_EQ(out, expected) << "first piece " << first;
            EXPECT_EQ(decoder.Produced(), expected.size());
        }
    }
}
