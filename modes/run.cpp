// The run mode (mode 1): applies the archive once, under conditions, and never writes the
// registry. Its messages name the program by its title (configuration string 4).
#include "modes/modes.h"

#include "common/dialog.h"
#include "common/messages.h"
#include "common/state.h"
#include "modes/flow.h"
#include "modes/version.h"

// A required or marker file name switches its check off when it starts with a backslash
// (the placeholder "\") or has fewer than two characters: its second byte, as a signed
// 8-bit number, is below 0x20. An empty name is off too; its second byte is never read.
static int IsConfigured(const char *name) {
    const signed char *n = (const signed char *)name;
    if (n[0] == '\0' || n[0] == '\\')
        return 0;
    return n[1] >= 0x20;
}

int RunGateRefuses() {
    int value = 0;
    int form = ReadAndClassifyInstalledVersion(&value);
    if (form == VERSION_MALFORMED)
        return 1;
    if (IsConfigured(g_requiredFile) && !ExistsInInstallDirectory(g_requiredFile)) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_REQUIRED_MISSING, g_requiredFile, g_programTitle,
                             g_installDirectory);
        return 1;
    }
    if (IsConfigured(g_markerFile) && ExistsInInstallDirectory(g_markerFile)) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_ALREADY_RUN, g_programTitle);
        return 1;
    }
    // A version in any from-range is refused, even if another row's to-range holds it.
    if (FindFromRangeRow(value, form, 0) >= 0) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_WRONG_VERSION, g_productName, g_programTitle,
                             g_installedVersion);
        return 1;
    }
    if (FindToRangeRow(value, form) >= 0)
        return 0;
    ShowFormattedMessage(STYLE_NOTICE, TEXT_WRONG_PRODUCT, g_productName, g_programTitle,
                         g_installedVersion);
    return 1;
}

static void ShowRunClosingNotices(int fromInstallDirectory) {
    if (fromInstallDirectory) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_SELF_INSIDE, g_programTitle, g_productName);
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_MOVE_ADVICE, g_programTitle);
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_SELF_PATH, g_programTitle, g_selfPath);
    }
    ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_DONE, g_programTitle);
}

int DoRunMode() {
    static const ModeFlow run = {
        .runningText = TEXT_RUN_RUNNING,
        .gateRefuses = RunGateRefuses,
        .confirmText = TEXT_RUN_CONFIRM,
        .recordVersion = 0, // the run mode only reads the registry
        .showClosingNotices = ShowRunClosingNotices,
    };
    return RunModeFlow(run);
}
