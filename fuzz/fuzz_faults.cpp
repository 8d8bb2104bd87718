// Fuzz target: the walk while one platform call fails, with scripted Retry and Cancel.
//
// Input: three bytes, then the program file as for fuzz_walk.
//   byte 0  which call fails once (an index into kFunctions)
//   byte 1  which of its calls fails: (byte % 32) + 1, counted from the start of the walk
//   byte 2  the answers to the first eight dialogs, bit 0 first: 1 Retry (OK for a notice),
//           0 Cancel; every later dialog is answered Cancel
// This reaches the retry loops and the give-up paths that a sound file system never takes.
// The checks of RunAndCheckWalk follow every run; among them, no partly written file may
// remain when an action gave up.
#include "archive/archive.h"
#include "platform/posix/control.h"

#include "walk_world.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The calls of the walk; their order is the meaning of byte 0 in the seeds.
const posix::Call kFunctions[] = {posix::Call::CreateFileA,
                                  posix::Call::ReadFile,
                                  posix::Call::WriteFile,
                                  posix::Call::SetFilePointer,
                                  posix::Call::GetFileSize,
                                  posix::Call::DeleteFileA,
                                  posix::Call::SetFileAttributesA,
                                  posix::Call::FindFirstFileA,
                                  posix::Call::GetFileTime,
                                  posix::Call::SetFileTime,
                                  posix::Call::SystemTimeToFileTime,
                                  posix::Call::LocalFileTimeToFileTime,
                                  posix::Call::FileTimeToLocalFileTime,
                                  posix::Call::CompareFileTime,
                                  posix::Call::CloseHandle,
                                  posix::Call::FindClose,
                                  posix::Call::CreateDirectoryA,
                                  posix::Call::GetFileAttributesA,
                                  posix::Call::GetLastError};
constexpr std::size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitWalkWorld("faults");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    const posix::Call function = kFunctions[data[0] % kFunctionCount];
    const int nth = data[1] % 32 + 1;
    std::vector<int> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back((data[2] >> i) & 1 ? IDRETRY : IDCANCEL);
    fuzz::RunAndCheckWalk(std::string(reinterpret_cast<const char *>(data) + 3, size - 3), [&] {
        posix::SetDialogAnswers(answers);
        posix::FailCall(function, nth, false);
    });
    return 0;
}
