// Dialogs: one message box call each, with the caption of its kind.
#include "common/dialog.h"

#include "common/state.h"
#include "common/text.h"

// A box that could not be shown at all (MessageBoxA answers 0, e.g. with no desktop to
// show it on) counts as Cancel: a confirmation nobody saw must not read as consent, and a
// retry loop must not spin without anyone being asked.
int AskUser(const char *text, const char *caption, UINT style) {
    int answer = MessageBoxA(0, text, caption, style);
    return answer == 0 ? IDCANCEL : answer;
}

int ShowMessage(const char *text, UINT style) {
    return AskUser(text, g_mainCaption, style);
}

int ShowShortCaptionMessage(const char *text, UINT style) {
    return AskUser(text, g_shortName, style);
}

int ShowFormattedMessage(UINT style, const char *format, const char *arg1, const char *arg2,
                         const char *arg3) {
    static char message[MESSAGE_SIZE];
    FormatText(message, MESSAGE_SIZE, format, arg1, arg2, arg3);
    return ShowMessage(message, style);
}
