// The three kinds of dialog the program shows, and their captions. Every dialog is a modal
// message box with no owner window and the warning icon; only Cancel is ever told apart.
#pragma once

#include "platform/platform.h"

// Dialog styles.
#define STYLE_RETRY (MB_ICONWARNING | MB_RETRYCANCEL) // 0x35: Cancel gives up, else try again
#define STYLE_CONFIRM (MB_ICONWARNING | MB_OKCANCEL)  // 0x31: Cancel stops, else go on
#define STYLE_NOTICE (MB_ICONWARNING)                 // 0x30: the answer is not looked at

// A dialog with no owner; answers MessageBoxA's result, or IDCANCEL when the box could
// not be shown at all.
int AskUser(const char *text, const char *caption, UINT style);
// A dialog with the main caption and no owner; answers as AskUser.
int ShowMessage(const char *text, UINT style);
// A dialog with the short caption (configuration string 2).
int ShowShortCaptionMessage(const char *text, UINT style);
// Formats `format` with up to three "%s" string arguments into a 256-byte buffer
// (truncated, never cutting a double-byte character) and shows it with the main caption.
int ShowFormattedMessage(UINT style, const char *format, const char *arg1 = 0, const char *arg2 = 0,
                         const char *arg3 = 0);
