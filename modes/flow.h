// The flow both modes follow, and the steps their gates share.
#pragma once

// What a mode puts into the shared flow: its gate, its messages, and what it does after
// the archive has been applied.
struct ModeFlow {
    // Notice: the game is running. Formatted with the product name and the program title.
    const char *runningText;
    // The mode's version gate: 1 to stop, 0 to go on.
    int (*gateRefuses)();
    // The confirmation before the archive is applied. Formatted with the install
    // directory, the product name and the program title.
    const char *confirmText;
    // After the archive: an operation that may give up, or 0 when the mode has none.
    int (*recordVersion)();
    // The closing notices: the self-location notices when the program lies in the install
    // directory, then completion.
    void (*showClosingNotices)(int fromInstallDirectory);
};

// Installed, not running, the mode's gate, the game executable present, confirmed: then
// the archive is applied and the mode finishes. Every step that fails ends the flow, after
// one notice at most. Answers 0 on every path.
int RunModeFlow(const ModeFlow &mode);

// The installed version as read from the registry (value named by string 8), shown
// unchanged in messages.
extern char g_installedVersion[256];

// Reads the installed version into g_installedVersion and classifies it. Answers its form
// (2 or 3) with its value, or VERSION_MALFORMED after the notice that says why: the
// registry information is missing (the read failed) or abnormal (not a version string).
int ReadAndClassifyInstalledVersion(int *value);
// 1 when an entry (file or directory) of that name exists in the install directory. A path
// longer than the file functions accept cannot name an existing entry and answers 0.
int ExistsInInstallDirectory(const char *name);
