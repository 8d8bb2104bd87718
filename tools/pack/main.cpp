// rivar-pack: the publisher's tool that builds, lists, verifies and extracts update programs.
#include "pack/pack.h"

#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

// An interrupted create removes its temporary output, then ends as the signal would.
extern "C" void OnSignal(int sig) {
    pack::RemoveUnfinishedOutput();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

int main(int argc, char **argv) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, OnSignal);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    return pack::RunPack(args, std::cout, std::cerr, isatty(2) != 0);
}
