// Version strings and the version range table.
//
// A version string is a digit, a point and one or two digits: "1.0" (form 2, value 10) or
// "1.04" (form 3, value 104). Only the first four bytes count. Values are compared only
// within one form, so every table entry is read in the form of the installed version.
#pragma once

enum { VERSION_MALFORMED = 0 };

// Value of text as a version string of form 2 or 3, or -1.
int ParseVersion(const char *text, int form);
// Form (2 or 3) and value of the installed version; answers VERSION_MALFORMED (0) or the form.
int ParseInstalledVersion(const char *text, int *value);
// First row whose from-range holds value (with needTarget, its ToLow must parse too), or -1.
int FindFromRangeRow(int value, int form, int needTarget);
// First row whose to-range holds value, or -1.
int FindToRangeRow(int value, int form);
