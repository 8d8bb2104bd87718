// The instruments around the stand-in: the call record's fields, the call table, faults on
// closes, and recording turned off.
#include "support/world.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Test fixture over WorldTest with two helpers. One builds Windows paths inside the scratch area.
// The other returns the newest call record and checks what kind of call it is.
class InstrumentsTest : public WorldTest {
  protected:
    // The result is the exact string handed to the calls, so a recorded path can be compared with
    // it directly.
    std::string Win(const std::string &relative) const { return scratch.windows + relative; }

    // The last recorded call, which must be of `function`.
    const posix::CallRecord &Last(posix::Call function) {
        // Last returns a reference, so when nothing was recorded it needs an object that outlives
        // the call. This static empty record fills that role, and the test fails without touching
        // an empty list.
        static const posix::CallRecord none{};
        if (posix::Calls().empty()) {
            ADD_FAILURE() << "nothing recorded";
            return none;
        }
        // Only the newest record is read. Each check must therefore come straight after the call
        // it inspects, with no other platform call in between.
        const posix::CallRecord &call = posix::Calls().back();
        // A wrong kind is a non-fatal failure. The record is still returned, so the field checks
        // that follow still run.
        EXPECT_EQ(call.function, function);
        return call;
    }
};

TEST_F(InstrumentsTest, TheTableNamesEveryFunctionOnce) {
    // Every id from 0 to kCallCount - 1 must have a name, and that name must lead back to the same
    // id. This makes the names and ids a one-to-one table.
    for (std::size_t i = 0; i < posix::kCallCount; ++i) {
        const posix::Call id = static_cast<posix::Call>(i);
        const char *name = posix::CallName(id);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(posix::CallByName(name), id) << name;
    }
    EXPECT_EQ(posix::CallByName("ReadFile"), posix::Call::ReadFile);
    // Lookup needs the exact name, so a different letter case or an extra suffix finds nothing.
    EXPECT_EQ(posix::CallByName("readfile"), std::nullopt);
    EXPECT_EQ(posix::CallByName("ReadFileEx"), std::nullopt);
    testing::Message shown;
    // A Call streams as its table name.
    shown << posix::Call::RegCloseKey;
    EXPECT_EQ(shown.GetString(), "RegCloseKey");
}

TEST_F(InstrumentsTest, AFaultOnANameNotInTheTableStopsTheTest) {
    // FailCall and CallCount also accept names. A name with no table entry ends the process, and
    // the death message must contain that name.
    EXPECT_DEATH(posix::FailCall("WriteFileA", 1, false), "WriteFileA");
    EXPECT_DEATH(posix::CallCount("CreateFile"), "CreateFile");
}

