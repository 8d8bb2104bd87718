// Dialogs and their answers, window lookup, the module path, the string table, and the
// control surface: call record and fault injection.
#include "support/world.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// The same name is kept as code page 932 bytes and as UTF-8, so tests can pass the program's bytes
// and compare against the UTF-8 the platform records. The first test shows a caption given as
// kMinaCp932 being recorded as kMinaUtf8.
const std::string kMinaCp932 = "\x83\x7E\x83\x69\x83\x67\x83\x8A"; // ミナトリ
const std::string kMinaUtf8 = "\xE3\x83\x9F\xE3\x83\x8A\xE3\x83\x88\xE3\x83\xAA";

// Sets an environment variable for the life of the object.
class EnvVar {
  public:
    // Saves whether the variable existed, and its old value, before changing it, so the destructor
    // can restore exactly that state. A null value unsets the variable instead of setting it.
    EnvVar(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the saved value, or removes the variable if it was absent before, so one test's
    // setting cannot leak into the next.
    ~EnvVar() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the caller's pointer is kept, so the name passed in must outlive the object; the tests
    // pass literals.
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// Standard input from /dev/null for the life of the object, so no dialog reads a terminal.
class NoTerminal {
  public:
    // dup keeps the real standard input before dup2 replaces descriptor 0 with /dev/null. The
    // temporary descriptor can then be closed because descriptor 0 holds its own reference.
    NoTerminal() : saved_(dup(STDIN_FILENO)) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        close(null);
    }
    // The saved descriptor goes back onto standard input before the copy is closed, so the
    // original input survives.
    ~NoTerminal() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

using UiTest = WorldTest;

// The scripted list {IDRETRY, IDOK} is used one answer per dialog. The third dialog finds the list
// empty and gets IDCANCEL.
TEST_F(UiTest, ScriptedAnswersAreUsedInOrderThenCancel) {
    posix::SetDialogAnswers({IDRETRY, IDOK});
    // The text mixes the name's code page 932 bytes with further 932 bytes. The record keeps these
    // bytes unchanged in rawText, while text holds their UTF-8 conversion.
    const std::string text = kMinaCp932 + " \x82\xAA\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82"
                                          "\xB9\x82\xF1\x81\x42"; // が書き込めません。
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), kMinaCp932.c_str(), 0x35), IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "go?", "K5RIVAR", 0x31), IDOK);
    // A null caption is accepted and recorded with hasCaption false, not as an empty caption.
    EXPECT_EQ(MessageBoxA(nullptr, "GetModuleFilename", nullptr, 0x35), IDCANCEL);

    // Dialogs() holds every dialog shown since the last reset, in order, with its style, caption,
    // text, raw bytes and the answer given.
    const auto &d = posix::Dialogs();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].style, 0x35u);
    EXPECT_EQ(d[0].caption, kMinaUtf8);
    EXPECT_EQ(d[0].text, kMinaUtf8 + " が書き込めません。");
    EXPECT_EQ(d[0].rawText, text);
    EXPECT_EQ(d[0].answer, IDRETRY);
    EXPECT_TRUE(d[1].hasCaption);
    EXPECT_FALSE(d[2].hasCaption);
    EXPECT_EQ(d[2].answer, IDCANCEL);
}

