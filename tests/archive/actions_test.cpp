// File actions on one destination: the existence and newer tests, removing, and the two
// extract actions with their time, attributes and give-up paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

#include "archive/archive.h"
#include "lzss_harness.h"
#include "writer/lzss.h"

using namespace archive_test;
using ::testing::ElementsAre;

namespace {

// The 20 fixed header bytes of a record.
std::string Header(std::uint8_t kind, std::uint32_t payloadSize, std::uint32_t attributes = 0x20,
                   const rivar::writer::PackedBytes &time = PackTime(kRecordTime)) {
    // Builds a whole record for the one-character name "x" and keeps only its first 20 bytes, so
    // only the kind, attributes, packed time and payload size reach the tests.
    TestRecord r;
    r.name = "x";
    r.kind = kind;
    r.attributes = attributes;
    r.time = time;
    r.payloadSize = payloadSize;
    return RecordBytes(r, 0).substr(0, 20);
}

// The pointer stays valid only while the string lives and is not changed.
const BYTE *Bytes(const std::string &s) {
    return reinterpret_cast<const BYTE *>(s.data());
}

// Names come out in call order, so a test can match an exact sequence with ElementsAre.
std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto &call : posix::Calls())
        names.push_back(posix::CallName(call.function));
    return names;
}

