// rivar-pack: the publisher's tool that builds, lists, verifies and extracts update programs.
#include "pack/pack.h"

#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return pack::RunPack(args, std::cout, std::cerr, isatty(2) != 0);
}