// ResetPlatform drops the script, so the answers come from RIVAR_ANSWERS. The parse accepts
// surrounding spaces and mixed case, as " Retry" and "cancel" show.
TEST_F(UiTest, EnvironmentAnswersArePrintedAndLogged) {
    posix::ResetPlatform(); // no script
    // Standard input reads /dev/null, so no dialog can wait on a terminal.
    NoTerminal noTerminal;
    std::string log = scratch.Host("dialogs.log");
    EnvVar answers("RIVAR_ANSWERS", "ok, Retry,cancel");
    EnvVar logVar("RIVAR_DIALOG_LOG", log.c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "first", kMinaCp932.c_str(), 0x31), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "second\nline", "cap", 0x35), IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "third", nullptr, 0x30), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "fourth", "cap", 0x31), IDCANCEL); // the list ran out
    // Each dialog is also printed to standard error with its caption in UTF-8, which is why the
    // UTF-8 form of the name is searched for there.
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("first"), std::string::npos) << printed;
    EXPECT_NE(printed.find(kMinaUtf8), std::string::npos) << printed;
    EXPECT_NE(printed.find("Retry"), std::string::npos) << printed;

    // The log must hold words for the kinds of dialog shown, both lines of the two-line text, each
    // answer's name, and the caption in UTF-8.
    std::string text = ReadHostFile(log);
    for (const char *expected : {"confirm", "retry", "notice", "Error", "second", "line",
                                 "answer: OK", "answer: Retry", "answer: Cancel"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_NE(text.find(kMinaUtf8), std::string::npos);
    // All four dialogs are recorded, including the one cancelled after the answer list ran out.
    EXPECT_EQ(posix::Dialogs().size(), 4u);
}

// With no script, no environment list and no terminal, the answer is IDCANCEL, and the dialog is
// still recorded.
TEST_F(UiTest, WithoutAnySourceOfAnswersDialogsCancel) {
    posix::ResetPlatform();
    NoTerminal noTerminal;
    // A null value unsets RIVAR_ANSWERS, so a value from the surrounding environment cannot supply
    // answers.
    EnvVar answers("RIVAR_ANSWERS", nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "sure?", "cap", 0x31), IDCANCEL);
    ASSERT_EQ(posix::Dialogs().size(), 1u);
}

// SetWindows supplies a fixed list of window classes. The lookup ignores case, since "r5udo" finds
// "R5UDO", and an empty list finds nothing.
TEST_F(UiTest, WindowsFromTheListOrFromRunningProcesses) {
    posix::SetWindows({"R5UDO"});
    EXPECT_NE(FindWindowA("r5udo", nullptr), nullptr);
    EXPECT_EQ(FindWindowA("other", nullptr), nullptr);
    posix::SetWindows({});
    EXPECT_EQ(FindWindowA("r5udo", nullptr), nullptr);
    // RestoreWindows goes back to looking at running processes, which the rest of the test
    // exercises.
    posix::RestoreWindows();

    // Before the children start, no process with this name exists, so the later finds prove the
    // lookup sees them.
    EXPECT_EQ(FindWindowA("Qz7Game", nullptr), nullptr);
    // One process known by its name, one by its argv[0] only.
    int ready[2];
    // The pipe makes the parent wait until the first child has renamed itself; otherwise the
    // lookup could run before prctl and miss it.
    ASSERT_EQ(pipe(ready), 0);
    pid_t named = fork();
    ASSERT_GE(named, 0);
    if (named == 0) {
        // Both "qz7game" and "Qz7Game.exe" find this process later, so the lookup ignores case and
        // matches with or without the extension.
        prctl(PR_SET_NAME, "Qz7Game.EXE");
        (void)write(ready[1], "x", 1);
        // pause keeps the child alive until the parent kills it. _exit leaves without running the
        // destructors and exit handlers copied from the parent.
        pause();
        _exit(0);
    }
    pid_t byArgv = fork();
    ASSERT_GE(byArgv, 0);
    if (byArgv == 0) {
        // The process name of sleep stays its own, so only argv[0] carries the Windows path.
        // Finding "WQ8TITLE" shows the base name of argv[0], without its extension, is matched.
        execl("/bin/sleep", "C:\\Games\\Wq8Title.exe", "30", static_cast<char *>(nullptr));
        // Reached only when execl fails.
        _exit(1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    bool argvSeen = false;
    // Nothing signals when the exec is done, so the lookup is polled up to 200 times, 10 ms apart,
    // about two seconds in all.
    for (int i = 0; i < 200 && !argvSeen; ++i) {
        argvSeen = FindWindowA("WQ8TITLE", nullptr) != nullptr;
        if (!argvSeen)
            usleep(10000);
    }
    EXPECT_NE(FindWindowA("qz7game", nullptr), nullptr);
    EXPECT_NE(FindWindowA("Qz7Game.exe", nullptr), nullptr);
    EXPECT_TRUE(argvSeen);
    // Killing and reaping both children removes them from the process list, so the final lookup
    // must come back empty.
    kill(named, SIGKILL);
    kill(byArgv, SIGKILL);
    waitpid(named, nullptr, 0);
    waitpid(byArgv, nullptr, 0);
    EXPECT_EQ(FindWindowA("Qz7Game", nullptr), nullptr);
}

TEST_F(UiTest, ModulePathOverrideDefaultAndTruncation) {
    char buffer[MAX_PATH];
    // With no override set, the answer is this test binary's own path in Windows form.
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    ASSERT_GT(n, 0u);
    // readlink does not terminate its result, so the zeroed buffer and the size less one keep a
    // NUL at the end.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(std::string(buffer, n), posix::WindowsPath(self));

    posix::SetModulePath("\\games\\upd.exe");
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, MAX_PATH), 14u);
    EXPECT_STREQ(buffer, "\\games\\upd.exe");
    // Too small: cut, terminated, and the answer is the buffer size.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 5), 5u);
    // The 5-byte buffer holds the first 4 characters, backslash, g, a and m, plus the terminator.
    EXPECT_STREQ(buffer, "\\gam");
}

