// The upgrade mode (mode 0): checks, two confirmations, the archive, the new version.
//
// Nothing changes on disk or in the registry before both confirmations have been given.
// Every check that fails ends the flow with one notice.
#include "modes/flow.h"
#include "modes/modes.h"

#include "archive/archive.h"
#include "registry/registry.h"
#include "common/state.h"
#include "common/text.h"

#define TEXT_UPGRADE_RUNNING "%sが起動中です。終了した後にバージョンアップを行ってください"
#define TEXT_UPGRADE_CONFIRM_VERSION "%sを%sから%sにバージョンアップします。"
#define TEXT_ALREADY_UPGRADED "%sはすでにバージョンアップ済みです（現在のバージョン%sです）"
#define TEXT_CANNOT_UPGRADE                                                                        \
    "%sはこのプログラムではバージョンアップ出来ません（現在のバージョン%sです）"
#define TEXT_UPGRADE_CONFIRM_DIRECTORY "%sにインストールされている%sをバージョンアップします"
#define TEXT_UPGRADE_SELF_INSIDE                                                                   \
    "このバージョンアッププログラム自身が%sのゲームのディレクトリーに入っています。"
#define TEXT_UPGRADE_MOVE_ADVICE                                                                   \
    "このバージョンアッププログラムを移動して保存することをおすすめします"
#define TEXT_UPGRADE_SELF_PATH "なお、このバージョンアッププログラムは%sです"
#define TEXT_UPGRADE_DONE "%sのバージョンアップを完了しました。%sから%sにバージョンアップしました。"

// The version recorded after the upgrade: ToLow of the selected row, exactly as loaded.
static const char *TargetVersion() {
    return g_versionTable[g_selectedRow * 4 + 2];
}

int CheckUpgradeGate() {
    int value = 0;
    int form = ReadAndClassifyInstalledVersion(&value);
    if (form == VERSION_MALFORMED)
        return 1;
    int row = FindFromRangeRow(value, form, 1);
    if (row >= 0) {
        g_selectedRow = row;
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

int DoUpgradeMode() {
    if (!IsGameInstalled()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_NOT_INSTALLED, g_productName);
        return 0;
    }
    if (IsGameRunning()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_RUNNING, g_productName);
        return 0;
    }
    if (CheckUpgradeGate())
        return 0;
    if (!GameExecutableExists()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_NOT_INSTALLED_CORRECTLY, g_productName,
                             g_installDirectory);
        return 0;
    }
    if (ShowFormattedMessage(STYLE_CONFIRM, TEXT_UPGRADE_CONFIRM_DIRECTORY, g_installDirectory,
                             g_productName) == IDCANCEL)
        return 0;
    if (!ApplyUpdateArchive(g_installDirectory, g_selfPath))
        return 0;

    static char locator[PATH_SIZE];
    // The copy holds any configured locator; should it ever not fit, nothing is written
    // through a cut one.
    if (!CopyText(locator, sizeof locator, g_versionLocator))
        return 0;
    if (!RegWriteString(locator, TargetVersion()))
        return 0;

    if (IsRunningFromInstallDirectory()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_SELF_INSIDE, g_productName);
        ShowMessage(TEXT_UPGRADE_MOVE_ADVICE, STYLE_NOTICE);
        ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_SELF_PATH, g_selfPath);
    }
    ShowFormattedMessage(STYLE_NOTICE, TEXT_UPGRADE_DONE, g_productName, g_installedVersion,
                         TargetVersion());
    return 0;
}
