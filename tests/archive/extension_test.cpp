// Signed programs, the checksum record and folder records: where the trailer is found, the
// digest that is checked before anything is written, and the folders a walk creates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "lzss_harness.h"
#include "writer/archive_writer.h"
#include "writer/checksum.h"

using namespace archive_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Counts, in the recorded platform calls, each file opened with write access exactly equal to
// GENERIC_WRITE and each folder creation; a refused archive must leave this at zero.
int WritesOpened() {
    int count = 0;
    for (const auto &call : posix::Calls())
        if ((call.function == posix::Call::CreateFileA && call.access == GENERIC_WRITE) ||
            call.function == posix::Call::CreateDirectoryA)
            ++count;
    return count;
}

class ExtensionTest : public ArchiveTest {
  protected:
    // Clearing the call record after the archive is written and before the apply means
    // WritesOpened counts only this apply's calls. Every handle must be closed afterwards,
    // whatever the result.
    int ApplyArchive(const std::string &bytes) {
        WriteArchive(bytes);
        posix::ClearCalls();
        int result = Apply();
        EXPECT_EQ(posix::OpenHandleCount(), 0);
        return result;
    }
    // A refusal shows exactly one dialog, the abnormal-archive message, and opens nothing for
    // writing.
    void ExpectRefused() {
        EXPECT_THAT(DialogTexts(), ElementsAre(AbnormalMessage()));
        EXPECT_EQ(WritesOpened(), 0);
    }
    std::vector<TestRecord> OneFile() const { return {Stored("new.txt", "fresh bytes")}; }
};

// Three implementations are held to the same sums: the program's Crc32cUpdate, its table-driven
// Crc32cUpdateTables, and the writer's Crc32c. The "123456789" entry is the usual CRC-32C check
// value.
TEST(Crc32c, KnownVectors) {
    struct Case {
        std::string bytes;
        DWORD crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xC1D04330u},
        {"123456789", 0xE3069283u},
        {std::string(32, '\0'), 0x8A9136AAu},
        {std::string(32, '\xFF'), 0x62A8AB43u},
        {"The quick brown fox jumps over the lazy dog", 0x22620404u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const BYTE *p = reinterpret_cast<const BYTE *>(c.bytes.data());
        DWORD n = static_cast<DWORD>(c.bytes.size());
        // The update functions return a raw state; XOR with CRC32C_START finishes it. That is why
        // the empty input sums to 0: the start value XORed with itself.
        EXPECT_EQ(Crc32cUpdate(CRC32C_START, p, n) ^ CRC32C_START, c.crc);
        EXPECT_EQ(Crc32cUpdateTables(CRC32C_START, p, n) ^ CRC32C_START, c.crc);
        EXPECT_EQ(rivar::writer::Crc32c(c.bytes), c.crc);
        // In pieces of every split, the program's and the tools' alike.
        for (DWORD cut = 0; cut <= n; ++cut) {
            // The cut runs from 0 to n inclusive, so empty first and last pieces are covered.
            // Feeding the raw state of the first piece into the second call must equal one pass
            // over the whole.
            DWORD state = Crc32cUpdate(Crc32cUpdate(CRC32C_START, p, cut), p + cut, n - cut);
            EXPECT_EQ(state ^ CRC32C_START, c.crc);
            state = Crc32cUpdateTables(Crc32cUpdateTables(CRC32C_START, p, cut), p + cut, n - cut);
            EXPECT_EQ(state ^ CRC32C_START, c.crc);
            // The writer's Crc32c takes an already finished sum as its second argument and
            // continues from it, so no raw state is handled here.
            EXPECT_EQ(rivar::writer::Crc32c(c.bytes.substr(cut),
                                            rivar::writer::Crc32c(c.bytes.substr(0, cut))),
                      c.crc);
            // Joined from the sums of the two pieces alone.
            EXPECT_EQ(rivar::writer::Crc32cCombine(rivar::writer::Crc32c(c.bytes.substr(0, cut)),
                                                   rivar::writer::Crc32c(c.bytes.substr(cut)),
                                                   n - cut),
                      c.crc);
        }
    }
}

