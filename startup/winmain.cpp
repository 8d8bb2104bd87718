// The program's entry: start-up, then the flow of the configured mode, whose answer is the
// exit code (always 0).
#include "common/state.h"
#include "modes/modes.h"
#include "startup/startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (!StartUp(instance))
        return 0;
    switch (g_mode) {
    case 0:
        return DoUpgradeMode();
    case 1:
        return DoRunMode();
    default: // any other mode ends silently
        return 0;
    }
}
