// The flow both modes follow, and the steps it is made of.
//
// Nothing changes on disk or in the registry before the last confirmation has been given.
#include "modes/flow.h"

#include "archive/archive.h"
#include "common/dialog.h"
#include "common/messages.h"
#include "common/state.h"
#include "common/text.h"
#include "modes/version.h"
#include "registry/registry.h"

char g_installedVersion[256];

static int IsGameInstalled() {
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

// A top-level window of class string 6 or string 5.
static int IsGameRunning() {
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

// String 5 followed by ".exe".
static int GameExecutableExists() {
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

// One update at a time per installation: a named mutex whose name comes from the locator of
// the installed version (string 8), which identifies the installation. Separators become
// '/' (a mutex name holds no backslash but the namespace's) and ASCII letters capitals, as
// the registry ignores their case. The global namespace reaches copies in other sessions.
// Answers the handle, or 0 after the notice that another copy holds the lock (or that the
// lock cannot be had at all, which an elevated holder also causes).
static HANDLE TakeUpdateLock() {
    static char name[PATH_SIZE + 16];
    CopyText(name, sizeof name, "Global\\rivar-");
    AppendText(name, sizeof name, g_versionLocator);
    for (char *p = name + 7; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (IsLeadByte(c) && p[1]) {
            ++p;
            continue;
        }
        if (c == '\\')
            *p = '/';
        else if (c >= 'a' && c <= 'z')
            *p = static_cast<char>(c - 0x20);
    }
    HANDLE lock = CreateMutexA(0, FALSE, name);
    if (lock && GetLastError() != ERROR_ALREADY_EXISTS)
        return lock;
    if (lock)
        CloseHandle(lock);
    ShowFormattedMessage(STYLE_NOTICE, TEXT_ALREADY_RUNNING, g_productName);
    return 0;
}

static int RunLockedSteps(const ModeFlow &mode);

int RunModeFlow(const ModeFlow &mode) {
    if (!IsGameInstalled()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_NOT_INSTALLED, g_productName);
        return 0;
    }
    if (IsGameRunning()) {
        ShowFormattedMessage(STYLE_NOTICE, mode.runningText, g_productName, g_programTitle);
        return 0;
    }
    // Held from before the version check until the flow ends, which is the process's end.
    HANDLE lock = TakeUpdateLock();
    if (!lock)
        return 0;
    RunLockedSteps(mode);
    CloseHandle(lock);
    return 0;
}

static int RunLockedSteps(const ModeFlow &mode) {
    if (mode.gateRefuses())
        return 0;
    if (!GameExecutableExists()) {
        ShowFormattedMessage(STYLE_NOTICE, TEXT_NOT_INSTALLED_CORRECTLY, g_productName,
                             g_installDirectory);
        return 0;
    }
    if (ShowFormattedMessage(STYLE_CONFIRM, mode.confirmText, g_installDirectory, g_productName,
                             g_programTitle) == IDCANCEL)
        return 0;
    if (!ApplyUpdateArchive(g_installDirectory, g_selfPath))
        return 0;
    if (mode.recordVersion && !mode.recordVersion())
        return 0;
    // Both directories end in a backslash; ASCII letter case is ignored.
    mode.showClosingNotices(EqualTextNoCase(g_installDirectory, g_selfDirectory));
    return 0;
}
