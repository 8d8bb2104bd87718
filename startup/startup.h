// Start-up: locating the program, loading and cleaning the configuration table, reading the
// install directory. WinMain runs it and then hands over to the configured mode's flow.
#pragma once

#include "platform/platform.h"

// Fills the program state (common/state.h). An operation: 0 when the program must end
// silently, because the user cancelled, a configuration entry is missing or empty, or the
// install directory could not be read.
int StartUp(HINSTANCE instance);

// The configuration table (startup/config.cpp).

// Loads entries 1 to 50: the mode, strings 2 to 10 cut and expanded, the main caption,
// and the version range table as loaded. 0 at the first entry that is missing or empty.
int LoadConfiguration();
// Cuts text at its first control byte.
void CutConfigString(char *text);
// Expands the asterisk notation in place, within capacity bytes.
void ExpandConfigString(char *text, int capacity);
// Adds a trailing backslash when missing; 0 when it would not fit.
int EnsureTrailingBackslash(char *directory, int capacity);
