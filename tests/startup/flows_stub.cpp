// The mode flows replaced by recorders: start-up is tested on its own, and these tell
// which flow it handed over to and what the program state held at that moment.
#include "tests/startup/flows_stub.h"

#include "modes/modes.h"
#include "common/state.h"

FlowLog g_flowLog;

static void Remember(const char *flow) {
    g_flowLog.flows.push_back(flow);
    g_flowLog.installDirectory = g_installDirectory;
}

int DoUpgradeMode() {
    Remember("upgrade");
    return 0;
}

int DoRunMode() {
    Remember("run");
    return 0;
}
