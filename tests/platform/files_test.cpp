// Files through the Win32 calls: Windows paths, reading and writing, the read-only
// attribute (enforced even for root), other attributes, searches and file times.
#include "support/world.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// Win gives the Windows spelling of a path under the scratch folder, the form the Win32 calls
// take, while scratch.Host gives the same place on the host for checking results directly.
class FilesTest : public WorldTest {
  protected:
    std::string Win(const std::string &relative) const { return scratch.windows + relative; }

    // No security attributes or template; share defaults to 0, so unless a test passes sharing the
    // handle admits no other opener.
    HANDLE Open(const std::string &relative, DWORD access, DWORD disposition, DWORD share = 0,
                DWORD flags = 0) {
        return CreateFileA(Win(relative).c_str(), access, share, nullptr, disposition, flags,
                           nullptr);
    }

    // Reads 64 bytes at a time until a read fails or returns zero bytes, the end-of-file signal,
    // so the result is the rest of the file from the current position.
    std::string ReadAll(HANDLE h) {
        std::string out;
        char buffer[64];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
            out.append(buffer, got);
        return out;
    }

    // Takes the attributes from a search and returns 0xFFFFFFFF, the value of
    // INVALID_FILE_ATTRIBUTES, when nothing matches; the search handle is closed so handle counts
    // stay at zero.
    DWORD Attributes(const std::string &relative) {
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(Win(relative).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE)
            return 0xFFFFFFFFu;
        FindClose(h);
        return data.dwFileAttributes;
    }
};

