// Build step of the host program: turns the configuration resource script into a C++
// table of the 50 entries as code page 932 bytes, the form LoadStringA serves them in, kept
// in one marked block that rivar-pack reads back from the built program.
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
    // The entries lie in one marked block, so that rivar-pack can find the table in the
    // built program: the marker, then for each entry '1', its text and a NUL, or '0' and a
    // NUL when it is missing.
    std::string out = "// Generated from " + std::string(argv[1]) + "; do not edit.\n";
    out += "extern const char g_configBlock[];\n";
    out += "extern const char *const g_configTable[50];\n";
    const std::string marker = "RIVAR CONFIGURATION TABLE";
    out += "const char g_configBlock[] = \"\\x01" + marker + "\\x02\"\n";
    std::string table = "const char *const g_configTable[50] = {\n";
    std::size_t offset = marker.size() + 2;
    for (int id = 1; id <= 50; ++id) {
        auto it = script.strings.find(id);
        std::string bytes;
        if (it != script.strings.end()) {
            auto converted = cp932::FromUtf8(it->second);
            if (!converted) {
                std::fprintf(stderr, "rivar-rcgen: %s: string %d has no code page 932 form\n",
                             argv[1], id);
                return 1;
            }
            bytes = *converted;
        }
        bool present = it != script.strings.end();
        out += present ? "    \"1\" \"" : "    \"0\" \"";
        for (unsigned char c : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        out += "\\0\"\n";
        table += present ? "    g_configBlock + " + std::to_string(offset + 1) + ",\n"
                         : "    nullptr,\n";
        offset += 1 + bytes.size() + 1;
    }
    out += "    ;\n";
    out += table + "};\n";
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
