// Registry locators ("2:\\KEY\\PATH\\VALUE") and string values.
// Every function splits the locator in place: pass a scratch copy.
#pragma once

#include "platform/platform.h"

// 1 when the locator names an existing key or value, otherwise 0. Shows no dialog.
int RegValueExists(char *locator);
// Copies the value into dest (capacity bytes, always NUL-terminated). A value that does
// not fit is refused like a failed query. 1 on success, 0 after the user gave up.
int RegReadString(char *locator, char *dest, DWORD capacity);
// Stores text as REG_SZ, creating the key when needed. 1, or 0 after the user gave up.
int RegWriteString(char *locator, const char *text);
