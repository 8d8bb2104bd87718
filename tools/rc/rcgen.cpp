// Build step of the host program: turns the configuration resource script into a C++
// table of the 50 entries as code page 932 bytes, the form LoadStringA serves them in.
#include "rc/rcscript.h"

#include "hostlib/cp932.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rivar-rcgen CONFIG.rc OUTPUT.cpp\n");
        return 2;
    }
    rc::Script script;
    std::string error;
    if (!rc::LoadScript(argv[1], script, error)) {
        std::fprintf(stderr, "rivar-rcgen: %s\n", error.c_str());
        return 1;
    }
    std::string out = "// Generated from " + std::string(argv[1]) + "; do not edit.\n";
    out += "extern const char *const g_configTable[50];\n";
    out += "const char *const g_configTable[50] = {\n";
    for (int id = 1; id <= 50; ++id) {
        auto it = script.strings.find(id);
        if (it == script.strings.end()) {
            out += "    nullptr,\n";
            continue;
        }
        auto bytes = cp932::FromUtf8(it->second);
        if (!bytes) {
            std::fprintf(stderr, "rivar-rcgen: %s: string %d has no code page 932 form\n", argv[1],
                         id);
            return 1;
        }
        out += "    \"";
        for (unsigned char c : *bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        out += "\",\n";
    }
    out += "};\n";
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << out;
        if (!f) {
            std::fprintf(stderr, "rivar-rcgen: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "rivar-rcgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
