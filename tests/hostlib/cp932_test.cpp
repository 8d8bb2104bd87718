// Code page 932: the lead and trail byte ranges, and the conversions to and from UTF-8 and
// UTF-16, exact and replacing.
#include "hostlib/cp932.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Cp932, LeadAndTrailByteRanges) {
    const struct {
        std::uint8_t byte;
        bool lead, trail;
    } cases[] = {
        {0x00, false, false}, {0x3F, false, false}, {0x40, false, true},  {0x5C, false, true},
        {0x7C, false, true},  {0x7E, false, true},  {0x7F, false, false}, {0x80, false, true},
        {0x81, true, true},   {0x9F, true, true},   {0xA0, false, true},  {0xA6, false, true},
        {0xDF, false, true},  {0xE0, true, true},   {0xFC, true, true},   {0xFD, false, false},
        {0xFF, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cp932::IsLeadByte(c.byte), c.lead) << std::hex << int(c.byte);
        EXPECT_EQ(cp932::IsTrailByte(c.byte), c.trail) << std::hex << int(c.byte);
    }
}

TEST(Cp932, ExactConversions) {
    const std::string mina = "\x83\x7E\x83\x69\x83\x67\x83\x8A"; // ミナトリ
    EXPECT_EQ(cp932::ToUtf8(mina), "ミナトリ");
    EXPECT_EQ(cp932::FromUtf8("ミナトリ"), mina);
    EXPECT_EQ(cp932::ToUtf8(""), "");
    EXPECT_EQ(cp932::FromUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(cp932::ToUtf16("\x83\x5C"), u"ソ"); // a second byte of 0x5C
    EXPECT_EQ(cp932::FromUtf16(u"ソ\\"), "\x83\x5C\\");

    // Invalid input, and characters with no form on the other side.
    EXPECT_EQ(cp932::ToUtf8("ab\x83"), std::nullopt);   // a lead byte alone at the end
    EXPECT_EQ(cp932::ToUtf8("\x81\x20"), std::nullopt); // no second byte of a character
    EXPECT_EQ(cp932::ToUtf16("\x83"), std::nullopt);
    EXPECT_EQ(cp932::FromUtf8("\xE3\x83"), std::nullopt); // a UTF-8 sequence cut short
    EXPECT_EQ(cp932::FromUtf8("😀"), std::nullopt);
    EXPECT_EQ(cp932::FromUtf16(u"😀"), std::nullopt);
}

TEST(Cp932, ReplacingConversionsKeepEveryOtherCharacter) {
    // A byte that is no character becomes U+FFFD; a lead byte before one that cannot follow
    // it is a byte of its own.
    EXPECT_EQ(cp932::ToUtf8Replacing("a\x83\x69\x80z\x81"), "aナ\xEF\xBF\xBDz\xEF\xBF\xBD");
    EXPECT_EQ(cp932::ToUtf8Replacing("\x81\x20x"), "\xEF\xBF\xBD x");
    // A character with no code page 932 form becomes '?'.
    EXPECT_EQ(cp932::FromUtf8Replacing("ナ😀b\xE3"), "\x83\x69?b?");
    EXPECT_EQ(cp932::FromUtf8Replacing("plain"), "plain");
}

TEST(Cp932, ConversionsRunInSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                std::string text = "ミナトリ " + std::to_string(t * 10000 + i);
                auto bytes = cp932::FromUtf8(text);
                if (!bytes || cp932::ToUtf8(*bytes) != text)
                    ++failures[t];
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