TEST_F(FilesTest, WindowsPathsMapToHostPathsWithCaseInsensitiveComponents) {
    std::filesystem::create_directories(scratch.Host("Data/Sub"));
    WriteHostFile(scratch.Host("Data/Sub/File.TXT"), "x");

    // The drive letter is dropped and backslashes become slashes; a trailing separator stays.
    EXPECT_EQ(posix::HostPath("C:\\tmp\\a b\\c.txt"), "/tmp/a b/c.txt");
    EXPECT_EQ(posix::HostPath("\\tmp\\dir\\"), "/tmp/dir/");
    EXPECT_EQ(posix::WindowsPath("/tmp/a/b.exe"), "\\tmp\\a\\b.exe");
    // The trail byte of ソ (0x83 0x5C) is no separator.
    EXPECT_EQ(posix::HostPath("\\tmp\\\x83\x5C\\x"), "/tmp/\xE3\x82\xBD/x");

    // Any drive letter, here D:, leads to the same host root.
    std::string drive = "D:" + scratch.windows;
    // Each component is matched without regard to case, and the result takes the spelling found on
    // disk.
    EXPECT_EQ(posix::HostPath(drive + "DATA\\sub\\file.txt"), scratch.Host("Data/Sub/File.TXT"));
    // A name that does not exist keeps its spelling; its folders are still matched.
    EXPECT_EQ(posix::HostPath(scratch.windows + "data\\SUB\\New.bin"),
              scratch.Host("Data/Sub/New.bin"));

    HANDLE h = Open("data\\sub\\FILE.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(h), "x");
    CloseHandle(h);
    WIN32_FIND_DATAA data;
    h = FindFirstFileA(Win("DATA\\SUB\\file.txt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The search reports the name as stored, not as asked.
    EXPECT_STREQ(data.cFileName, "File.TXT");
    FindClose(h);
    // Every handle this test opened has been closed again.
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(FilesTest, CreateWriteReadSeekAndSize) {
    HANDLE h = Open("f.bin", GENERIC_WRITE, CREATE_ALWAYS, 0, FILE_FLAG_WRITE_THROUGH);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    char buffer[16];
    // got starts at 99 so the check shows a failing read still sets it to zero.
    DWORD got = 99;
    EXPECT_FALSE(ReadFile(h, buffer, 4, &got, nullptr)); // a write-only handle
    EXPECT_EQ(got, 0u);
    CloseHandle(h);

    h = Open("F.BIN", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // high starts at 7 so the check shows GetFileSize writes the upper half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(ReadFile(h, buffer, 5, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "hello");
    // Five back from the end of 11 bytes is position 6, where "world" starts.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "world");
    // At the end a read succeeds and delivers nothing.
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    // A position before the start fails and leaves the position alone.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // From position 11, -12 would land at -1.
    EXPECT_EQ(SetFilePointer(h, -12, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    // Past the end is allowed; past 32 bits only with a high part.
    EXPECT_EQ(SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), 0x80000001u);
    // Another 0x7FFFFFFF would pass 0xFFFFFFFF, which cannot be returned without a high part, so
    // the call fails.
    EXPECT_EQ(SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    LONG highPart = 1;
    // With highPart 1 the target is 0x100000010: the low half 16 is returned and highPart keeps 1.
    EXPECT_EQ(SetFilePointer(h, 16, &highPart, FILE_BEGIN), 16u);
    EXPECT_EQ(highPart, 1);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr)); // a read-only handle
    CloseHandle(h);
    // A closed handle is no longer valid, so closing it again fails.
    EXPECT_FALSE(CloseHandle(h));

    // CREATE_ALWAYS truncates an existing file.
    h = Open("f.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(ReadHostFile(scratch.Host("f.bin")), "");

    EXPECT_EQ(Open("missing.bin", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // Creation fails when a folder on the way is missing; no folders are made for it.
    EXPECT_EQ(Open("no\\such\\dir.bin", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    std::filesystem::create_directory(scratch.Host("dir"));
    // A folder cannot be opened as a file.
    EXPECT_EQ(Open("dir", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

// The flags of the descriptor open on `hostPath`, from /proc/self/fdinfo.
long OpenFlagsOf(const std::string &hostPath) {
    // Reads each descriptor's link target; for one equal to hostPath it parses the number after
    // "flags:" in its fdinfo, the last match winning, and returns -1 when none matches.
    DIR *dir = opendir("/proc/self/fd");
    long flags = -1;
    while (dirent *e = readdir(dir)) {
        // Zero-filled, and readlink gets one byte less than its size, so the target always ends in
        // a NUL.
        char target[PATH_MAX] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && hostPath == target) {
            std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
            std::string key;
            while (info >> key)
                if (key == "flags:") {
                    // fdinfo writes the flags in octal.
                    info >> std::oct >> flags;
                    break;
                }
        }
    }
    closedir(dir);
    return flags;
}

TEST_F(FilesTest, WriteThroughWritesSynchronously) {
    HANDLE h = Open("sync.bin", GENERIC_WRITE, CREATE_ALWAYS, 0, FILE_FLAG_WRITE_THROUGH);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Link targets are fully resolved paths, so the expected path goes through canonical; the
    // flags are read while the handle is still open.
    long flags = OpenFlagsOf(std::filesystem::canonical(scratch.Host("sync.bin")).string());
    CloseHandle(h);
    ASSERT_NE(flags, -1);
    // FILE_FLAG_WRITE_THROUGH must open the descriptor with O_DSYNC, and a handle opened without
    // it must not have it.
    EXPECT_NE(flags & O_DSYNC, 0);

    h = Open("plain.bin", GENERIC_WRITE, CREATE_ALWAYS);
    flags = OpenFlagsOf(std::filesystem::canonical(scratch.Host("plain.bin")).string());
    CloseHandle(h);
    EXPECT_EQ(flags & O_DSYNC, 0);
}

TEST_F(FilesTest, ReadOnlyAttributeHoldsEvenForRoot) {
    WriteHostFile(scratch.Host("ro.txt"), "keep");
    // Set through an upper-case spelling of the name.
    ASSERT_TRUE(SetFileAttributesA(Win("RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(stat(scratch.Host("ro.txt").c_str(), &st), 0);
    // The read-only attribute clears all three write bits of the mode.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_NE(Attributes("ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);

    // Root ignores mode bits, so for root these refusals must come from the attribute check
    // itself; CREATE_ALWAYS is refused too, so the file cannot be truncated.
    EXPECT_EQ(Open("ro.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open("ro.txt", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA(Win("ro.txt").c_str()));
    HANDLE h = Open("ro.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(h), "keep");
    CloseHandle(h);

    // Attributes 0 clear read-only and give the owner write permission back.
    ASSERT_TRUE(SetFileAttributesA(Win("ro.txt").c_str(), 0));
    ASSERT_EQ(stat(scratch.Host("ro.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(Attributes("ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(DeleteFileA(Win("ro.txt").c_str()));
    EXPECT_FALSE(HostFileExists(scratch.Host("ro.txt")));
}

TEST_F(FilesTest, DeleteAndSetAttributesFailWhereWindowsFails) {
    std::filesystem::create_directory(scratch.Host("dir"));
    // DeleteFileA removes files only; the folder stays.
    EXPECT_FALSE(DeleteFileA(Win("dir").c_str()));
    EXPECT_TRUE(HostFileExists(scratch.Host("dir")));
    EXPECT_FALSE(DeleteFileA(Win("missing").c_str()));
    EXPECT_FALSE(SetFileAttributesA(Win("missing").c_str(), 0));

    // A file open without delete sharing cannot be deleted or opened for writing.
    WriteHostFile(scratch.Host("open.bin"), "x");
    // This handle shares reading only: a second reader is admitted, while a writer and a delete
    // are refused.
    HANDLE h = Open("open.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA(Win("open.bin").c_str()));
    EXPECT_EQ(Open("open.bin", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ),
              INVALID_HANDLE_VALUE);
    HANDLE second = Open("open.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
    CloseHandle(h);
    // Once the last handle is closed, the delete succeeds.
    EXPECT_TRUE(DeleteFileA(Win("open.bin").c_str()));
}

TEST_F(FilesTest, SearchReportsAttributesSizeAndKind) {
    WriteHostFile(scratch.Host("a.dat"), std::string(1234, 'a'));
    std::filesystem::create_directory(scratch.Host("Folder"));

    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(Win("a.dat").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A file never given attributes reports ARCHIVE alone, not NORMAL.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE); // a file never given attributes
    // The open search counts as one handle until FindClose.
    EXPECT_EQ(posix::OpenHandleCount(), 1);
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(posix::OpenHandleCount(), 0);

    // Lower-case "folder" finds "Folder".
    EXPECT_NE(Attributes("folder") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(FindFirstFileA(Win("nothing").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFileA(Win("missing\\a.dat").c_str(), &data), INVALID_HANDLE_VALUE);

    // Hidden, system and the rest live in an extended attribute where there is one.
    const DWORD wanted = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(Win("a.dat").c_str(), wanted));
    char probe[32];
    // Reads user.DOSATTRIB after the set; where the file system has no such attribute, only
    // read-only, kept in the mode bits, can be checked and the rest is skipped.
    if (getxattr(scratch.Host("a.dat").c_str(), "user.DOSATTRIB", probe, sizeof probe) < 0) {
        EXPECT_EQ(Attributes("a.dat") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
        GTEST_SKIP() << "no user extended attributes on this file system";
    }
    EXPECT_EQ(Attributes("a.dat"), wanted);
    ASSERT_TRUE(SetFileAttributesA(Win("a.dat").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Attributes("a.dat"), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributesA(Win("a.dat").c_str(), 0));
    // Zero attributes are reported as NORMAL.
    EXPECT_EQ(Attributes("a.dat"), FILE_ATTRIBUTE_NORMAL);
    // Replacing the file gives it a fresh start.
    ASSERT_TRUE(SetFileAttributesA(Win("a.dat").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // CREATE_ALWAYS on the existing file resets its attributes to ARCHIVE.
    HANDLE w = CreateFileA(Win("a.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_WRITE_THROUGH, nullptr);
    CloseHandle(w);
    EXPECT_EQ(Attributes("a.dat"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FilesTest, LastWriteTimeRoundTripsWithFractions) {
    HANDLE h =
        CreateFileA(Win("t.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct stat before;
    ASSERT_EQ(stat(scratch.Host("t.bin").c_str(), &before), 0);
    // 2021-06-15 12:00:00.1234567 UTC
    const std::uint64_t value = (1623758400ull + 11644473600ull) * 10000000ull + 1234567;
    // Low 32 bits first, then the high 32.
    FILETIME ft{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    FILETIME back{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &back));
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
    CloseHandle(h);

    struct stat st;
    ASSERT_EQ(stat(scratch.Host("t.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1623758400);
    // 1234567 ticks of 100 ns are 123456700 ns, so no part of the fraction is lost.
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    // The access time was not asked to change.
    EXPECT_EQ(st.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, before.st_atim.tv_nsec);

    WIN32_FIND_DATAA data;
    HANDLE f = FindFirstFileA(Win("t.bin").c_str(), &data);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FindClose(f);
    // The search reports the same write time.
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, ft.dwHighDateTime);

    // Times change only through a handle that may write.
    h = CreateFileA(Win("t.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    // SetFileTime refuses through a read-only handle.
    EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

// A symbolic link is reported as itself, a reparse point, the way Windows reports its
// links and junctions: a directory one when it leads to a folder. A link in the middle of
// a name is followed.
TEST_F(FilesTest, LinksAreReportedAsReparsePoints) {
    std::filesystem::create_directories(scratch.Host("elsewhere/dir"));
    WriteHostFile(scratch.Host("elsewhere/file.txt"), "outside");
    WriteHostFile(scratch.Host("elsewhere/dir/inner.txt"), "inner");
    ASSERT_EQ(symlink(scratch.Host("elsewhere/dir").c_str(), scratch.Host("to-dir").c_str()), 0);
    // to-dir's target is absolute, to-file's relative to the link's own folder, and dangling leads
    // nowhere.
    ASSERT_EQ(symlink("elsewhere/file.txt", scratch.Host("to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", scratch.Host("dangling").c_str()), 0);
    const struct {
        const char *name;
        DWORD attributes;
        bool link;
    } cases[] = {
        {"to-dir", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, true},
        {"TO-FILE", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, true},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, true},
        {"to-dir\\inner.txt", FILE_ATTRIBUTE_ARCHIVE, false},
        {"elsewhere\\dir", FILE_ATTRIBUTE_DIRECTORY, false},
    };
    // TO-FILE is matched without regard to case; a link to a file or to nothing reports ARCHIVE
    // beside REPARSE_POINT, and a link in the middle of a path is followed to the file inside.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(Win(c.name).c_str(), &data);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_EQ(data.dwFileAttributes, c.attributes);
        // GetFileAttributesA must agree with the search.
        EXPECT_EQ(GetFileAttributesA(Win(c.name).c_str()), c.attributes);
        if (c.link) {
            // In a search result dwReserved0 carries the reparse tag.
            EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_SYMLINK);
            EXPECT_EQ(data.nFileSizeLow, 0u) << "the link's own size";
        } else {
            EXPECT_EQ(data.dwReserved0, 0u);
        }
    }
    // A name that ends in a separator is a folder, reached through a link too.
    EXPECT_EQ(GetFileAttributesA(Win("to-dir\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // A trailing separator after a link to a file fails, since what it leads to is no folder.
    EXPECT_EQ(GetFileAttributesA(Win("to-file\\").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, GetFileAttributesTellsWhatIsMissing) {
    WriteHostFile(scratch.Host("plain.txt"), "x");
    EXPECT_EQ(GetFileAttributesA(Win("PLAIN.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    // The scratch folder's own Windows path reports as a folder.
    EXPECT_EQ(GetFileAttributesA(scratch.windows.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributesA(Win("plain.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(GetFileAttributesA(Win("plain.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(SetFileAttributesA(Win("plain.txt").c_str(), 0));

    EXPECT_EQ(GetFileAttributesA(Win("missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // A missing last component gives FILE_NOT_FOUND; a missing folder on the way, or a file used
    // as a folder, gives PATH_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(Win("missing\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(Win("plain.txt\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A write that fails part way reports the bytes it wrote, whether a real limit stops it
// or an injected full disk.
TEST_F(FilesTest, AWriteThatFailsPartWayReportsWhatItWrote) {
    // A real one: a file size limit, in a child process of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 1000 bytes, so 1000 of the 4000 bytes can be written.
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        HANDLE h = CreateFileA(Win("limited.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               0, nullptr);
        std::string data(4000, 'd');
        DWORD written = 0;
        BOOL ok = WriteFile(h, data.data(), 4000, &written, nullptr);
        DWORD error = GetLastError();
        CloseHandle(h);
        // Each failed check sets its own bit, so the exit status names every failure at once;
        // _exit leaves without running the cleanup the child inherited from the test process.
        int failures = (ok ? 1 : 0) | (written != 1000 ? 2 : 0) |
                       (error != static_cast<DWORD>(ERROR_DISK_FULL) ? 4 : 0);
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: wrong count, 4: wrong error";
    // The file holds exactly the 1000 bytes reported.
    EXPECT_EQ(ReadHostFile(scratch.Host("limited.bin")), std::string(1000, 'd'));

    // An injected one, once and for good.
    HANDLE h = Open("full.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // As the calls below show, the second WriteFile from here writes five bytes and fails with
    // ERROR_DISK_FULL, and false leaves later writes alone, as the "abc" write shows.
    posix::FailWriteAfter(2, 5, false);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "first", 5, &written, nullptr));
    EXPECT_FALSE(WriteFile(h, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(written, 5u);
    // Calls() logs each call: the last WriteFile asked for 10 bytes, wrote 5 and failed.
    EXPECT_EQ(posix::Calls().back().function, posix::Call::WriteFile);
    EXPECT_EQ(posix::Calls().back().count, 10);
    EXPECT_EQ(posix::Calls().back().done, 5);
    EXPECT_TRUE(posix::Calls().back().failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
    // From the next write on, true makes every write stop after two bytes, so both "xyz" writes
    // leave "xy".
    posix::FailWriteAfter(1, 2, true);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(WriteFile(h, "xyz", 3, &written, nullptr));
        EXPECT_EQ(written, 2u);
    }
    // Ends the repeating fault before setting the next one.
    posix::ClearFaults();
    posix::FailWriteAfter(1, 100, false);
    // The fault fires even when the write is smaller than the allowance, writing its one byte and
    // still failing.
    EXPECT_FALSE(WriteFile(h, "!", 1, &written, nullptr)) << "fewer bytes than allowed";
    EXPECT_EQ(written, 1u);
    CloseHandle(h);
    // "first" + "01234" + "abc" + "xy" + "xy" + "!".
    EXPECT_EQ(ReadHostFile(scratch.Host("full.bin")), "first01234abcxyxy!");
}

TEST_F(FilesTest, MoveRenamesAndReplacesOnlyWhenAsked) {
    auto move = [&](const char *from, const char *to, DWORD flags) {
        return MoveFileExA(Win(from).c_str(), Win(to).c_str(), flags);
    };
    // Without REPLACE_EXISTING an existing target is refused with ERROR_ALREADY_EXISTS.
    const DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    WriteHostFile(scratch.Host("a.txt"), "new");
    WriteHostFile(scratch.Host("b.txt"), "old");

    EXPECT_FALSE(move("a.txt", "b.txt", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadHostFile(scratch.Host("b.txt")), "old");
    ASSERT_TRUE(move("A.TXT", "b.txt", replace));
    EXPECT_FALSE(HostFileExists(scratch.Host("a.txt")));
    EXPECT_EQ(ReadHostFile(scratch.Host("b.txt")), "new");

    // To a new name, and to another spelling of its own name.
    ASSERT_TRUE(move("b.txt", "c.txt", 0));
    // Moving to another case of the same name must change the spelling on disk rather than fail as
    // a clash.
    ASSERT_TRUE(move("c.txt", "C.Txt", 0));
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(scratch.host))
        names.push_back(e.path().filename().string());
    // The scratch folder holds only this one file, spelled as asked.
    EXPECT_EQ(names, std::vector<std::string>{"C.Txt"});

    // What is not found.
    EXPECT_FALSE(move("missing.txt", "d.txt", replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(move("c.txt", "nowhere\\d.txt", replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // Never onto a folder or a read-only file.
    std::filesystem::create_directory(scratch.Host("folder"));
    EXPECT_FALSE(move("c.txt", "folder", replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    WriteHostFile(scratch.Host("ro.txt"), "ro");
    ASSERT_TRUE(SetFileAttributesA(Win("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(move("c.txt", "ro.txt", replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadHostFile(scratch.Host("ro.txt")), "ro");
    // Read-only is cleared, so the checks below test sharing alone.
    ASSERT_TRUE(SetFileAttributesA(Win("ro.txt").c_str(), 0));

    // A file open without FILE_SHARE_DELETE is neither moved nor replaced.
    HANDLE h = Open("c.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    EXPECT_FALSE(move("c.txt", "e.txt", replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Replacing a target that is open without delete sharing fails with ERROR_ACCESS_DENIED, not
    // ERROR_SHARING_VIOLATION.
    EXPECT_FALSE(move("ro.txt", "c.txt", replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
    // With FILE_SHARE_DELETE added, the open file may be moved.
    h = Open("c.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(move("c.txt", "e.txt", replace));
    CloseHandle(h);

    // A link at the new name is replaced itself; what it led to is left alone.
    WriteHostFile(scratch.Host("folder/target.txt"), "target");
    ASSERT_EQ(symlink("folder/target.txt", scratch.Host("link.txt").c_str()), 0);
    ASSERT_TRUE(move("e.txt", "link.txt", replace));
    EXPECT_EQ(ReadHostFile(scratch.Host("folder/target.txt")), "target");
    struct stat st;
    ASSERT_EQ(lstat(scratch.Host("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadHostFile(scratch.Host("link.txt")), "new");

    // Two names of one file: the new name stays.
    ASSERT_EQ(link(scratch.Host("link.txt").c_str(), scratch.Host("hard.txt").c_str()), 0);
    ASSERT_TRUE(move("hard.txt", "link.txt", replace));
    EXPECT_FALSE(HostFileExists(scratch.Host("hard.txt")));
    EXPECT_EQ(ReadHostFile(scratch.Host("link.txt")), "new");
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(FilesTest, CreateDirectoryMakesOneFolder) {
    std::filesystem::create_directory(scratch.Host("Data"));
    // The parent Data is found without regard to case; the new folder keeps the spelling given.
    EXPECT_TRUE(CreateDirectoryA(Win("data\\New").c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Host("Data/New")));
    EXPECT_FALSE(CreateDirectoryA(Win("DATA\\new").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    WriteHostFile(scratch.Host("file"), "x");
    // A file already at the name gives ERROR_ALREADY_EXISTS too.
    EXPECT_FALSE(CreateDirectoryA(Win("file").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only one folder is made: a missing parent is not created.
    EXPECT_FALSE(CreateDirectoryA(Win("missing\\new").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The GetLastError call above is itself logged, so CreateDirectoryA is second to last,
    // recorded with the Windows path as passed.
    EXPECT_EQ(posix::Calls().back().function, posix::Call::GetLastError);
    EXPECT_EQ(posix::Calls()[posix::Calls().size() - 2].path, Win("missing\\new"));
}

} // namespace
