// The walk over a whole archive: the trailer, the record kinds, and the check that refuses
// an unsound archive before anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "lzss_harness.h"

using namespace archive_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The image part of every archive here; its 23 bytes put the first record at offset 23.
const std::string kImage = "MZ image of the program";

// Number of files the walk created for writing.
int WritesOpened() {
    // Counts CreateFileA calls asking for write access among the calls recorded since the last
    // reset, so a refused archive must leave it at zero.
    int count = 0;
    for (const auto &call : posix::Calls())
        if (call.function == posix::Call::CreateFileA && call.access == GENERIC_WRITE)
            ++count;
    return count;
}

class WalkTest : public ArchiveTest {
  protected:
    // Applies the archive and checks that the archive file was closed.
    int ApplyArchive(const std::string &bytes) {
        WriteArchive(bytes);
        int result = Apply();
        // Checked after every apply, refused or not, so a path that returns without closing the
        // archive fails here.
        EXPECT_EQ(posix::OpenHandleCount(), 0);
        return result;
    }
    // A refusal is exactly one dialog, the abnormal-archive text with style 0x30, and no file
    // opened for writing.
    void ExpectRefused() {
        EXPECT_THAT(DialogTexts(), ElementsAre(AbnormalMessage()));
        ASSERT_EQ(posix::Dialogs().size(), 1u);
        EXPECT_EQ(posix::Dialogs()[0].style, 0x30u);
        EXPECT_EQ(WritesOpened(), 0);
    }
};

TEST_F(WalkTest, TrailerIsCheckedByBothMagicsAndTheReservedField) {
    struct Case {
        const char *what;
        TrailerFields trailer;
        bool valid;
    };
    // Starts from sound trailer fields and applies one change, so each case differs from a sound
    // archive in a single field.
    auto with = [](auto change) {
        TrailerFields t;
        change(t);
        return t;
    };
    // A count that disagrees is still accepted: the magics and the reserved field decide, not the
    // stored record count.
    const Case cases[] = {
        {"sound", {}, true},
        {"record count that disagrees", with([](TrailerFields &t) { t.count = 999; }), true},
        {"upper magic in other case", with([](TrailerFields &t) { t.upper = "RIVAR SYSTEm    "; }),
         false},
        {"upper magic in lower case", with([](TrailerFields &t) { t.upper = "rivar system    "; }),
         false},
        {"upper magic with three blanks",
         with([](TrailerFields &t) { t.upper = "RIVAR SYSTEM   "; }), false},
        {"lower magic in upper case", with([](TrailerFields &t) { t.lower = "RIVAR SYSTEM    "; }),
         false},
        {"lower magic with a tab", with([](TrailerFields &t) { t.lower = "rivar system   \t"; }),
         false},
        {"reserved field 1", with([](TrailerFields &t) { t.reserved = 1; }), false},
        {"reserved field in its top byte", with([](TrailerFields &t) { t.reserved = 0x01000000; }),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        // Restart gives each case a fresh world; removing a.txt drops what an earlier sound case
        // wrote, so the checks see only this case.
        std::filesystem::remove(InstallHost("a.txt"));
        TestRecord record = Stored("a.txt", "content");
        record.recordOffset = 12345; // never read
        int result = ApplyArchive(BuildArchive(kImage, {record}, c.trailer));
        if (c.valid) {
            EXPECT_EQ(result, 1);
            EXPECT_THAT(DialogTexts(), IsEmpty());
            EXPECT_EQ(ReadHostFile(InstallHost("a.txt")), "content");
        } else {
            EXPECT_EQ(result, 0);
            ExpectRefused();
            EXPECT_FALSE(HostFileExists(InstallHost("a.txt")));
            // Closed before the notice shows.
            const auto &calls = posix::Calls();
            // The archive's CloseHandle comes right before the dialog, so the file is not held
            // open while the notice waits.
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[calls.size() - 2].function, posix::Call::CloseHandle);
            EXPECT_EQ(calls.back().function, posix::Call::MessageBoxA);
        }
    }
}

