// Steps shared by the upgrade and run flows.
#include "modes/flow.h"

#include "modes/modes.h"
#include "registry/registry.h"
#include "common/state.h"
#include "common/text.h"

int IsGameInstalled() {
    // The registry operations split their locator in place: always hand them a copy.
    static char locator[PATH_SIZE];
    if (!CopyText(locator, sizeof locator, g_installDirLocator))
        return 0;
    if (!RegValueExists(locator))
        return 0;
    // Start-up leaves the install directory empty when it could not take the value; every
    // later step joins names to it, so an empty one must not pass for an installation.
    return g_installDirectory[0] != '\0';
}

int IsGameRunning() {
    if (FindWindowA(g_windowClass, 0))
        return 1;
    return FindWindowA(g_gameExeBase, 0) ? 1 : 0;
}

int ExistsInInstallDirectory(const char *name) {
    static char path[PATH_SIZE];
    static WIN32_FIND_DATAA found;
    if (!JoinPath(path, sizeof path, g_installDirectory, name))
        return 0;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    return 1;
}

int GameExecutableExists() {
    static char name[PATH_SIZE];
    if (!CopyText(name, sizeof name, g_gameExeBase) || !AppendText(name, sizeof name, ".exe"))
        return 0;
    return ExistsInInstallDirectory(name);
}

int ReadAndClassifyInstalledVersion(int *value) {
    static char locator[PATH_SIZE];
    if (!CopyText(locator, sizeof locator, g_versionLocator) ||
        !RegReadString(locator, g_installedVersion, sizeof g_installedVersion)) {
        ShowMessage(TEXT_NO_REGISTRY, STYLE_NOTICE);
        return VERSION_MALFORMED;
    }
    int form = ParseInstalledVersion(g_installedVersion, value);
    if (form == VERSION_MALFORMED)
        ShowMessage(TEXT_BAD_REGISTRY, STYLE_NOTICE);
    return form;
}

int IsRunningFromInstallDirectory() {
    return EqualTextNoCase(g_installDirectory, g_selfDirectory);
}
