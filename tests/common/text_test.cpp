// The shared text rules and dialogs: double-byte scanning, comparison, bounded copies and
// the message formatter.
#include <cstring>
#include <string>

#include "common/dialog.h"
#include "common/state.h"
#include "common/text.h"
#include "hostlib/cp932.h"
#include "support/world.h"

namespace {

// Code page 932 bytes used below.
const std::string A = "\x83\x41";  // ア
const std::string Di = "\x83\x61"; // ヂ
const std::string I = "\x83\x43";  // イ
const std::string So = "\x83\x5C"; // ソ: its second byte is the backslash

TEST(LeadBytes, CodePage932Ranges) {
    const struct {
        unsigned char byte;
        int lead;
    } cases[] = {{0x41, 0}, {0x5C, 0}, {0x80, 0}, {0x81, 1}, {0x9F, 1}, {0xA0, 0},
                 {0xA6, 0}, {0xDF, 0}, {0xE0, 1}, {0xFC, 1}, {0xFD, 0}, {0xFF, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(IsLeadByte(c.byte) != 0, c.lead != 0) << std::hex << int(c.byte);
}

TEST(FindLastBackslash, FollowsTheDoubleByteRule) {
    const struct {
        std::string text;
        int expected; // index of the backslash found, -1 for none
    } cases[] = {
        {"D:\\Game\\" + So, 7},    // the trail byte 0x5C is not a backslash
        {So, -1},                  //
        {"D:\\" + So + "\\x", 5},  // a real one after the character is found
        {"abc", -1},               //
        {"a\\b\\", 3},             //
        {"", -1},                  //
        {"a\\\x83", 1},            // a lead byte before the NUL ends the text
        {"\\" + A + "\\" + Di, 3}, //
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        char *found = FindLastBackslash(text.data());
        EXPECT_EQ(found ? int(found - text.data()) : -1, c.expected) << c.text;
    }
}

TEST(EqualTextNoCase, FoldsAsciiCapitalsOnEveryByte) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"D:\\Game\\", "d:\\GAME\\", true},
        {"", "", true},
        {A, Di, true},          // 0x41 and 0x61 fold even as second bytes
        {A, I, false},          //
        {"abc", "abcd", false}, //
        {"abcd", "abc", false}, //
        {"[", "{", false},      // 0x5B is not a capital
        {"@", "`", false},      // nor is 0x40
        {"Z", "z", true},       //
        {So, "\x83|", false},   // 0x5C and 0x7C differ by 0x20 but are not letters
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EqualTextNoCase(c.a.c_str(), c.b.c_str()) != 0, c.equal) << c.a << " " << c.b;
        EXPECT_EQ(EqualTextNoCase(c.b.c_str(), c.a.c_str()) != 0, c.equal) << c.b << " " << c.a;
    }
}

