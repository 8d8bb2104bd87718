// The upgrade mode (mode 0): its gate and first confirmation, the second confirmation,
// and after the archive the selected row's target version written to the registry.
#include "modes/modes.h"

#include "common/dialog.h"
#include "common/messages.h"
#include "common/state.h"
#include "common/text.h"
#include "modes/flow.h"
#include "modes/version.h"
#include "registry/registry.h"

// The row the gate found; set before the first confirmation.
static int s_selectedRow;

// The version recorded after the upgrade: ToLow of the selected row, exactly as loaded.
static const char *TargetVersion() {
    return g_versionTable[s_selectedRow * 4 + 2];
}

int UpgradeGateRefuses() {
    int value = 0;
    int form = ReadAndClassifyInstalledVersion(&value);
    if (form == VERSION_MALFORMED)
        return 1;
    int row = FindFromRangeRow(value, form, 1);
    if (row >= 0) {
        s_selectedRow = row;
        int answer = ShowFormattedMessage(STYLE_CONFIRM, TEXT_UPGRADE_CONFIRM_VERSION,
                                          g_productName, g_installedVersion, TargetVersion());
        return answer == IDCANCEL ? 1 : 0;
    }
    if (FindToRangeRow(value, form) >= 0)
        ShowFormattedMessage(STYLE_NOTICE, TEXT_ALREADY_UPGRADED, g_productName,
                             g_installedVersion);
    else
        ShowFormattedMessage(STYLE_NOTICE, TEXT_CANNOT_UPGRADE, g_productName, g_installedVersion);
    return 1;
}

static int RecordTargetVersion() {
    static char locator[PATH_SIZE];
    // The copy holds any configured locator; should it ever not fit, nothing is written
    // through a cut one.
    if (!CopyText(locator, sizeof locator, g_versionLocator))
        return 0;
    return RegWriteString(locator, TargetVersion());
}

static void ShowUpgradeClosingNotices(int fromInstallDirectory) {
    if (fromInstallDirectory) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_SELF_INSIDE, g_productName);
        ShowMessage(TEXT_UPGRADE_MOVE_ADVICE, STYLE_NOTICE);
        ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_SELF_PATH, g_selfPath);
    }
    ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_DONE, g_productName, g_installedVersion,
                         TargetVersion());
}

int DoUpgradeMode() {
    static const ModeFlow upgrade = {
        .runningText = TEXT_UPGRADE_RUNNING,
        .gateRefuses = UpgradeGateRefuses,
        .confirmText = TEXT_UPGRADE_CONFIRM_DIRECTORY,
        .recordVersion = RecordTargetVersion,
        .showClosingNotices = ShowUpgradeClosingNotices,
    };
    return RunModeFlow(upgrade);
}