TEST_F(WalkTest, ArchiveWithoutRecordsChangesNothing) {
    EXPECT_EQ(ApplyArchive(BuildArchive(kImage, {})), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(installHost));
}

TEST_F(WalkTest, AFirstRecordOffsetPastTheRecordsIsAbnormal) {
    // An archive that would say it has nothing while completion is recorded: refused.
    const TestRecord record = Stored("a.txt", "abc");
    // Where the single record ends: 23 image bytes, a 26-byte header (20 plus "a.txt" and its NUL)
    // and 3 payload bytes, so 52.
    const std::uint32_t endOfRecords = static_cast<std::uint32_t>(kImage.size() + 20 + 6 + 3);
    // Just under 2 GiB, the largest unsigned 32-bit value, and one byte past the records: every
    // offset beyond 52 is refused.
    for (std::uint32_t offset :
         {std::uint32_t{0x7FFFFFF0}, std::uint32_t{0xFFFFFFFF}, endOfRecords + 1}) {
        SCOPED_TRACE(offset);
        Restart();
        TrailerFields beyond;
        beyond.firstRecord = offset;
        EXPECT_EQ(ApplyArchive(BuildArchive(kImage, {record}, beyond)), 0);
        EXPECT_THAT(DialogTexts(), ElementsAre(AbnormalMessage()));
        EXPECT_TRUE(std::filesystem::is_empty(installHost));
    }
    // At the end of the records exactly: an empty archive.
    Restart();
    TrailerFields atEnd;
    // Offset 52 leaves no records between the first-record offset and the trailer, so the record
    // before it is never applied.
    atEnd.firstRecord = endOfRecords;
    EXPECT_EQ(ApplyArchive(BuildArchive(kImage, {record}, atEnd)), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(installHost));
}

TEST_F(WalkTest, OpeningFailureIsANoticeWithoutRetry) {
    // A missing archive ends with a single dialog of style 0x30, while the short file below is
    // asked about with style 0x35.
    EXPECT_EQ(Apply(), 0); // no archive file at all
    EXPECT_THAT(DialogTexts(), ElementsAre(ReadMessage()));
    EXPECT_EQ(posix::Dialogs()[0].style, 0x30u);
    // Opened for reading, shared for reading, with the sequential-scan flags.
    ASSERT_FALSE(posix::Calls().empty());
    // The open is the first recorded call; its access, sharing, disposition and exact flag value
    // are pinned.
    const posix::CallRecord &open = posix::Calls()[0];
    EXPECT_EQ(open.access, GENERIC_READ);
    EXPECT_EQ(open.share, FILE_SHARE_READ);
    EXPECT_EQ(open.disposition, OPEN_EXISTING);
    EXPECT_EQ(open.flags, 0x08000127u);
}

TEST_F(WalkTest, FileShorterThanTheTrailerAsksUntilCancel) {
    // Two queued Retry answers give three dialogs; the third gets no Retry and the apply returns
    // 0.
    posix::SetDialogAnswers({IDRETRY, IDRETRY});
    EXPECT_EQ(ApplyArchive("tiny"), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(ReadMessage(), ReadMessage(), ReadMessage()));
    for (const auto &d : posix::Dialogs())
        EXPECT_EQ(d.style, 0x35u);
}

TEST_F(WalkTest, FileSizeFailureIsAReadFailure) {
    std::string archive = BuildArchive(kImage, {Stored("a.txt", "a")});
    posix::SetDialogAnswers({IDRETRY});
    // With false as the last argument the query fails once and works when retried, so the archive
    // is applied and returns 1.
    posix::FailCall("GetFileSize", 1, false);
    EXPECT_EQ(ApplyArchive(archive), 1);
    EXPECT_THAT(DialogTexts(), ElementsAre(ReadMessage()));

    Restart();
    posix::SetDialogAnswers({IDRETRY});
    // With true the query keeps failing; after one Retry the second dialog ends the apply with 0
    // and nothing written.
    posix::FailCall("GetFileSize", 1, true);
    std::filesystem::remove(InstallHost("a.txt"));
    EXPECT_EQ(ApplyArchive(archive), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(ReadMessage(), ReadMessage()));
    EXPECT_FALSE(HostFileExists(InstallHost("a.txt")));
}