// SetStringTable takes UTF-8 entries, and the loader hands them out as code page 932. Ids count
// from 1, so id 2 is "K5RIVAR".
TEST_F(UiTest, StringTableLoadsWholeCharactersOnly) {
    posix::SetStringTable({"0", "K5RIVAR", "【" + kMinaUtf8 + "】", "", "x"});
    char buffer[64];
    // The result counts bytes without the NUL: 7 for "K5RIVAR", and 12 for the bracketed name,
    // which is two bytes per bracket and eight for the name.
    EXPECT_EQ(LoadStringA(nullptr, 2, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "K5RIVAR");
    const std::string full = "\x81\x79" + kMinaCp932 + "\x81\x7A";
    EXPECT_EQ(LoadStringA(nullptr, 3, buffer, sizeof buffer), 12);
    EXPECT_EQ(std::string(buffer), full);
    // Room for 4 bytes: 【ミ fits, half of ナ does not.
    EXPECT_EQ(LoadStringA(nullptr, 3, buffer, 6), 4);
    EXPECT_EQ(std::string(buffer), full.substr(0, 4));
    // A 5-byte buffer leaves 4 bytes of room, and since every character here takes two bytes, the
    // result stays 4.
    EXPECT_EQ(LoadStringA(nullptr, 3, buffer, 5), 4);
    // Single-byte text can be cut at any byte: a 4-byte buffer holds "K5R" and the NUL.
    EXPECT_EQ(LoadStringA(nullptr, 2, buffer, 4), 3);
    EXPECT_STREQ(buffer, "K5R");
    // Id 0 is below the table, 4 names an empty entry, and 6, 50 and 51 lie past the five entries
    // set. All of them answer 0.
    for (UINT missing : {0u, 4u, 6u, 50u, 51u})
        EXPECT_EQ(LoadStringA(nullptr, missing, buffer, sizeof buffer), 0) << missing;

    // SetStringTableRaw stores the bytes without conversion, so a two-byte character whose second
    // byte is 0x5C comes back as both bytes.
    posix::SetStringTableRaw({"\x83\x5C"});
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer), "\x83\x5C");

    // The compiled-in table holds all fifty entries.
    posix::RestoreStringTable();
    for (UINT id = 1; id <= 50; ++id)
        EXPECT_GT(LoadStringA(nullptr, id, buffer, sizeof buffer), 0) << id;
}

