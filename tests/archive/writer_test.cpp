// Archives made by the publisher's writer library, with both of its LZSS encoders, are
// applied byte for byte; and the writer's name rules agree with the program's.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support.h"
#include "writer/archive_writer.h"

namespace writer = rivar::writer;

namespace {

// WriterTest adds nothing to ArchiveTest; the tests below use that fixture's state
// (installDirectory, WriteArchive, Apply, the install helpers) under their own suite name.
class WriterTest : public ArchiveTest {};

// Returns six named contents: empty, repeating text of at least 200000 bytes, 100000 random bytes,
// random slices mixed with runs of spaces, 3 × 0x7000 zero bytes, and exactly 0x7000 bytes of the
// text. mt19937 is seeded with 7, so every run builds the same bytes.
std::vector<std::pair<std::string, std::string>> SampleFiles() {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < 200000)
        text += "Line " + std::to_string(text.size() % 977) + ": the quick brown fox jumps.\n";
    std::string noise(100000, '\0');
    for (char &c : noise)
        c = static_cast<char>(random());
    std::string mixed;
    for (int i = 0; i < 300; ++i)
        mixed +=
            noise.substr(random() % 90000, 50 + random() % 400) + std::string(random() % 64, ' ');
    return {
        {"empty.dat", ""},
        {"text.txt", text},
        {"noise.bin", noise},
        {"mixed.bin", mixed},
        {"zeros.bin", std::string(0x7000 * 3, '\0')},
        {"block.bin", text.substr(0, 0x7000)},
    };
}

TEST_F(WriterTest, ArchivesOfTheWriterApplyExactly) {
    const writer::PackedTime time = {2003, 7, 10, 19, 51, 0};
    std::vector<writer::Record> records;
    auto files = SampleFiles();
    // Each content becomes three records, prefixed s- (stored), g- (greedy LZSS) and o- (optimal
    // LZSS), so every sample goes through all three paths into one archive.
    for (const auto &[name, content] : files) {
        records.push_back(writer::MakeStoredRecord("s-" + name, content, time, 1));
        records.push_back(writer::MakeCompressedRecord("g-" + name, content, time, 1, 0x20,
                                                       writer::lzss::Encoder::Greedy));
        records.push_back(writer::MakeCompressedRecord("o-" + name, content, time, 1, 0x20,
                                                       writer::lzss::Encoder::Optimal));
    }
    writer::BuildOptions options;
    options.installDirLength = installDirectory.size();
    WriteArchive(writer::BuildArchive("MZ image", records, options));
    // Applying must succeed with result 1 and without a single dialog.
    ASSERT_EQ(Apply(), 1);
    EXPECT_TRUE(posix::Dialogs().empty());
    for (const auto &[name, content] : files) {
        for (const char *prefix : {"s-", "g-", "o-"}) {
            SCOPED_TRACE(prefix + name);
            std::string written = ReadHostFile(InstallHost(prefix + name));
            EXPECT_EQ(written.size(), content.size());
            // Sizes are compared first so a mismatch reports the two lengths; EXPECT_TRUE on the
            // contents keeps gtest from printing strings of up to 200000 bytes.
            EXPECT_TRUE(written == content);
            EXPECT_EQ(MTime(InstallHost(prefix + name)),
                      archive_test::LocalToUnix(archive_test::kRecordTime));
        }
    }
}

TEST_F(WriterTest, NameRulesAgreeWithTheWriter) {
    // Covers plain and nested names, reserved device names with and without extensions,
    // double-byte characters whose trail byte is 0x5C or 0x7C, absolute, drive, UNC and device
    // paths, dot segments, stream colons, wildcard and control bytes, trailing dots and spaces,
    // empty segments, and lead bytes with invalid or missing trail bytes.
    const char *names[] = {
        "a.txt",
        "dir\\file.bin",
        ".hidden",
        "CONSOLE.txt",
        "COM10",
        "x.CON",
        "a\x83\x5C",
        "\x81\x7C.txt",
        "",
        "\\a",
        "/a",
        "C:a",
        "\\\\server\\share",
        "\\\\?\\C:\\a",
        "..\\a",
        "a/../b",
        "a\\..",
        ".",
        "file:stream",
        "a*b",
        "a?b",
        "a<b",
        "a>b",
        "a|b",
        "a\"b",
        "a\x01",
        "CON",
        "con.txt",
        "CON .txt",
        "dir\\LPT9.log",
        "CONIN$",
        "conout$.x",
        "a.",
        "a ",
        "a\\\\b",
        "a\\",
        "a\x83",
        "\x81\x40.txt",
        "\x81/x",
        "\x81:x",
        "a\x81\x01",
        "a\x81\xFD",
    };
    for (const char *name : names) {
        // The writer rejects a name exactly when CheckName returns a value; the program must then
        // give 0, otherwise 1. EscapeName makes the raw bytes readable in the failure message.
        bool writerAccepts = !writer::CheckName(name).has_value();
        EXPECT_EQ(IsSafeRecordName(name), writerAccepts ? 1 : 0) << writer::EscapeName(name);
    }
}

} // namespace
