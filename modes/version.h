// The version gate and the two mode flows.
#pragma once

enum { VERSION_MALFORMED = 0 };

extern int g_selectedRow; // the upgrade mode's row, 0 to 9
extern char g_installedVersion[256];

// Value of text as a version string of form 2 or 3, or -1.
int ParseVersion(const char *text, int form);
// Form (2 or 3) and value of the installed version; answers VERSION_MALFORMED (0) or the form.
int ParseInstalledVersion(const char *text, int *value);
// First row whose from-range holds value (with needTarget, its ToLow must parse too), or -1.
int FindFromRangeRow(int value, int form, int needTarget);
// First row whose to-range holds value, or -1.
int FindToRangeRow(int value, int form);

int CheckUpgradeGate(); // 0 go on, 1 stop
int DoUpgradeMode();    // always 0
int CheckRunGate();     // 0 go on, 1 stop
int DoRunMode();        // always 0
