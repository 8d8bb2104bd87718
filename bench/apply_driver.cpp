// Whole-process driver for the apply benchmark: applies an update archive to an install
// folder through the program's own ApplyUpdateArchive, as the program's flows do after
// the user has confirmed. Dialogs answer Cancel, so a failure ends the run.
//
// Usage: rivar-bench-apply ARCHIVE INSTALL_DIR   (host paths; exit 0 when applied)
// With RIVAR_BENCH_HEAP set, prints the heap in use at the end and the number of platform
// calls recorded: the program allocates nothing, so that heap is the POSIX layer's.
#include "archive/archive.h"
#include "platform/posix/control.h"

#include <climits>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE INSTALL_DIR\n", argv[0]);
        return 2;
    }
    char archive[PATH_MAX], install[PATH_MAX];
    if (!realpath(argv[1], archive) || !realpath(argv[2], install)) {
        std::perror("realpath");
        return 2;
    }
    posix::SetDialogAnswers({});
    // As in the shipped host program: the platform's call record is for tests only.
    posix::SetCallRecording(false);
    std::string archivePath = posix::WindowsPath(archive);
    std::string installDir = posix::WindowsPath(install);
    if (installDir.empty() || installDir.back() != '\\')
        installDir += '\\';
    if (ApplyUpdateArchive(installDir.c_str(), archivePath.c_str()) != 1) {
        for (const auto &d : posix::Dialogs())
            std::fprintf(stderr, "dialog: %s\n", d.text.c_str());
        return 1;
    }
    if (std::getenv("RIVAR_BENCH_HEAP")) {
        struct mallinfo2 heap = mallinfo2();
        std::fprintf(stderr, "heap in use %zu bytes (mapped %zu), %zu platform calls recorded\n",
                     heap.uordblks, heap.hblkhd, posix::Calls().size());
    }
    return 0;
}
