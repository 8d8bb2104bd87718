// Records of the stand-in mode flows linked into the start-up tests.
#pragma once

#include <string>
#include <vector>

struct FlowLog {
    std::vector<std::string> flows; // "upgrade" or "run", in call order
    std::string installDirectory;   // as it was when the last flow started
};
extern FlowLog g_flowLog;
