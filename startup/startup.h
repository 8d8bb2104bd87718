// Start-up: locating the program, loading and cleaning the configuration table, reading the
// install directory.
#pragma once

// Cuts text at its first control byte.
void CutConfigString(char *text);
// Expands the asterisk notation in place, within capacity bytes.
void ExpandConfigString(char *text, int capacity);
// Adds a trailing backslash when missing; 0 when it would not fit.
int EnsureTrailingBackslash(char *directory, int capacity);