TEST_F(InstrumentsTest, FileCallsAreRecordedAsFields) {
    const std::string path = Win("f.bin");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Records keep handles as uintptr_t. CreateFileA stores the new handle both in handle and,
    // widened, in result.
    const std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(h);
    {
        const posix::CallRecord &call = Last(posix::Call::CreateFileA);
        EXPECT_EQ(call.path, path);
        EXPECT_EQ(call.access, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(call.share, FILE_SHARE_READ);
        EXPECT_EQ(call.disposition, CREATE_ALWAYS);
        EXPECT_EQ(call.flags, FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(call.handle, handle);
        EXPECT_EQ(call.result, static_cast<std::int64_t>(handle));
        EXPECT_FALSE(call.failed);
    }

    DWORD moved = 0;
    // WriteFile records the bytes asked for in count and the bytes written in done.
    ASSERT_TRUE(WriteFile(h, "abc", 3, &moved, nullptr));
    EXPECT_EQ(Last(posix::Call::WriteFile).handle, handle);
    EXPECT_EQ(Last(posix::Call::WriteFile).count, 3);
    EXPECT_EQ(Last(posix::Call::WriteFile).done, 3);

    // Writing 3 bytes left the position at 3, and moving -2 from there gives 1. The signed
    // distance is recorded in count and the move method in flags.
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 1u);
    EXPECT_EQ(Last(posix::Call::SetFilePointer).count, -2);
    EXPECT_EQ(Last(posix::Call::SetFilePointer).flags, FILE_CURRENT);
    EXPECT_EQ(Last(posix::Call::SetFilePointer).result, 1);

    char buffer[10];
    // From position 1 only "bc" remains. So count records the 10 bytes asked for, and done records
    // the 2 that were read.
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(Last(posix::Call::ReadFile).count, 10);
    EXPECT_EQ(Last(posix::Call::ReadFile).done, 2);

    FILETIME written{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    // The time field packs the FILETIME into one 64-bit value, with the high part in the upper 32
    // bits.
    EXPECT_EQ(Last(posix::Call::GetFileTime).time,
              (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(Last(posix::Call::CloseHandle).handle, handle);

    // A failed call says so and keeps its arguments.
    EXPECT_FALSE(ReadFile(h, buffer, 4, &moved, nullptr));
    // The handle was closed just above, so this read fails. The record keeps the 4 bytes asked for
    // and reports 0 done.
    EXPECT_TRUE(Last(posix::Call::ReadFile).failed);
    EXPECT_EQ(Last(posix::Call::ReadFile).count, 4);
    EXPECT_EQ(Last(posix::Call::ReadFile).done, 0);

    ASSERT_TRUE(SetFileAttributesA(path.c_str(), 0));
    EXPECT_EQ(Last(posix::Call::SetFileAttributesA).path, path);
    EXPECT_EQ(Last(posix::Call::SetFileAttributesA).flags, 0u);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_EQ(Last(posix::Call::DeleteFileA).path, path);
}

// 0xFFFFFFFF is also a true position: only a failure is recorded as one.
TEST_F(InstrumentsTest, APositionThatLooksLikeTheFailureValueIsNoFailure) {
    const std::string path = Win("g.bin");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Moving to -1 from the start lands before the file. The call returns INVALID_SET_FILE_POINTER
    // and is recorded as failed.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(Last(posix::Call::SetFilePointer).failed);
    LONG high = -1; // with the high part, a distance of -1
    // With high set to -1, the low -1 joins it into a 64-bit distance of -1. From position 0 that
    // is still before the start, so this call also fails.
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(Last(posix::Call::SetFilePointer).failed) << "before the start";
    high = 0;
    // With high set to 0, the low -1 is read as the unsigned value 0xFFFFFFFF, which is a position
    // past the end. The return value equals the failure value, but high stays 0 and the record is
    // not marked failed.
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(high, 0);
    EXPECT_FALSE(Last(posix::Call::SetFilePointer).failed) << "position 0xFFFFFFFF";
    CloseHandle(h);
}

TEST_F(InstrumentsTest, RegistryAndUserInterfaceCallsAreRecordedAsFields) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\R", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // RegCreateKeyExA records the subkey in path, the parent key in handle and the access mask in
    // flags.
    EXPECT_EQ(Last(posix::Call::RegCreateKeyExA).path, "Software\\R");
    EXPECT_EQ(Last(posix::Call::RegCreateKeyExA).handle,
              reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER));
    EXPECT_EQ(Last(posix::Call::RegCreateKeyExA).flags, KEY_ALL_ACCESS);
    // The data is "1.5" with its terminator, 4 bytes in all. The value name goes to text, the size
    // to count and the type to flags.
    ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, reinterpret_cast<const BYTE *>("1.5"), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(Last(posix::Call::RegSetValueExA).text, "V");
    EXPECT_EQ(Last(posix::Call::RegSetValueExA).count, 4);
    EXPECT_EQ(Last(posix::Call::RegSetValueExA).flags, REG_SZ);

    DWORD size = 0;
    // With no data buffer, the size query is recorded with count -1, and done carries the 4 bytes
    // that are needed.
    ASSERT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(Last(posix::Call::RegQueryValueExA).count, -1) << "a size query offers no room";
    EXPECT_EQ(Last(posix::Call::RegQueryValueExA).done, 4);
    BYTE small[2];
    size = sizeof small;
    // A 2-byte buffer cannot hold 4 bytes. The call returns ERROR_MORE_DATA and is recorded as
    // failed, with 2 offered in count and 4 needed in done.
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(Last(posix::Call::RegQueryValueExA).count, 2);
    EXPECT_EQ(Last(posix::Call::RegQueryValueExA).done, 4);
    EXPECT_TRUE(Last(posix::Call::RegQueryValueExA).failed);
    EXPECT_EQ(Last(posix::Call::RegQueryValueExA).result, ERROR_MORE_DATA);
    RegCloseKey(key);

    posix::SetStringTable({"first"});
    char text[16];
    // Id 1 gives the single entry set just above. The call returns the 5 characters copied, and it
    // records the id in flags, the buffer size 16 in count and the string in text.
    ASSERT_EQ(LoadStringA(nullptr, 1, text, sizeof text), 5);
    EXPECT_EQ(Last(posix::Call::LoadStringA).flags, 1u);
    EXPECT_EQ(Last(posix::Call::LoadStringA).text, "first");
    EXPECT_EQ(Last(posix::Call::LoadStringA).count, 16);
    EXPECT_EQ(Last(posix::Call::LoadStringA).done, 5);

    // The queued answer is what the next MessageBoxA returns.
    posix::SetDialogAnswers({IDOK});
    EXPECT_EQ(MessageBoxA(nullptr, "\x83\x5C", "c", MB_OKCANCEL), IDOK);
    // The record's text holds the converted form of the message bytes, not the raw bytes that were
    // passed in.
    EXPECT_EQ(Last(posix::Call::MessageBoxA).text, "ソ");
    EXPECT_EQ(Last(posix::Call::MessageBoxA).flags, MB_OKCANCEL);
    EXPECT_EQ(Last(posix::Call::MessageBoxA).result, IDOK);
}

// A close made to fail answers failure, yet the handle is gone: nothing stays open and a
// second close finds nothing to close.
TEST_F(InstrumentsTest, ACloseMadeToFailStillReleasesTheHandle) {
    // One host file serves the file round and the find round.
    WriteHostFile(scratch.Host("x"), "x");
    for (posix::Call close :
         {posix::Call::CloseHandle, posix::Call::FindClose, posix::Call::RegCloseKey}) {
        SCOPED_TRACE(posix::CallName(close));
        // Each round starts with Restart before opening its one handle, and the count check below
        // expects that handle to be the only one open.
        Restart();
        void *handle = nullptr;
        if (close == posix::Call::CloseHandle) {
            handle =
                CreateFileA(Win("x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        } else if (close == posix::Call::FindClose) {
            WIN32_FIND_DATAA data;
            handle = FindFirstFileA(Win("x").c_str(), &data);
        } else {
            HKEY key = nullptr;
            RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr);
            handle = key;
        }
        ASSERT_EQ(posix::OpenHandleCount(), 1);
        // The number chooses which call of this kind fails; here it is the first close. The second
        // close below then fails because the handle is already gone.
        posix::FailCall(close, 1, false);
        // Each kind of close is mapped to true on success. RegCloseKey reports a status code where
        // the other two return a BOOL.
        auto closeIt = [&] {
            if (close == posix::Call::CloseHandle)
                return CloseHandle(handle) != FALSE;
            if (close == posix::Call::FindClose)
                return FindClose(handle) != FALSE;
            return RegCloseKey(static_cast<HKEY>(handle)) == ERROR_SUCCESS;
        };
        EXPECT_FALSE(closeIt());
        EXPECT_TRUE(posix::Calls().back().failed);
        EXPECT_EQ(posix::OpenHandleCount(), 0);
        EXPECT_FALSE(closeIt()) << "the handle was released by the failed close";
    }
    // The file is free again: an open that shares nothing succeeds.
    HANDLE h = CreateFileA(Win("x").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// With recording off nothing is kept, but counts and faults work as before.
TEST_F(InstrumentsTest, WithoutRecordingCountsAndFaultsStillWork) {
    posix::SetCallRecording(false);
    // Here the second DeleteFileA is made to fail, so "a" is deleted and "b" stays on the host.
    posix::FailCall(posix::Call::DeleteFileA, 2, false);
    WriteHostFile(scratch.Host("a"), "a");
    WriteHostFile(scratch.Host("b"), "b");
    EXPECT_TRUE(DeleteFileA(Win("a").c_str()));
    EXPECT_FALSE(DeleteFileA(Win("b").c_str()));
    EXPECT_TRUE(HostFileExists(scratch.Host("b")));
    // The call count still reaches 2 while recording is off, though no record is kept.
    EXPECT_EQ(posix::CallCount(posix::Call::DeleteFileA), 2);
    EXPECT_TRUE(posix::Calls().empty());
    posix::SetCallRecording(true);
    EXPECT_TRUE(DeleteFileA(Win("b").c_str()));
    // Only the deletion made after recording was turned back on appears in the list.
    ASSERT_EQ(posix::Calls().size(), 1u);
    EXPECT_EQ(posix::Calls()[0].path, Win("b"));
}

} // namespace
