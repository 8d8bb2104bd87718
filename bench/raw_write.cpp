// The yardstick for the apply benchmark: writes the same bytes the program writes, into
// the same files, with plain POSIX calls: each destination opened with O_DSYNC (what the
// program's write-through flag becomes) and written in the same block sizes, from a plan
// made by rivar-bench-archives.
//
// Usage: rivar-bench-raw PLAN INSTALL_DIR
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

int Fail(const std::string &what) {
    std::fprintf(stderr, "rivar-bench-raw: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLAN INSTALL_DIR\n", argv[0]);
        return 2;
    }
    std::ifstream plan(argv[1]);
    if (!plan)
        return Fail(argv[1]);
    static char buffer[0x8000];
    std::string line;
    while (std::getline(plan, line)) {
        std::istringstream fields(line);
        std::string name, source;
        unsigned long long offset = 0;
        std::getline(fields, name, '\t');
        std::getline(fields, source, '\t');
        fields >> offset;
        int in = open(source.c_str(), O_RDONLY);
        if (in < 0)
            return Fail(source);
        std::string destination = std::string(argv[2]) + "/" + name;
        int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, 0644);
        if (out < 0)
            return Fail(destination);
        std::size_t block;
        while (fields >> block) {
            if (block > sizeof buffer)
                return Fail("block too large in plan");
            if (pread(in, buffer, block, static_cast<off_t>(offset)) != static_cast<ssize_t>(block))
                return Fail(source);
            if (write(out, buffer, block) != static_cast<ssize_t>(block))
                return Fail(destination);
            offset += block;
        }
        close(out);
        close(in);
    }
    return 0;
}
