// Process-wide program state, filled once at start-up and read everywhere.
#pragma once

#include "platform/platform.h"

// Capacities, NUL included.
enum {
    SCRATCH_SIZE = 256,     // per-operation scratch buffers: locator copies, paths, messages
    MESSAGE_SIZE = 256,     // formatted messages
    PATH_SIZE = MAX_PATH,   // 260
    TITLE_SIZE = 1024,      // strings 3 and 4, the main caption
    VERSION_SLOT_SIZE = 10, // strings 11 to 50
    CONFIG_COUNT = 50,
    VERSION_ROWS = 10,
};

extern HINSTANCE g_instance;
extern char g_selfPath[PATH_SIZE];
extern char g_selfDirectory[PATH_SIZE];
extern char g_selfBaseName[PATH_SIZE];
extern int g_mode;                          // string 1
extern char g_shortName[SCRATCH_SIZE];      // string 2, the short caption
extern char g_productName[TITLE_SIZE];      // string 3
extern char g_programTitle[TITLE_SIZE];     // string 4
extern char g_gameExeBase[PATH_SIZE];       // string 5, also the second window class
extern char g_windowClass[PATH_SIZE];       // string 6, the first window class
extern char g_installDirLocator[PATH_SIZE]; // string 7
extern char g_versionLocator[PATH_SIZE];    // string 8
extern char g_requiredFile[PATH_SIZE];      // string 9
extern char g_markerFile[PATH_SIZE];        // string 10
extern char g_versionTable[VERSION_ROWS * 4][VERSION_SLOT_SIZE]; // strings 11 to 50
extern char g_mainCaption[TITLE_SIZE];
extern char g_installDirectory[PATH_SIZE]; // ends in a backslash, or empty

// Empties every item above, so that start-up begins from the same state on every run.
void ClearProgramState();