// Every kind against an existing and a missing destination, in one archive.
TEST_F(WalkTest, EachKindActsOnItsDestination) {
    const Time older = {2001, 1, 1, 0, 0, 0};
    const Time same = kRecordTime;
    struct Case {
        std::uint8_t kind;
        const char *name;
        bool exists;
        const Time *mtime;
        bool readOnly;
        const char *after; // content afterwards; nullptr: no file
    };
    // Each kind's rule: 0 and 16 write when the file is missing or its time differs from the
    // record's, 1 and 17 always write, 2 and 18 only when missing, 32 deletes, and 3, 19, 33 and
    // 255 leave files alone; read-only files are overwritten or deleted all the same.
    const Case cases[] = {
        {0, "newer-older", true, &older, false, "new"},
        {0, "newer-same", true, &same, false, "old"},
        {0, "newer-missing", false, nullptr, false, "new"},
        {16, "cnewer-older", true, &older, true, "new"},
        {16, "cnewer-same", true, &same, false, "old"},
        {1, "always-present", true, &same, true, "new"},
        {1, "always-missing", false, nullptr, false, "new"},
        {17, "calways-present", true, &same, false, "new"},
        {2, "missing-present", true, &older, false, "old"},
        {2, "missing-missing", false, nullptr, false, "new"},
        {18, "cmissing-present", true, &older, false, "old"},
        {18, "cmissing-missing", false, nullptr, false, "new"},
        {32, "delete-present", true, &same, true, nullptr},
        {32, "delete-missing", false, nullptr, false, nullptr},
        {3, "kind3-present", true, &older, false, "old"},
        {19, "kind19-missing", false, nullptr, false, nullptr},
        {33, "kind33-missing", false, nullptr, false, nullptr},
        {255, "kind255-present", true, &older, false, "old"},
    };
    std::vector<TestRecord> records;
    for (const Case &c : cases) {
        if (c.exists) {
            WriteInstalled(c.name, "old", c.mtime);
            // Read-only files show that writing and deleting get past the read-only attribute.
            if (c.readOnly)
                chmod(InstallHost(c.name).c_str(), 0444);
        }
        // All cases share one archive, so each kind must also leave the other records' files
        // alone.
        if (c.kind == 16 || c.kind == 17 || c.kind == 18)
            records.push_back(Compressed(c.name, LiteralStream("new"), c.kind));
        else if (c.kind == 32)
            records.push_back(Delete(c.name));
        else
            records.push_back(Stored(c.name, "new", c.kind));
        // Unrecognised kinds carry a payload that must be skipped unread.
        if (c.kind == 3 || c.kind == 19 || c.kind == 33 || c.kind == 255)
            records.back().payload = std::string(50000, 'p');
    }
    EXPECT_EQ(ApplyArchive(BuildArchive(kImage, records)), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.after) {
            EXPECT_EQ(ReadHostFile(InstallHost(c.name)), c.after);
            if (std::string(c.after) == "new") {
                // A written file takes the record's time as its modification time, which lets the
                // second run see it as unchanged.
                EXPECT_EQ(MTime(InstallHost(c.name)), LocalToUnix(kRecordTime));
            }
        } else {
            EXPECT_FALSE(HostFileExists(InstallHost(c.name)));
        }
    }
    // No ReadFile of 50000 bytes anywhere: the payloads of unrecognised kinds are passed over, not
    // read.
    for (const auto &call : posix::Calls())
        if (call.function == posix::Call::ReadFile) {
            EXPECT_NE(call.count, 50000);
        }

    // A second run meets every file with its record's time again and writes nothing.
    posix::ClearCalls();
    EXPECT_EQ(ApplyArchive(BuildArchive(kImage, records)), 1);
    // Kinds 1 and 17 occur three times in the table (two of kind 1, one of 17), so exactly three
    // files are opened for writing on the second run.
    int stillWritten = 0;
    for (const Case &c : cases)
        stillWritten += c.kind == 1 || c.kind == 17; // kinds 1 and 17 always write
    EXPECT_EQ(WritesOpened(), stillWritten);
}