class ActionsTest : public ArchiveTest {
  protected:
    // Opens a file holding `payload` behind a few lead bytes, positioned at the payload.
    HANDLE OpenPayload(const std::string &payload) {
        // The payload sits between "lead" and "next", so a read that ignores the file position or
        // runs past the payload size gives wrong content.
        WriteHostFile(scratch.Host("payload.bin"), "lead" + payload + "next");
        HANDLE h = CreateFileA((scratch.windows + "payload.bin").c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Offset 4 is the length of "lead", the first payload byte.
        SetFilePointer(h, 4, nullptr, FILE_BEGIN);
        // The call log is cleared after the setup calls, so the lists checked later begin with the
        // action under test.
        posix::ClearCalls();
        return h;
    }
    int ExtractStored(const std::string &name, const std::string &content,
                      std::uint32_t attributes = 0x20) {
        // Kind 1 is the stored record throughout this file, and the header's payload size equals
        // the content length.
        HANDLE h = OpenPayload(content);
        std::string header = Header(1, static_cast<std::uint32_t>(content.size()), attributes);
        int result = ExtractStoredFile(h, (installDirectory + name).c_str(), Bytes(header));
        // The handle is closed whatever the result, so the handle count checked later covers only
        // the action's own handles.
        CloseHandle(h);
        return result;
    }
    std::string Path(const std::string &name) const { return installDirectory + name; }
};

TEST_F(ActionsTest, PackedTimestampOfTheShippedRecords) {
    // The packed form is pinned to fixed bytes first, so a change in packing fails here before the
    // conversion checks run.
    EXPECT_EQ(PackTime(kRecordTime), (rivar::writer::PackedBytes{0xC0, 0x3C, 0xD5, 0x4D, 0x1F}));
    std::string header = Header(0, 0);
    FILETIME local;
    ASSERT_EQ(PackedTimeToLocalFileTime(Bytes(header), &local), 1);
    // Field order: year, month, day of week (0), day, hour, minute, second, milliseconds.
    SYSTEMTIME expected = {2003, 7, 0, 10, 19, 51, 0, 0};
    FILETIME wanted;
    ASSERT_TRUE(SystemTimeToFileTime(&expected, &wanted));
    // Both halves are compared, so the conversion must agree with the system's to the tick.
    EXPECT_EQ(local.dwLowDateTime, wanted.dwLowDateTime);
    EXPECT_EQ(local.dwHighDateTime, wanted.dwHighDateTime);

    // Written files carry that local time converted to UTC: 10:51:00 in Tokyo's zone.
    ASSERT_EQ(ExtractStored("t.bin", "t"), 1);
    // The first check uses the harness's own conversion; the fixed second ties it to the nine-hour
    // offset: 19:51 local is 10:51 UTC.
    EXPECT_EQ(MTime(InstallHost("t.bin")), LocalToUnix(kRecordTime));
    EXPECT_EQ(MTime(InstallHost("t.bin")), 1057834260); // 2003-07-10 10:51:00 UTC
}

TEST_F(ActionsTest, CalendarCheckOfPackedTimes) {
    struct Case {
        Time time;
        int valid;
    };
    // Valid rows hit the edges (a leap day of 2000, the first moment of 1601, the last second of
    // 16383); each invalid row breaks one field, e.g. April 31, February 29 of 1900, hour 24,
    // second 60, or one second before 1601.
    const Case cases[] = {
        {{2003, 7, 10, 19, 51, 0}, 1},   {{2000, 2, 29, 0, 0, 0}, 1},
        {{1601, 1, 1, 0, 0, 0}, 1},      {{16383, 12, 31, 23, 59, 59}, 1},
        {{2003, 0, 10, 0, 0, 0}, 0},     {{2003, 13, 10, 0, 0, 0}, 0},
        {{2003, 7, 0, 0, 0, 0}, 0},      {{2003, 7, 32, 0, 0, 0}, 0},
        {{2003, 4, 31, 0, 0, 0}, 0},     {{1900, 2, 29, 0, 0, 0}, 0},
        {{2004, 2, 30, 0, 0, 0}, 0},     {{2003, 7, 10, 24, 0, 0}, 0},
        {{2003, 7, 10, 23, 60, 0}, 0},   {{2003, 7, 10, 23, 59, 60}, 0},
        {{1600, 12, 31, 23, 59, 59}, 0}, {{0, 1, 1, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        // The trace prints the row's date, so a failing row can be told apart.
        SCOPED_TRACE(testing::Message()
                     << c.time.year << "-" << c.time.month << "-" << c.time.day << " "
                     << c.time.hour << ":" << c.time.minute << ":" << c.time.second);
        std::string header = Header(0, 0, 0x20, PackTime(c.time));
        EXPECT_EQ(IsValidPackedTime(Bytes(header)), c.valid);
        FILETIME ignored;
        // The conversion must accept and refuse exactly the rows that the check alone does.
        EXPECT_EQ(PackedTimeToLocalFileTime(Bytes(header), &ignored), c.valid);
    }
}

TEST_F(ActionsTest, FileExistsCountsFilesAndDirectories) {
    WriteInstalled("present.txt", "x");
    std::filesystem::create_directory(InstallHost("folder"));
    EXPECT_EQ(FileExists(Path("present.txt").c_str()), 1);
    EXPECT_EQ(FileExists(Path("folder").c_str()), 1);
    // A missing path gives -1, not 0.
    EXPECT_EQ(FileExists(Path("absent.txt").c_str()), -1);
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(ActionsTest, IsArchiveNewerComparesInLocalTimeToTheSecond) {
    std::string header = Header(0, 0);
    // A missing destination gives 1 without opening anything.
    EXPECT_EQ(IsArchiveNewer(Path("absent").c_str(), Bytes(header)), 1);
    EXPECT_EQ(posix::CallCount("CreateFileA"), 0);

    // Files one second either side of the record time, and one at it: only the earlier file gives
    // 1, so an equal time is not newer.
    Time same = kRecordTime;
    Time earlier = kRecordTime;
    earlier.second -= 1;
    Time later = kRecordTime;
    later.second += 1;
    WriteInstalled("same", "x", &same);
    WriteInstalled("earlier", "x", &earlier);
    WriteInstalled("later", "x", &later);
    EXPECT_EQ(IsArchiveNewer(Path("same").c_str(), Bytes(header)), -1);
    EXPECT_EQ(IsArchiveNewer(Path("earlier").c_str(), Bytes(header)), 1);
    EXPECT_EQ(IsArchiveNewer(Path("later").c_str(), Bytes(header)), -1);

    // A file time within the record's second but past its start counts as newer.
    struct timeval times[2];
    // Access and modification times are both set to the record's second plus 500000 microseconds.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(LocalToUnix(kRecordTime));
    times[0].tv_usec = times[1].tv_usec = 500000;
    utimes(InstallHost("same").c_str(), times);
    EXPECT_EQ(IsArchiveNewer(Path("same").c_str(), Bytes(header)), -1);
    EXPECT_TRUE(posix::Dialogs().empty());
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(ActionsTest, IsArchiveNewerAsksAgainWhenTheFileCannotBeOpened) {
    // The file is older than the record, so once it opens the answer is 1.
    Time earlier = {2001, 1, 1, 0, 0, 0};
    WriteInstalled("locked", "old", &earlier);
    std::string header = Header(0, 0);
    posix::SetDialogAnswers({IDRETRY});
    // With false the open fails once: after the single queued Retry the second open succeeds.
    posix::FailCall("CreateFileA", 1, false);
    EXPECT_EQ(IsArchiveNewer(Path("locked").c_str(), Bytes(header)), 1);

    // With true the failure persists; this call shows one dialog with no answer left queued and
    // gives up with 0.
    posix::FailCall("CreateFileA", 1, true);
    EXPECT_EQ(IsArchiveNewer(Path("locked").c_str(), Bytes(header)), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(WriteMessage("locked"), WriteMessage("locked")));
    // Neither call changed the file's content.
    EXPECT_EQ(ReadHostFile(InstallHost("locked")), "old");
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(ActionsTest, RemoveFileClearsReadOnlyFirst) {
    WriteInstalled("ro.txt", "x");
    // The host file is made read-only, so the delete can only succeed after the attribute step.
    chmod(InstallHost("ro.txt").c_str(), 0444);
    EXPECT_EQ(RemoveFile(Path("ro.txt").c_str()), 1);
    EXPECT_FALSE(HostFileExists(InstallHost("ro.txt")));
    // The path is looked at for links first.
    EXPECT_THAT(CallNames(),
                ElementsAre("GetFileAttributesA", "SetFileAttributesA", "DeleteFileA"));
    EXPECT_TRUE(posix::Dialogs().empty());
}

TEST_F(ActionsTest, RemoveFileGivesUpWithOneMoreDelete) {
    // Nothing there: the attribute step fails.
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    EXPECT_EQ(RemoveFile(Path("absent").c_str()), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(DeleteMessage("absent"), DeleteMessage("absent")));
    EXPECT_THAT(CallNames(), ElementsAre("GetFileAttributesA", "SetFileAttributesA", "MessageBoxA",
                                         "SetFileAttributesA", "MessageBoxA", "DeleteFileA"));

    // The delete fails once: Cancel still tries once more, which removes the file.
    Restart();
    WriteInstalled("stuck", "x");
    posix::FailCall("DeleteFileA", 1, false);
    // The result is 0 even though the extra delete removed the file.
    EXPECT_EQ(RemoveFile(Path("stuck").c_str()), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(DeleteMessage("stuck")));
    EXPECT_FALSE(HostFileExists(InstallHost("stuck")));
}

TEST_F(ActionsTest, StoredCopyMovesAtMost0x8000BytesPerCall) {
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> calls;
    };
    // Sizes 0, 1, exactly one chunk, one past it, and three full chunks; size 0 makes no read or
    // write call.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {0x8000, {0x8000}},
        {0x8001, {0x8000, 1}},
        {0x18000, {0x8000, 0x8000, 0x8000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // The pattern repeats every 251 bytes, which does not divide 0x8000, so a chunk written at
        // the wrong place shows as a mismatch.
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>(i % 251);
        // Attributes 0x21 are read-only plus archive, which drives the attribute and move order
        // checked below.
        ASSERT_EQ(ExtractStored("copy.bin", content, 0x21), 1);
        EXPECT_EQ(CallSizes(posix::Call::ReadFile), c.calls);
        EXPECT_EQ(CallSizes(posix::Call::WriteFile), c.calls);
        EXPECT_TRUE(ReadHostFile(InstallHost("copy.bin")) == content);
        EXPECT_EQ(MTime(InstallHost("copy.bin")), LocalToUnix(kRecordTime));
        // Read-only: complete and timed before the attribute is set, after closing, and
        // only then moved from the temporary name onto the destination.
        EXPECT_THAT(CallNames(), testing::IsSupersetOf({"CreateFileA", "SetFileTime", "CloseHandle",
                                                        "SetFileAttributesA", "MoveFileExA"}));
        std::vector<std::string> names = CallNames();
        // (the last call closes the payload file)
        std::vector<std::string> tail(names.end() - 6, names.end() - 1);
        EXPECT_THAT(tail, ElementsAre("SetFileTime", "CloseHandle", "GetFileAttributesA",
                                      "SetFileAttributesA", "MoveFileExA"));
        EXPECT_FALSE(HostFileExists(InstallHost("~rivar.tmp")));
        struct stat st;
        ASSERT_EQ(stat(InstallHost("copy.bin").c_str(), &st), 0);
        // No write permission bit remains on the host file.
        EXPECT_EQ(st.st_mode & 0222, 0u);
        // Write permission is restored and the file removed, so the next case starts with no
        // destination.
        chmod(InstallHost("copy.bin").c_str(), 0644);
        std::filesystem::remove(InstallHost("copy.bin"));
    }
    EXPECT_TRUE(posix::Dialogs().empty());
}

TEST_F(ActionsTest, RetryAfterAWriteThatFailedPartWayWritesOnlyTheRest) {
    // A full disk takes the first 0x1000 bytes of the second chunk; after Retry the copy
    // goes on with the rest of that chunk, and the file holds every byte once.
    std::string content;
    // 0x10063 bytes: two full chunks and 99 more.
    for (int i = 0; i < 0x8000 * 2 + 99; ++i)
        content.push_back(static_cast<char>(i % 253));
    posix::SetDialogAnswers({IDRETRY});
    // The second write stops after 0x1000 bytes, once; the Retry writes 0x7000, so 0x8000 + 0x1000
    // + 0x7000 + 99 equals the content length.
    posix::FailWriteAfter(2, 0x1000, false);
    ASSERT_EQ(ExtractStored("full.bin", content), 1);
    EXPECT_TRUE(ReadHostFile(InstallHost("full.bin")) == content);
    EXPECT_EQ(CallSizes(posix::Call::WriteFile),
              (std::vector<std::uint32_t>{0x8000, 0x8000, 0x8000 - 0x1000, 99}));
    EXPECT_THAT(DialogTexts(), ElementsAre(WriteMessage("full.bin")));
}

TEST_F(ActionsTest, ALeftoverTemporaryFileIsReplaced) {
    // A run killed after the temporary file got its read-only attribute: the next extract
    // into that folder clears it and writes over it.
    WriteInstalled("~rivar.tmp", "half of something");
    // The leftover temporary file is read-only, like one left after its attribute was set.
    chmod(InstallHost("~rivar.tmp").c_str(), 0444);
    ASSERT_EQ(ExtractStored("whole.bin", "whole"), 1);
    EXPECT_EQ(ReadHostFile(InstallHost("whole.bin")), "whole");
    EXPECT_FALSE(HostFileExists(InstallHost("~rivar.tmp")));
    EXPECT_TRUE(posix::Dialogs().empty());
}

TEST_F(ActionsTest, CreateGoesThroughTheRecordedFlags) {
    ASSERT_EQ(ExtractStored("flags.bin", "abc"), 1);
    const auto &calls = posix::Calls();
    ASSERT_GE(calls.size(), 2u);
    // calls[0] is the GetFileAttributesA look for links.
    const auto &create = calls[1]; // after the look for links
    EXPECT_EQ(create.function, posix::Call::CreateFileA);
    // The content goes to the temporary name in the destination's folder, then one move
    // with replace and write-through puts it in place.
    EXPECT_EQ(create.path, Path("~rivar.tmp"));
    auto move = std::find_if(calls.begin(), calls.end(), [](const posix::CallRecord &c) {
        return c.function == posix::Call::MoveFileExA;
    });
    ASSERT_NE(move, calls.end());
    EXPECT_EQ(move->path, Path("~rivar.tmp"));
    EXPECT_EQ(move->text, Path("flags.bin"));
    EXPECT_EQ(move->flags, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // GENERIC_WRITE, no sharing, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH alone.
    EXPECT_EQ(create.access, GENERIC_WRITE);
    EXPECT_EQ(create.share, 0u);
    EXPECT_EQ(create.disposition, CREATE_ALWAYS);
    EXPECT_EQ(create.flags, FILE_FLAG_WRITE_THROUGH);
}

// Every way an extract action can give up leaves nothing at the destination.
TEST_F(ActionsTest, GivingUpRemovesTheDestination) {
    struct Case {
        const char *what;
        const char *function;
        int nth;
        bool compressed;
        std::string text; // empty: the destination's write message
    };
    const Case cases[] = {
        {"create", "CreateFileA", 1, false, ""},
        {"copy: reading", "ReadFile", 2, false, "file が読み込めません"},
        {"copy: writing", "WriteFile", 2, false, ""},
        {"time", "SetFileTime", 1, false, ""},
        {"attributes", "SetFileAttributesA", 1, false, ""},
        {"decode: reading", "ReadFile", 2, true, "file が読み込めません"},
        {"decode: writing", "WriteFile", 1, true, ""},
        {"decoded, then the time", "SetFileTime", 1, true, ""},
        {"decoded, then the attributes", "SetFileAttributesA", 1, true, ""},
        {"move", "MoveFileExA", 1, false, ""},
        {"decoded, then the move", "MoveFileExA", 1, true, ""},
    };
    // At 0x9000 bytes the stored copy needs a second read and write, which the rows with nth 2
    // fail.
    std::string content(0x9000, 'c');
    std::string stream = LiteralStream(content);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        // Retry then Cancel, so every row shows its text twice, before the retry and before giving
        // up.
        posix::SetDialogAnswers({IDRETRY, IDCANCEL});
        HANDLE h = OpenPayload(c.compressed ? CompressedPayload(stream) : content);
        // The failure persists, so the retry fails the same way.
        posix::FailCall(c.function, c.nth, true);
        std::string header = c.compressed
                                 ? Header(17, static_cast<std::uint32_t>(stream.size() + 8))
                                 : Header(1, static_cast<std::uint32_t>(content.size()));
        std::string path = Path("given-up.bin");
        int result = c.compressed ? ExtractCompressedFile(h, path.c_str(), Bytes(header))
                                  : ExtractStoredFile(h, path.c_str(), Bytes(header));
        EXPECT_EQ(result, 0);
        // An empty text column stands for the destination's write message; read failures show the
        // read text.
        std::string text = c.text.empty() ? WriteMessage("given-up.bin") : c.text;
        EXPECT_THAT(DialogTexts(), ElementsAre(text, text));
        EXPECT_FALSE(HostFileExists(InstallHost("given-up.bin")));
        EXPECT_FALSE(HostFileExists(InstallHost("~rivar.tmp")));
        // The one open handle is the payload file, closed just below.
        EXPECT_EQ(posix::OpenHandleCount(), 1); // only the payload file
        CloseHandle(h);
    }
}

TEST_F(ActionsTest, ANameInAMissingFolderFailsAtTheCreate) {
    // The backslash puts the name inside a folder that does not exist; no answer is queued, so one
    // dialog ends the action.
    EXPECT_EQ(ExtractStored("missing\\file.bin", "abc"), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre(WriteMessage("missing\\file.bin")));
    EXPECT_FALSE(HostFileExists(InstallHost("missing")));
}

TEST_F(ActionsTest, AStoredPayloadCutShortEndsWithTheReadDialog) {
    // The header announces more than the file holds: the short read is a failed read.
    HANDLE h = OpenPayload("short");
    std::string header = Header(1, 0x100);
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    EXPECT_EQ(ExtractStoredFile(h, Path("short.bin").c_str(), Bytes(header)), 0);
    EXPECT_THAT(DialogTexts(), ElementsAre("file が読み込めません", "file が読み込めません"));
    // The position goes back to where the read began, so Retry reads the same bytes again.
    EXPECT_THAT(CallNames(),
                ElementsAre("GetFileAttributesA", "CreateFileA", "ReadFile", "SetFilePointer",
                            "MessageBoxA", "ReadFile", "SetFilePointer", "MessageBoxA",
                            "CloseHandle", "DeleteFileA"));
    for (const auto &call : posix::Calls())
        if (call.function == posix::Call::ReadFile) {
            // Each read asks for 256 bytes and gets 9.
            EXPECT_EQ(call.count, 256);
            EXPECT_EQ(call.done, 9);
        }
    EXPECT_FALSE(HostFileExists(InstallHost("short.bin")));
    CloseHandle(h);
}

TEST_F(ActionsTest, CompressedRecordIsDecodedTimedAndMarked) {
    TokenStream tokens;
    // Eleven literals, then a match of 18 bytes that, as the expected text shows, repeats them
    // from their start: 11 + 18 = 29 bytes.
    for (unsigned char c : std::string("compressed "))
        tokens.Literal(c);
    tokens.Match(4078, 18);
    HANDLE h = OpenPayload(CompressedPayload(tokens.bytes));
    // Attribute 0x02 is hidden, checked at the end through FindFirstFileA.
    std::string header = Header(17, static_cast<std::uint32_t>(tokens.bytes.size() + 8), 0x02);
    EXPECT_EQ(ExtractCompressedFile(h, Path("c.bin").c_str(), Bytes(header)), 1);
    CloseHandle(h);
    // The output is checked against the writer's decoder and against the literal text.
    EXPECT_EQ(ReadHostFile(InstallHost("c.bin")), rivar::writer::lzss::Decode(tokens.bytes));
    EXPECT_EQ(ReadHostFile(InstallHost("c.bin")), "compressed compressed compres");
    EXPECT_EQ(MTime(InstallHost("c.bin")), LocalToUnix(kRecordTime));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(Path("c.bin").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
}

} // namespace
