// The process-wide program state. Start-up fills it once; everything else only reads it.
#include "common/state.h"

// Holds the program state as process-wide globals, with capacities from state.h. ClearProgramState
// zeroes all seventeen of them, the handle, the mode and every buffer, so start-up always begins
// from empty strings. Each buffer is a fixed-size NUL-terminated array.
HINSTANCE g_instance;
char g_selfPath[PATH_SIZE];
char g_selfDirectory[PATH_SIZE];
char g_selfBaseName[PATH_SIZE];
int g_mode;
char g_shortName[SCRATCH_SIZE];
char g_productName[TITLE_SIZE];
char g_programTitle[TITLE_SIZE];
char g_gameExeBase[PATH_SIZE];
char g_windowClass[PATH_SIZE];
char g_installDirLocator[PATH_SIZE];
char g_versionLocator[PATH_SIZE];
char g_requiredFile[PATH_SIZE];
char g_markerFile[PATH_SIZE];
// Forty slots of 10 bytes, read as VERSION_ROWS rows of four slots, so each slot holds at most 9
// characters and its NUL.
char g_versionTable[VERSION_ROWS * 4][VERSION_SLOT_SIZE];
char g_mainCaption[TITLE_SIZE];
char g_installDirectory[PATH_SIZE];

// Writes zero into each of size bytes in turn; a size of 0 or less writes nothing.
static void ClearBytes(void *memory, int size) {
    char *p = static_cast<char *>(memory);
    for (int i = 0; i < size; ++i)
        p[i] = 0;
}

void ClearProgramState() {
    g_instance = 0;
    g_mode = 0;
    // sizeof is taken on the array itself, so each call clears the whole buffer, not just its
    // text.
    ClearBytes(g_selfPath, sizeof g_selfPath);
    ClearBytes(g_selfDirectory, sizeof g_selfDirectory);
    ClearBytes(g_selfBaseName, sizeof g_selfBaseName);
    ClearBytes(g_shortName, sizeof g_shortName);
    ClearBytes(g_productName, sizeof g_productName);
    ClearBytes(g_programTitle, sizeof g_programTitle);
    ClearBytes(g_gameExeBase, sizeof g_gameExeBase);
    ClearBytes(g_windowClass, sizeof g_windowClass);
    ClearBytes(g_installDirLocator, sizeof g_installDirLocator);
    ClearBytes(g_versionLocator, sizeof g_versionLocator);
    ClearBytes(g_requiredFile, sizeof g_requiredFile);
    ClearBytes(g_markerFile, sizeof g_markerFile);
    // sizeof covers the whole two-dimensional table, all 400 bytes.
    ClearBytes(g_versionTable, sizeof g_versionTable);
    ClearBytes(g_mainCaption, sizeof g_mainCaption);
    ClearBytes(g_installDirectory, sizeof g_installDirectory);
}
