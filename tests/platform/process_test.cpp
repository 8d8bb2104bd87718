// Named mutexes between handles and processes, and the last error.
#include "support/world.h"

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

class MutexTest : public WorldTest {
  protected:
    // Creates the mutex and answers its handle and the last error right after.
    std::pair<HANDLE, DWORD> Create(const char *name) {
        HANDLE h = CreateMutexA(nullptr, FALSE, name);
        return {h, GetLastError()};
    }
};

TEST_F(MutexTest, TheSecondHandleOfANameIsToldItExists) {
    auto [first, firstError] = Create("rivar-update-game");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(firstError, static_cast<DWORD>(ERROR_SUCCESS));
    auto [second, secondError] = Create("rivar-update-game");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(secondError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Another name, and the same name in the session namespace.
    auto [other, otherError] = Create("rivar-update-other");
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_SUCCESS));
    auto [local, localError] = Create("Local\\rivar-update-game");
    EXPECT_EQ(localError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Names differ in case.
    auto [upper, upperError] = Create("RIVAR-UPDATE-GAME");
    EXPECT_EQ(upperError, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(posix::OpenHandleCount(), 5);
    for (HANDLE h : {first, second, other, local, upper})
        EXPECT_TRUE(CloseHandle(h));

    // Closed, the name is free again.
    auto [again, againError] = Create("rivar-update-game");
    EXPECT_EQ(againError, static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(again);

    // Mutexes without a name never meet.
    auto [a, aError] = Create(nullptr);
    auto [b, bError] = Create(nullptr);
    EXPECT_EQ(aError, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(bError, static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(a);
    CloseHandle(b);
}

// The name is held by a process until it ends, without closing its handle; another
// process meanwhile is told it exists.
TEST_F(MutexTest, AProcessHoldsTheNameUntilItEnds) {
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, "rivar-update-game");
        char ok = h && GetLastError() == static_cast<DWORD>(ERROR_SUCCESS) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        char end;
        if (read(finish[0], &end, 1) != 1)
            _exit(1);
        _exit(0); // the handle is never closed
    }
    close(ready[1]);
    close(finish[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    auto [held, heldError] = Create("rivar-update-game");
    EXPECT_NE(held, nullptr);
    EXPECT_EQ(heldError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(held);

    ASSERT_EQ(write(finish[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(finish[1]);
    auto [free, freeError] = Create("rivar-update-game");
    EXPECT_EQ(freeError, static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(free);
}

// The lock files lie in the registry file's folder, one per name, whatever the name holds.
TEST_F(MutexTest, LockFilesStayInTheRegistryFolder) {
    std::filesystem::create_directories(scratch.Host("store"));
    posix::SetRegistryFile(scratch.Host("store/registry.reg"));
    const std::string names[] = {"../../escape", "a/b\\c", "ミナトリ", std::string(300, 'n')};
    std::vector<HANDLE> handles;
    for (const std::string &name : names) {
        handles.push_back(CreateMutexA(nullptr, FALSE, name.c_str()));
        ASSERT_NE(handles.back(), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << name;
    }
    std::vector<std::string> top;
    for (const auto &e : std::filesystem::directory_iterator(scratch.host))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"store"});
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(scratch.Host("store"))) {
        EXPECT_TRUE(e.is_regular_file()) << e.path();
        EXPECT_LE(e.path().filename().string().size(), 255u);
        ++files;
    }
    EXPECT_EQ(files, 4);
    for (HANDLE h : handles)
        CloseHandle(h);
}

TEST_F(MutexTest, AnInjectedFailureGivesNoHandle) {
    posix::FailCall(posix::Call::CreateMutexA, 1, false);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "rivar-update-game"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // GetLastError itself cannot be made to fail.
    posix::FailCall(posix::Call::GetLastError, 1, true);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

} // namespace