// Both PE32 and PE32+ images are signed with 0 to 7 bytes of padding before the certificate table.
// Each pass restarts the recorded state and removes new.txt, so the next pass must write it again.
TEST_F(ExtensionTest, SignedProgramsFindTheTrailerBeforeTheTable) {
    for (bool pe64 : {false, true}) {
        for (unsigned padding = 0; padding <= 7; ++padding) {
            SCOPED_TRACE(testing::Message()
                         << (pe64 ? "PE32+" : "PE32") << ", padding " << padding);
            Restart();
            std::string file = SignFile(BuildArchive(PeImage(pe64), OneFile()), pe64, padding);
            EXPECT_EQ(ApplyArchive(file), 1);
            EXPECT_THAT(DialogTexts(), IsEmpty());
            EXPECT_EQ(ReadHostFile(InstallHost("new.txt")), "fresh bytes");
            std::filesystem::remove(InstallHost("new.txt"));
        }
    }
}

// Each layout below must end with result 0, the single abnormal dialog, no write and no new.txt.
// Eight padding bytes are refused, whereas 0 to 7 are accepted in the test above.
TEST_F(ExtensionTest, UnsoundSignedLayoutsAreRefused) {
    const std::string archive = BuildArchive(PeImage(false), OneFile());
    struct Case {
        const char *what;
        std::string file;
    };
    // One 0x01 byte is appended to the archive before signing, for the case named padding that is
    // not zero.
    std::string nonZeroPadding = SignFile(archive + "\x01", false, 0);
    const Case cases[] = {
        {"a table that does not end the file", SignFile(archive, false, 0, 40, -4)},
        {"bytes after the table", SignFile(archive, false, 0) + "tail"},
        {"eight bytes of padding", SignFile(archive, false, 8)},
        {"padding that is not zero", nonZeroPadding},
        {"a table over the archive", SignFile(archive, false, 0, archive.size() - 100 + 40,
                                              -static_cast<long>(archive.size() - 100))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        EXPECT_EQ(ApplyArchive(c.file), 0);
        ExpectRefused();
        EXPECT_FALSE(HostFileExists(InstallHost("new.txt")));
    }
}

// Without a certificate table the trailer is looked for at the very end, for both image widths.
TEST_F(ExtensionTest, UnsignedPeImagesKeepTheTrailerAtTheEnd) {
    for (bool pe64 : {false, true}) {
        Restart();
        EXPECT_EQ(ApplyArchive(BuildArchive(PeImage(pe64), OneFile())), 1);
        EXPECT_THAT(DialogTexts(), IsEmpty());
        std::filesystem::remove(InstallHost("new.txt"));
    }
}

// The sound archive holds a folder, a stored file and a compressed one, and is first applied in
// full to show that the check passes unchanged bytes.
TEST_F(ExtensionTest, ChecksumIsCheckedBeforeAnythingIsWritten) {
    TokenStream tokens;
    for (char c : std::string("compressed text"))
        tokens.Literal(static_cast<unsigned char>(c));
    const std::vector<TestRecord> records = {Folder("dir"), Stored("dir\\stored.txt", "plain"),
                                             Compressed("packed.bin", tokens.bytes)};
    const std::string sound = BuildSummedArchive(std::string("MZ summed image"), records);
    EXPECT_EQ(ApplyArchive(sound), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_EQ(ReadHostFile(InstallHost("dir/stored.txt")), "plain");
    EXPECT_EQ(ReadHostFile(InstallHost("packed.bin")), "compressed text");

    // One byte flipped in each place that matters: the check refuses before any write.
    auto at = [&](const std::string &needle) { return sound.find(needle); };
    struct Case {
        const char *what;
        std::size_t offset;
    };
    const Case cases[] = {
        {"stored payload", at("plain")},
        {"compressed payload", sound.size() - 44 - 3},
        {"name", at("stored.txt") + 1},
        {"folder name", at("dir") + 1},
        {"attribute byte of a header", at("dir\\stored.txt") - 18},
        {"digest", at("RIVARSUM") + 12},
        {"algorithm", at("RIVARSUM") + 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The install folder is emptied and recreated for every case, so the is_empty check below
        // sees only this run's effects.
        std::filesystem::remove_all(installHost);
        std::filesystem::create_directory(installHost);
        Restart();
        std::string broken = sound;
        // XOR with 0x10 flips one bit, so each case differs from the sound archive in exactly one
        // byte.
        broken[c.offset] = static_cast<char>(broken[c.offset] ^ 0x10);
        EXPECT_EQ(ApplyArchive(broken), 0);
        ExpectRefused();
        // Not even the folder record's directory exists, which shows the checksum is checked
        // before the first write.
        EXPECT_TRUE(std::filesystem::is_empty(installHost));
    }
}

// A folder or checksum kind whose payload does not start with its magic is skipped, even when the
// name breaks the name rules. A payload with the magic but the wrong size, or an unknown
// algorithm, is refused instead.
TEST_F(ExtensionTest, ExtensionKindsWithoutTheirMagicAreSkipped) {
    TestRecord folderLike = Folder("skipped");
    folderLike.payload = "RIVARDIRX"; // the magic, but not the folder record's size
    struct Case {
        const char *what;
        TestRecord record;
        int result;
    };
    TestRecord noMagicFolder = Folder("skipped");
    noMagicFolder.payload = "rivardir";
    TestRecord shortFolder = Folder("skipped");
    shortFolder.payload = "RIVAR";
    TestRecord badName = Folder("..");
    badName.payload = "not ours";
    const Case cases[] = {
        {"folder kind, other payload", noMagicFolder, 1},
        {"folder kind, payload shorter than a magic", shortFolder, 1},
        {"folder kind, no magic and a name we would refuse", badName, 1},
        {"checksum kind, other magic", Checksum(0, "rivarsum"), 1},
        {"checksum kind, no payload",
         [] {
             // A checksum-kind record with an empty payload, which carries no magic at all.
             TestRecord r = Checksum(0);
             r.payload.clear();
             return r;
         }(),
         1},
        {"folder magic with a longer payload", folderLike, 0},
        {"checksum magic with an unknown algorithm", Checksum(0, "RIVARSUM", 2), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(installHost);
        std::filesystem::create_directory(installHost);
        Restart();
        // Each record is followed by Stored("after", "x"), so a skip shows up as "after" being
        // written and "skipped" staying absent.
        EXPECT_EQ(ApplyArchive(BuildArchive("image", {c.record, Stored("after", "x")})), c.result);
        if (c.result == 1) {
            EXPECT_THAT(DialogTexts(), IsEmpty());
            EXPECT_FALSE(std::filesystem::exists(InstallHost("skipped")));
            EXPECT_EQ(ReadHostFile(InstallHost("after")), "x");
        } else {
            ExpectRefused();
        }
    }
}

// The existing folder "kept" and its file must survive. The second apply shows that folders
// already present are not an error.
TEST_F(ExtensionTest, FoldersAreCreatedAndExistingOnesKept) {
    std::filesystem::create_directory(InstallHost("kept"));
    WriteHostFile(InstallHost("kept/old.txt"), "old");
    const std::string archive = BuildArchive(
        "image", {Folder("kept"), Folder("a"), Folder("a\\b"), Stored("a\\b\\deep.txt", "deep")});
    EXPECT_EQ(ApplyArchive(archive), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_EQ(ReadHostFile(InstallHost("kept/old.txt")), "old");
    EXPECT_EQ(ReadHostFile(InstallHost("a/b/deep.txt")), "deep");
    // Applied again: every folder is already there.
    Restart();
    EXPECT_EQ(ApplyArchive(archive), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
}

// A plain file occupies the folder's place. The Cancel answer ends the walk with the file
// unchanged and the later record not applied.
TEST_F(ExtensionTest, AFileInTheFolderPlaceIsARetryDialogWithTheFolderPath) {
    WriteInstalled("taken", "a file");
    Restart();
    posix::SetDialogAnswers({IDCANCEL});
    EXPECT_EQ(ApplyArchive(BuildArchive("image", {Folder("taken"), Stored("later", "x")})), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(WriteMessage("taken")));
    EXPECT_EQ(posix::Dialogs()[0].style, 0x35u);
    EXPECT_EQ(ReadHostFile(InstallHost("taken")), "a file");
    EXPECT_FALSE(HostFileExists(InstallHost("later")));
}

// The folder record comes after a stored one, and "first" never appears, so folder names are
// checked before anything is written.
TEST_F(ExtensionTest, FolderNamesFollowTheNameRulesBeforeAnythingIsWritten) {
    for (const char *name : {"..", "a\\..\\..\\x", "\\root", "C:x", "con", "dir."}) {
        SCOPED_TRACE(name);
        Restart();
        EXPECT_EQ(ApplyArchive(BuildArchive("image", {Stored("first", "x"), Folder(name)})), 0);
        ExpectRefused();
        EXPECT_FALSE(HostFileExists(InstallHost("first")));
    }
}

} // namespace

namespace {

// The writer's checksum record and alignment, in memory and streamed, read by the program.
TEST_F(ExtensionTest, WriterSumsAndAlignsWhatTheProgramReads) {
    namespace w = rivar::writer;
    // The image lengths leave remainders 4, 5, 7, 3 and 6 modulo 8, so the alignment must pad by a
    // different amount each time to reach a multiple of 8.
    const w::PackedTime time = {2003, 7, 10, 19, 51, 0};
    for (std::size_t imageLength : {100u, 101u, 103u, 107u, 110u}) {
        SCOPED_TRACE(imageLength);
        std::vector<w::Record> records = {
            w::MakeFolderRecord("data"),
            w::MakeStoredRecord("data\\a.txt", "stored bytes", time, 1),
            w::MakeCompressedRecord("b.txt", "compressed compressed compressed", time, 1)};
        w::BuildOptions options;
        options.checksum = true;
        options.align = true;
        std::string image(imageLength, 'i');
        std::string built = w::BuildArchive(image, records, options);
        EXPECT_EQ(built.size() % 8, 0u);
        // The checksum magic sits 21 bytes after the image for every length, so whatever alignment
        // adds is not placed between the image and the first record.
        EXPECT_EQ(built.compare(imageLength + 20 + 1, 8, "RIVARSUM"), 0);

        // The streamed copy lives beside the install folder, not inside it, so emptying that
        // folder leaves it alone.
        std::string path = (std::filesystem::path(installHost).parent_path() / "streamed").string();
        {
            w::ArchiveFileWriter writer(path, options);
            writer.WriteImage(image);
            for (const w::Record &r : records)
                writer.Add(r);
            writer.Finish();
        }
        // Streaming must produce byte for byte what the in-memory build returns.
        EXPECT_EQ(ReadHostFile(path), built);

        std::filesystem::remove_all(installHost);
        std::filesystem::create_directory(installHost);
        Restart();
        // The built archive is then applied, so the program accepts the writer's checksum and
        // padding and extracts both files.
        EXPECT_EQ(ApplyArchive(built), 1);
        EXPECT_THAT(DialogTexts(), IsEmpty());
        EXPECT_EQ(ReadHostFile(InstallHost("data/a.txt")), "stored bytes");
        EXPECT_EQ(ReadHostFile(InstallHost("b.txt")), "compressed compressed compressed");
    }
}

} // namespace
