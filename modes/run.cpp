// The run mode (mode 1): applies the archive once, under conditions, and never writes the
// registry. Its messages name the program by its title (configuration string 4).
#include "modes/flow.h"
#include "modes/modes.h"

#include "archive/archive.h"
#include "common/state.h"
#include "common/text.h"

#define TEXT_RUN_RUNNING "%sが起動中です。終了した後に%sを起動してください"
#define TEXT_REQUIRED_MISSING "%sがありません。%sの実行を中止します（ディレクトリーは%sです）"
#define TEXT_ALREADY_RUN "すでに%sを実行済みです"
#define TEXT_WRONG_VERSION "このバージョンの%sでは%sを実行できません（現在のバージョン%sです）"
#define TEXT_WRONG_PRODUCT "この%sでは%sを実行できません（現在のバージョン%sです）"
#define TEXT_RUN_CONFIRM "%sに%sがインストールされています。%sを実行します"
#define TEXT_RUN_SELF_INSIDE "%s自身が%sのゲームのディレクトリーに入っています。"
#define TEXT_RUN_MOVE_ADVICE "%sを移動して保存することをおすすめします"
#define TEXT_RUN_SELF_PATH "なお、%sのプログラム名は%sです"
#define TEXT_RUN_DONE "%sの実行が完了しました。"

// A required or marker file name switches its check off when it starts with a backslash
// (the placeholder "\") or has fewer than two characters: its second byte, as a signed
// 8-bit number, is below 0x20. An empty name is off too; its second byte is never read.
static int IsConfigured(const char *name) {
    const signed char *n = (const signed char *)name;
    if (n[0] == '\0' || n[0] == '\\')
        return 0;
    return n[1] >= 0x20;
}

int CheckRunGate() {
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

int DoRunMode() {
    if (!IsGameInstalled()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_NOT_INSTALLED, g_productName);
        return 0;
    }
    if (IsGameRunning()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_RUNNING, g_productName, g_programTitle);
        return 0;
    }
    if (CheckRunGate())
        return 0;
    if (!GameExecutableExists()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_NOT_INSTALLED_CORRECTLY, g_productName,
                             g_installDirectory);
        return 0;
    }
    if (ShowFormattedMessage(STYLE_CONFIRM, TEXT_RUN_CONFIRM, g_installDirectory, g_productName,
                             g_programTitle) == IDCANCEL)
        return 0;
    if (!ApplyUpdateArchive(g_installDirectory, g_selfPath))
        return 0;
    if (IsRunningFromInstallDirectory()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_SELF_INSIDE, g_programTitle, g_productName);
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_MOVE_ADVICE, g_programTitle);
        ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_SELF_PATH, g_programTitle, g_selfPath);
    }
    ShowFormattedMessage(STYLE_NOTICE, TEXT_RUN_DONE, g_programTitle);
    return 0;
}