TEST_F(WalkTest, UnsoundArchivesAreRefusedBeforeAnythingIsWritten) {
    // Each case breaks the second of two records (or the bytes of the whole archive); the
    // first record would be written if the walk did not check everything first.
    struct Case {
        const char *what;
        std::function<void(TestRecord &)> record;
        std::function<void(std::string &)> bytes;
    };
    // Sizes used below: "second.txt" has an 11-byte name field and a 6-byte payload, and the
    // trailer is 44 bytes (two 16-byte magics, three 32-bit fields). So header length 20 + 11 + 6
    // + 44 + 50 ends 50 bytes past the file, 20 + 11 + 6 + 10 ends 10 bytes into the trailer, and
    // inserting 30 bytes at size - 44 leaves a gap before the trailer.
    const Case cases[] = {
        {"header length 20", [](TestRecord &r) { r.headerLength = 20; }, nullptr},
        {"header length 281",
         [](TestRecord &r) {
             // A 260-byte name plus its NUL makes exactly the 261-byte field that header length
             // 281 describes, so only the length is at stake.
             r.name = std::string(260, 'n');
             r.headerLength = 281;
         },
         nullptr},
        {"name without its NUL",
         [](TestRecord &r) {
             // Three bytes with no NUL after them: the name field has to end in its terminator.
             r.name = "abc";
             r.rawName = true;
         },
         nullptr},
        {"NUL inside the name",
         [](TestRecord &r) {
             // A six-byte field whose first NUL comes before its end, so the terminator is not the
             // only one.
             r.name = std::string("ab\0cd\0", 6);
             r.rawName = true;
         },
         nullptr},
        {"destination of 260 bytes",
         [&](TestRecord &r) { r.name = std::string(260 - installDirectory.size(), 'n'); }, nullptr},
        {"payload of 2 GiB", [](TestRecord &r) { r.payloadSize = 0x80000000ll; }, nullptr},
        {"payload just below 2 GiB", [](TestRecord &r) { r.payloadSize = 0x7FFFFFFF; }, nullptr},
        {"chain past the trailer",
         [](TestRecord &r) { r.payloadSize = static_cast<std::int64_t>(r.payload.size()) + 1; },
         nullptr},
        {"chain that stops one byte short",
         [](TestRecord &r) { r.payloadSize = static_cast<std::int64_t>(r.payload.size()) - 1; },
         nullptr},
        {"chain that stops short of the trailer", nullptr,
         [](std::string &archive) { archive.insert(archive.size() - 44, 30, '\0'); }},
        {"cut short inside the trailer", nullptr,
         [](std::string &archive) { archive.resize(archive.size() - 1); }},
        {"month 13 on a stored record",
         [](TestRecord &r) {
             // The time is checked on stored and compressed records even though no file is
             // compared yet.
             r.time = PackTime({2003, 13, 1, 0, 0, 0});
         },
         nullptr},
        {"hour 24 on a stored record",
         [](TestRecord &r) {
             r.kind = 2;
             r.time = PackTime({2003, 7, 10, 24, 0, 0});
         },
         nullptr},
        {"30 February on a compressed record",
         [](TestRecord &r) {
             r = Compressed("c.bin", LiteralStream("c"), 18);
             // 2004 is a leap year, so 30 February is one day past its last valid date.
             r.time = PackTime({2004, 2, 30, 0, 0, 0});
         },
         nullptr},
        {"compressed payload shorter than its head",
         [](TestRecord &r) {
             // Seven payload bytes in place of a whole head and stream.
             r = Compressed("c.bin", "", 16);
             r.payload = "1234567";
         },
         nullptr},
        {"compressed head reaching past the payload",
         [](TestRecord &r) {
             r = Compressed("c.bin", LiteralStream("abc"), 17);
             r.payload = CompressedPayload(LiteralStream("abc"), 5);
         },
         nullptr},
        {"unsafe name", [](TestRecord &r) { r.name = "..\\escape.txt"; }, nullptr},
        // Refused by its length alone, before the name would be read past the file's end
        // (which would ask to retry a read that can never succeed).
        {"header running past the end of the file",
         [](TestRecord &r) { r.headerLength = 20 + 11 + 6 + 44 + 50; }, nullptr},
        {"header running into the trailer",
         [](TestRecord &r) { r.headerLength = 20 + 11 + 6 + 10; }, nullptr},
        {"the temporary name of the extracts", [](TestRecord &r) { r.name = "sub\\~RIVAR.tmp"; },
         nullptr},
        {"unsafe name on a delete record", [](TestRecord &r) { r = Delete("C:x"); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        // The broken record is always the second, so a walk that wrote as it went would already
        // have created first.txt.
        std::vector<TestRecord> records = {Stored("first.txt", "first"),
                                           Stored("second.txt", "second")};
        if (c.record)
            c.record(records.back());
        std::string archive = BuildArchive(kImage, records);
        // Byte-level cases damage the finished archive, since they change its layout rather than
        // one record's field.
        if (c.bytes)
            c.bytes(archive);
        EXPECT_EQ(ApplyArchive(archive), 0);
        ExpectRefused();
        EXPECT_FALSE(HostFileExists(InstallHost("first.txt")));
    }
}

TEST_F(WalkTest, SoundEdgesAreAccepted) {
    struct Case {
        const char *what;
        TestRecord record;
    };
    auto make = [](auto change) {
        TestRecord r = Stored("edge.bin", "e");
        change(r);
        return r;
    };
    // Each edge record is followed by after.txt, which must still be written, so accepting an edge
    // also means walking past it.
    const Case cases[] = {
        {"destination of 259 bytes",
         make([&](TestRecord &r) { r.name = std::string(259 - installDirectory.size(), 'n'); })},
        {"compressed head shorter than the payload allows", make([](TestRecord &r) {
             r = Compressed("edge.bin", LiteralStream("e"), 17);
             // Extra bytes after the stream are allowed: the head may describe less than the
             // payload holds.
             r.payload += "padding";
         })},
        {"invalid time on a delete record", make([](TestRecord &r) {
             r = Delete("edge.bin");
             // Month and day 0 are no date, yet a delete record's time is not checked.
             r.time = PackTime({2003, 0, 0, 0, 0, 0});
         })},
        {"unrecognised kind with any name, time and size", make([](TestRecord &r) {
             // Kind 4 is not recognised, so its name, time and size pass unchecked and its 70000
             // payload bytes are skipped.
             r.kind = 4;
             r.name = "..\\*:\x01";
             r.rawName = true;
             r.time.fill(0xFF);
             r.payload = std::string(70000, 'x');
         })},
        {"unrecognised kind with a name of 260 bytes", make([](TestRecord &r) {
             r.kind = 64;
             r.name = std::string(260, 'n');
             r.rawName = true;
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        // after.txt is removed between cases so each case has to write it again.
        std::filesystem::remove(InstallHost("after.txt"));
        EXPECT_EQ(ApplyArchive(BuildArchive(kImage, {c.record, Stored("after.txt", "after")})), 1);
        EXPECT_THAT(DialogTexts(), IsEmpty());
        EXPECT_EQ(ReadHostFile(InstallHost("after.txt")), "after");
    }
}

TEST_F(WalkTest, NamesMustStayInsideTheInstallDirectory) {
    // Device words are accepted when they are not the whole stem (COM10, LPT, CONSOLE.txt, x.CON),
    // and so are double-byte pairs whose second byte is 0x5C or 0x7C.
    const char *accepted[] = {
        "a.txt",
        "dir\\file.bin",
        "dir/file.bin",
        ".hidden",
        "a b.txt",
        "CONSOLE.txt",
        "COM10",
        "LPT",
        "NULL.txt",
        "con_x",
        "COM1x.txt",
        "x.CON",
        "a\x83\x5C",         // the second byte of a double-byte character is no separator
        "\x83\x5C",          // nor does it leave an empty component behind
        "\x81\x7C.txt",      // and 0x7C as a second byte is no bar
        "dir\\\x83\x5C.dat", //
        "\x81\x40.txt",      // the lowest second byte and the highest
        "\x9F\xFC",          //
    };
    // Refused: empty names, rooted, drive, UNC and device paths, any . or .. component, streams,
    // wildcards and control characters, reserved device names with or without an extension and in
    // any directory, trailing dots or spaces, empty components and broken double-byte pairs.
    const char *refused[] = {
        "",
        "\\a",
        "/a",
        "C:a",
        "C:\\a",
        "\\\\server\\share\\a",
        "\\\\?\\C:\\a",
        "\\\\.\\PhysicalDrive0",
        "..\\a",
        "../a",
        "a\\..\\b",
        "a/../b",
        "a\\..",
        "..",
        ".",
        "...",
        "file.txt:stream",
        "a*b",
        "a?b",
        "a<b",
        "a>b",
        "a|b",
        "a\"b",
        "a\x01"
        "b",
        "a\tb",
        "a\x1F",
        "CON",
        "con",
        "Con.txt",
        "PRN",
        "AUX.dat",
        "NUL",
        "COM0",
        "com9.log",
        "LPT1",
        "lpt9",
        "CONIN$",
        "conout$.x",
        "CON .txt",
        "NUL.tar.gz",
        "dir\\nul",
        "dir\\AUX.txt\\x",
        "a.",
        "a ",
        "dir.\\b",
        "dir \\b",
        "a\\\\b",
        "a//b",
        "a\\",
        "a/",
        "\x83\x5C\\\\x",
        "a\x83", // half a double-byte character
        // A lead byte before a byte that is no second byte: the system may take that byte
        // on its own, as a separator, a colon, a wildcard or a control character.
        "\x81/x",
        "a\x81:b",
        "a\x81?",
        "a\x81\x01",
        "a\x81\x7F",
        "a\x81\xFD",
        "a\x81\xFF",
    };
    for (const char *name : accepted)
        EXPECT_EQ(IsSafeRecordName(name), 1) << "accepted: " << name;
    for (const char *name : refused)
        EXPECT_EQ(IsSafeRecordName(name), 0) << "refused: " << name;

    // In a whole archive a refused name stops it before anything is written, for every
    // recognised kind; an unrecognised kind's name is not looked at.
    for (std::uint8_t kind : {0, 1, 2, 16, 17, 18, 32, 5}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Restart();
        TestRecord bad = kind >= 16 && kind <= 18
                             ? Compressed("../up.txt", LiteralStream("u"), kind)
                         : kind == 32 ? Delete("../up.txt")
                                      : Stored("../up.txt", "u", kind);
        std::filesystem::remove(InstallHost("first.txt"));
        int result = ApplyArchive(BuildArchive(kImage, {Stored("first.txt", "first"), bad}));
        // Neither way may up.txt appear beside the install directory, where "../up.txt" would
        // lead.
        EXPECT_FALSE(HostFileExists(scratch.Host("up.txt")));
        if (kind == 5) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(HostFileExists(InstallHost("first.txt")));
        } else {
            EXPECT_EQ(result, 0);
            ExpectRefused();
            EXPECT_FALSE(HostFileExists(InstallHost("first.txt")));
        }
    }
}

// Names of the recorded calls in order, for comparing whole call sequences.
std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto &call : posix::Calls())
        names.push_back(posix::CallName(call.function));
    return names;
}

// The calls that one record makes in the walk, from its positioning on: reading its head
// leaves the archive where the payload starts, kinds 0 and 16 search again after the time
// comparison, a remove and a write look for links first (one look per component that
// exists, and the first one missing), and a write goes create under the temporary name,
// content, time, close, look again, attributes, move onto the destination.
TEST_F(WalkTest, EachRecordMakesItsCallsInOrder) {
    using Calls = std::vector<std::string>;
    const Calls head = {"SetFilePointer", "ReadFile", "ReadFile"};
    const Calls compare = {
        "FindFirstFileA",          "FindClose",   "CreateFileA",          "GetFileTime",
        "FileTimeToLocalFileTime", "CloseHandle", "SystemTimeToFileTime", "CompareFileTime"};
    const Calls found = {"FindFirstFileA", "FindClose"};
    const Calls remove = {"GetFileAttributesA", "SetFileAttributesA", "DeleteFileA"};
    const Calls copy = {"GetFileAttributesA", "CreateFileA", "ReadFile", "WriteFile"};
    const Calls decode = {"GetFileAttributesA", "CreateFileA", "ReadFile", "ReadFile", "WriteFile"};
    const Calls finish = {"SystemTimeToFileTime", "LocalFileTimeToFileTime", "SetFileTime",
                          "CloseHandle",          "GetFileAttributesA",      "SetFileAttributesA",
                          "MoveFileExA"};
    const Time older = {2001, 1, 1, 0, 0, 0};
    struct Case {
        const char *what;
        TestRecord record;
        const Time *existing; // nullptr: no file before
        std::vector<Calls> parts;
    };
    // Kind 0 over a file of the same time stops after comparing times; kind 18 over a file and
    // kind 32 over nothing stop after searching; kind 7 makes no call after reading its head.
    const Case cases[] = {
        {"kind 0 over an older file",
         Stored("r", "new", 0),
         &older,
         {compare, found, remove, copy, finish}},
        {"kind 0 over a file of the same time", Stored("r", "new", 0), &kRecordTime, {compare}},
        {"kind 16 over no file",
         Compressed("r", LiteralStream("new"), 16),
         nullptr,
         {{"FindFirstFileA", "FindFirstFileA"}, decode, finish}},
        {"kind 1 over a file", Stored("r", "new", 1), &kRecordTime, {found, remove, copy, finish}},
        {"kind 18 over a file", Compressed("r", LiteralStream("new"), 18), &older, {found}},
        {"kind 2 over no file", Stored("r", "new", 2), nullptr, {{"FindFirstFileA"}, copy, finish}},
        {"kind 32 over a file", Delete("r"), &older, {found, remove}},
        {"kind 32 over no file", Delete("r"), nullptr, {{"FindFirstFileA"}}},
        {"kind 7", Stored("r", "new", 7), &older, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        std::filesystem::remove(InstallHost("r"));
        if (c.existing)
            WriteInstalled("r", "old", c.existing);
        WriteArchive(BuildArchive(kImage, {c.record}));
        // Calls are cleared after the archive is written, so only Apply's own calls are compared.
        posix::ClearCalls();
        EXPECT_EQ(Apply(), 1);
        Calls names = CallNames();
        // From the walk's positioning at the record to the archive's closing.
        auto walk = std::find(names.rbegin(), names.rend(), "SetFilePointer").base() - 1;
        Calls expected = head;
        for (const Calls &part : c.parts)
            expected.insert(expected.end(), part.begin(), part.end());
        // The archive's own closing ends every sequence.
        expected.push_back("CloseHandle");
        EXPECT_EQ(Calls(walk, names.end()), expected);
    }
}

// A failed positioning, read or size query is made again on Retry, and nothing else is:
// a failed read is not preceded by a second positioning.
TEST_F(WalkTest, RetryRepeatsOnlyTheFailedCall) {
    std::string archive = BuildArchive(
        kImage, {Stored("s.txt", "stored"), Compressed("c.txt", LiteralStream("compressed"))});
    WriteArchive(archive);
    ASSERT_EQ(Apply(), 1);
    // The call list of a run without failures is the reference each failing run is measured
    // against.
    const std::vector<std::string> clean = CallNames();
    for (const char *function : {"SetFilePointer", "ReadFile", "GetFileSize"}) {
        const int count = static_cast<int>(std::count(clean.begin(), clean.end(), function));
        for (int nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(testing::Message() << function << " #" << nth);
            Restart();
            posix::SetDialogAnswers({IDRETRY});
            // Both files are removed so each run meets the same missing destinations as the
            // reference run, keeping the lookup calls identical.
            std::filesystem::remove(InstallHost("s.txt"));
            std::filesystem::remove(InstallHost("c.txt"));
            // Only the nth call of that name fails, once; the queued Retry answers its dialog.
            posix::FailCall(function, nth, false);
            EXPECT_EQ(Apply(), 1);
            std::vector<std::string> expected = clean;
            // at stops just past the nth occurrence, so at - 1 is the failed call: nth 2 of
            // ReadFile puts the failing ReadFile and the dialog just before the reference's second
            // ReadFile, which then stands for the retry.
            auto at = clean.begin();
            for (int seen = 0; seen < nth; ++at)
                seen += *at == function;
            expected.insert(expected.begin() + (at - 1 - clean.begin()), {function, "MessageBoxA"});
            EXPECT_EQ(CallNames(), expected);
            // The compressed record still decodes fully after a retried call.
            EXPECT_EQ(ReadHostFile(InstallHost("c.txt")), "compressed");
        }
    }
}

TEST_F(WalkTest, RecordsPast2GiBAreReached) {
    // Offsets are unsigned 32-bit numbers: an image of 2 GiB (a sparse file here) puts the
    // records where a signed positioning could not go.
    const std::uint32_t first = 0x80000010u;
    const std::vector<TestRecord> records = {Stored("high.txt", "high"),
                                             Compressed("high.bin", LiteralStream("packed"))};
    std::string tail;
    for (const TestRecord &r : records)
        tail += RecordBytes(r, first + static_cast<std::uint32_t>(tail.size()));
    tail += TrailerBytes({}, first, static_cast<std::uint32_t>(records.size()));
    // The file is written directly: ftruncate extends it to the first offset without storing an
    // image, and pwrite puts records and trailer there.
    int fd = open(archiveHost.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, first), 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), first), static_cast<ssize_t>(tail.size()));
    close(fd);

    EXPECT_EQ(Apply(), 1);
    EXPECT_THAT(DialogTexts(), IsEmpty());
    EXPECT_EQ(ReadHostFile(InstallHost("high.txt")), "high");
    EXPECT_EQ(ReadHostFile(InstallHost("high.bin")), "packed");
    // This test calls Apply directly, so the handle check is made here.
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(WalkTest, DestinationIsTheInstallDirectoryFollowedByTheName) {
    // The test creates the subdirectory; the record only writes the file inside it.
    std::filesystem::create_directory(InstallHost("Data"));
    EXPECT_EQ(ApplyArchive(BuildArchive(kImage, {Stored("Data\\CHKK0D.PT1", "pt1", 2)})), 1);
    EXPECT_EQ(ReadHostFile(InstallHost("Data/CHKK0D.PT1")), "pt1");
    bool searched = false;
    // The destination searched is the install directory's Windows form with the name appended
    // unchanged, backslash included.
    for (const auto &call : posix::Calls())
        if (call.function == posix::Call::FindFirstFileA)
            searched |= call.path == installDirectory + "Data\\CHKK0D.PT1";
    EXPECT_TRUE(searched);
}

} // namespace