TEST(BoundedCopies, RefuseWhatDoesNotFit) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CopyText(buffer, 8, "1234567"), 1);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(CopyText(buffer, 8, "12345678"), 0);
    EXPECT_STREQ(buffer, "");

    CopyText(buffer, 8, "abc");
    EXPECT_EQ(AppendText(buffer, 8, "defgh"), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(AppendText(buffer, 8, "defg"), 1);
    EXPECT_STREQ(buffer, "abcdefg");

    char path[12];
    EXPECT_EQ(JoinPath(path, 12, "D:\\Game\\", "a.ex"), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(JoinPath(path, 12, "D:\\Game\\", "a.e"), 1);
    EXPECT_STREQ(path, "D:\\Game\\a.e");
    // Plain concatenation: nothing is inserted or removed.
    EXPECT_EQ(JoinPath(path, 12, "D:\\", "\\x"), 1);
    EXPECT_STREQ(path, "D:\\\\x");
    EXPECT_EQ(TextLength(""), 0);
    EXPECT_EQ(TextLength((A + So).c_str()), 4);
}

TEST(FormatText, SubstitutesArgumentsInOrder) {
    char out[MESSAGE_SIZE];
    // Code page 932 text: a second byte must never be taken for the "%" of a placeholder.
    std::string format = cp932::FromUtf8Replacing("%sを%sから%sに");
    std::string expected = cp932::FromUtf8Replacing("Pを1.00から1.04に");
    EXPECT_EQ(FormatText(out, sizeof out, format.c_str(), "P", "1.00", "1.04"),
              int(expected.size()));
    EXPECT_EQ(std::string(out), expected);
    FormatText(out, sizeof out, "[%s][%s]", "a");
    EXPECT_STREQ(out, "[a][]");
    FormatText(out, sizeof out, "100%% %d", "unused");
    EXPECT_STREQ(out, "100% %d");
    // An argument's own "%s" is not expanded again.
    FormatText(out, sizeof out, "%s/%s", "%s", "x");
    EXPECT_STREQ(out, "%s/x");
}

TEST(FormatText, CutsAtACharacterBoundaryAndNeverOverflows) {
    // The product name and program title may be 1023 bytes long.
    std::string longName;
    while (longName.size() < 1023)
        longName += A;
    longName.resize(1022);

    struct {
        std::string format;
        int capacity;
        int expectedLength;
    } cases[] = {
        {"%s", 256, 254},   // 127 characters; the 128th would need bytes 254 and 255
        {"x%s", 256, 255},  // 'x' and 127 characters fill all 255 bytes
        {"xy%s", 256, 254}, // one byte left, not room for a whole character
        {"%s", 1, 0},       //
        {"%s", 2, 0},       //
        {"%s", 3, 2},       //
    };
    for (const auto &c : cases) {
        char out[300];
        std::memset(out, '#', sizeof out);
        int length = FormatText(out, c.capacity, c.format.c_str(), longName.c_str());
        EXPECT_EQ(length, c.expectedLength) << c.format << " " << c.capacity;
        EXPECT_EQ(int(std::strlen(out)), length);
        EXPECT_EQ(out[c.capacity], '#') << "wrote past the capacity";
        // Whatever follows the prefix is made of whole characters.
        std::string text(out);
        std::string prefix = c.format.substr(0, c.format.find('%'));
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
        EXPECT_EQ((text.size() - prefix.size()) % 2, 0u);
        for (size_t i = prefix.size(); i < text.size(); i += 2)
            EXPECT_EQ(text.substr(i, 2), A);
    }

    // Once something does not fit, nothing after it is added either.
    char out[8];
    EXPECT_EQ(FormatText(out, sizeof out, "%s%s",
                         "abcdef"
                         "\x83\x41",
                         "z"),
              6);
    EXPECT_STREQ(out, "abcdef");
    // A lead byte left without its second byte is half a character and is dropped.
    EXPECT_EQ(FormatText(out, sizeof out, "[%s]", "a\x83"), 3);
    EXPECT_STREQ(out, "[a]");
}

class DialogTest : public WorldTest {};

TEST_F(DialogTest, CaptionsAndStyles) {
    CopyText(g_mainCaption, TITLE_SIZE, "Main");
    CopyText(g_shortName, SCRATCH_SIZE, "Short");
    posix::SetDialogAnswers({IDOK, IDRETRY, IDCANCEL});
    EXPECT_EQ(ShowMessage("one", STYLE_CONFIRM), IDOK);
    EXPECT_EQ(ShowShortCaptionMessage("two", STYLE_RETRY), IDRETRY);
    std::string longName(1023, 'n');
    EXPECT_EQ(ShowFormattedMessage(STYLE_NOTICE, "%sは%s", longName.c_str(), "x"), IDCANCEL);

    const auto &dialogs = posix::Dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].caption, "Main");
    EXPECT_EQ(dialogs[0].style, 0x31u);
    EXPECT_EQ(dialogs[0].text, "one");
    EXPECT_EQ(dialogs[1].caption, "Short");
    EXPECT_EQ(dialogs[1].style, 0x35u);
    EXPECT_EQ(dialogs[2].caption, "Main");
    EXPECT_EQ(dialogs[2].style, 0x30u);
    EXPECT_EQ(dialogs[2].rawText, std::string(255, 'n'));
    for (const auto &d : dialogs)
        EXPECT_TRUE(d.hasCaption);
}

// A box that cannot be shown (MessageBoxA fails and answers 0) is taken as Cancel by
// every kind of dialog, so nothing goes on without an answer and no retry loop spins.
TEST_F(DialogTest, ABoxThatCannotBeShownCountsAsCancel) {
    posix::FailCall("MessageBoxA", 1, true);
    EXPECT_EQ(ShowMessage("confirm", STYLE_CONFIRM), IDCANCEL);
    EXPECT_EQ(ShowShortCaptionMessage("retry", STYLE_RETRY), IDCANCEL);
    EXPECT_EQ(ShowFormattedMessage(STYLE_NOTICE, "%s", "notice"), IDCANCEL);
    EXPECT_EQ(posix::CallCount("MessageBoxA"), 3);
}

} // namespace
