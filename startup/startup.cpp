// Start-up, in order: the program's own path, the configuration table, the install
// directory. Nothing is shown before the configuration is loaded except the retry dialog
// of a failed module path.
#include "startup/startup.h"

#include "common/dialog.h"
#include "common/messages.h"
#include "common/state.h"
#include "common/text.h"
#include "registry/registry.h"

// Self directory: the self path up to and including its last backslash (the whole path
// when it has none). Self base name: the text after that backslash, up to its first ".".
static void SplitSelfPath() {
    char *lastBackslash = FindLastBackslash(g_selfPath);
    int directoryLength = TextLength(g_selfPath);
    const char *name = g_selfPath + directoryLength;
    if (lastBackslash) {
        name = lastBackslash + 1;
        directoryLength = static_cast<int>(name - g_selfPath);
    }
    for (int i = 0; i < directoryLength; ++i)
        g_selfDirectory[i] = g_selfPath[i];
    g_selfDirectory[directoryLength] = 0;

    int length = 0;
    while (name[length] != 0 && name[length] != '.') {
        int step =
            IsLeadByte(static_cast<unsigned char>(name[length])) && name[length + 1] != 0 ? 2 : 1;
        for (int k = 0; k < step; ++k)
            g_selfBaseName[length + k] = name[length + k];
        length += step;
    }
    g_selfBaseName[length] = 0;
}

// The self path from the system, then its directory and base name. 0 when the user
// cancelled the retry dialog. A result that fills the whole buffer is a cut path, which
// would name the wrong file, and is retried like a failed call.
static int LocateSelf() {
    for (;;) {
        DWORD length = GetModuleFileNameA(0, g_selfPath, PATH_SIZE);
        if (length > 0 && length < PATH_SIZE)
            break;
        g_selfPath[0] = 0;
        if (AskUser(TEXT_MODULE_PATH_FAILED, 0, STYLE_RETRY) == IDCANCEL)
            return 0;
    }
    g_selfPath[PATH_SIZE - 1] = 0;
    SplitSelfPath();
    return 1;
}

// The value named by string 7, ending in a backslash; left empty when the value does not
// exist. 0 when the user gave up the read.
static int ReadInstallDirectory() {
    // Locators are copied into a scratch buffer as large as their own capacity, so they
    // always fit; the registry operations split that copy in place.
    static char scratch[PATH_SIZE];
    g_installDirectory[0] = 0;
    CopyText(scratch, PATH_SIZE, g_installDirLocator);
    if (RegValueExists(scratch) != 1)
        return 1;
    // The value is read one byte short of the buffer, so the backslash always fits; a
    // longer value is refused by the read like any other value too large for its buffer.
    CopyText(scratch, PATH_SIZE, g_installDirLocator);
    if (!RegReadString(scratch, g_installDirectory, PATH_SIZE - 1))
        return 0;
    return EnsureTrailingBackslash(g_installDirectory, PATH_SIZE);
}

int StartUp(HINSTANCE instance) {
    ClearProgramState();
    g_instance = instance;
    LoadLeadBytes();
    return LocateSelf() && LoadConfiguration() && ReadInstallDirectory();
}
