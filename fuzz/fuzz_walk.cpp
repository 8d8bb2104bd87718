// Fuzz target: the whole walk over an arbitrary appended archive.
//
// The input is the program's file: whatever comes before the records, the records and the
// trailer. It is applied by ApplyUpdateArchive to an install folder in a scratch folder
// (walk_world.h) with every dialog answered Cancel, so every retry loop ends; the checks
// of RunAndCheckWalk follow every run.
#include "platform/posix/control.h"

#include "walk_world.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitWalkWorld("walk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::RunAndCheckWalk(std::string(reinterpret_cast<const char *>(data), size),
                          [] { posix::SetDialogAnswers({}); });
    return 0;
}