// FailCall(name, n, flag) fails the nth call of a function. With false only that call fails, so
// the first and third CreateFileA calls succeed around the failed second one. With true that call
// and every later one fail, as the two RegSetValueExA calls show.
TEST_F(UiTest, FaultsOnceOrPersistentAndTheCallRecord) {
    WriteHostFile(scratch.Host(kMinaUtf8 + ".txt"), "abc");
    // The host file is named in UTF-8, while the program passes the code page 932 form, so opening
    // it proves the path is converted.
    const std::string path = scratch.windows + kMinaCp932 + ".txt";
    posix::FailCall("CreateFileA", 2, false);
    HANDLE handles[3];
    for (HANDLE &h : handles)
        h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    EXPECT_NE(handles[0], INVALID_HANDLE_VALUE);
    EXPECT_EQ(handles[1], INVALID_HANDLE_VALUE);
    EXPECT_NE(handles[2], INVALID_HANDLE_VALUE);
    // Failed calls count too.
    EXPECT_EQ(posix::CallCount("CreateFileA"), 3);

    // An injected read failure delivers nothing and moves nothing.
    posix::FailCall("ReadFile", 1, false);
    char buffer[8];
    // got starts at 9, so the check proves the failed ReadFile stored 0 instead of leaving the old
    // value.
    DWORD got = 9;
    EXPECT_FALSE(ReadFile(handles[0], buffer, 3, &got, nullptr));
    EXPECT_EQ(got, 0u);
    // The second read still returns "abc" from the start, which shows the failed read left the
    // file position where it was.
    EXPECT_TRUE(ReadFile(handles[0], buffer, 3, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "abc");
    // handles[1] holds the failed INVALID_HANDLE_VALUE, so only the two opened handles are closed.
    CloseHandle(handles[0]);
    CloseHandle(handles[2]);

    posix::FailCall("RegSetValueExA", 1, true);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>("1"), 2),
                  ERROR_ACCESS_DENIED);
    posix::FailCall("SetFilePointer", 1, true);
    // Each injected failure yields the function's own failure value, INVALID_SET_FILE_POINTER here
    // and INVALID_FILE_SIZE below.
    EXPECT_EQ(SetFilePointer(handles[0], 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    posix::FailCall("GetFileSize", 1, false);
    EXPECT_EQ(GetFileSize(handles[0], nullptr), INVALID_FILE_SIZE);
    // ClearFaults drops the lasting RegSetValueExA failure, so the next write succeeds and its
    // value can be read back.
    posix::ClearFaults();
    EXPECT_EQ(
        RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("1"), 2),
        ERROR_SUCCESS);
    EXPECT_EQ(posix::GetRegistryString("HKEY_CURRENT_USER", "v"), "1");

    // Calls() lists the recorded calls in order. The first three are the CreateFileA calls, each
    // with the path in UTF-8, the access mode and the result.
    const auto &calls = posix::Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, posix::Call::CreateFileA);
    EXPECT_EQ(calls[0].path, scratch.windows + kMinaUtf8 + ".txt");
    EXPECT_EQ(calls[0].access, GENERIC_READ);
    // A successful open records the handle equal to its result. The failed second call records -1,
    // the integer form of INVALID_HANDLE_VALUE.
    EXPECT_EQ(calls[0].handle, static_cast<std::uintptr_t>(calls[0].result));
    EXPECT_FALSE(calls[0].failed);
    EXPECT_TRUE(calls[1].failed);
    EXPECT_EQ(calls[1].result, -1);
    EXPECT_EQ(posix::OpenHandleCount(), 0);

    // ResetPlatform clears both the call record and the per-function counts.
    posix::ResetPlatform();
    EXPECT_TRUE(posix::Calls().empty());
    EXPECT_EQ(posix::CallCount("CreateFileA"), 0);
}

} // namespace
