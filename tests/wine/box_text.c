/* Test helper: reads the message boxes on the desktop.
   Usage: box_text.exe OUTPUT_FILE
   For every visible dialog window (class "#32770") writes its caption, a NUL, its message
   text, a NUL, all in UTF-8. Wine's trace cuts long texts; this reads them whole.
   Exit code: the number of boxes found. */
#include <windows.h>

static HANDLE output;

static void WriteUtf8(const WCHAR *text) {
    static char buffer[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written;
    /* length counts the NUL, which is written too as the separator */
    if (length > 0)
        WriteFile(output, buffer, (DWORD)length, &written, NULL);
    else
        WriteFile(output, "", 1, &written, NULL);
}

/* The message text is the static control with the dialog item id 0xFFFF; when there is
   none, the first static control that holds text and is not an icon. */
static BOOL CALLBACK FindTextControl(HWND child, LPARAM found) {
    WCHAR className[64];
    if (!GetClassNameW(child, className, 64) || lstrcmpiW(className, L"Static") != 0)
        return TRUE;
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        return TRUE;
    if (GetWindowTextLengthW(child) == 0)
        return TRUE;
    *(HWND *)found = child;
    return FALSE;
}

static int boxes;

static BOOL CALLBACK ReadBox(HWND window, LPARAM unused) {
    (void)unused;
    WCHAR className[64];
    if (!IsWindowVisible(window) || !GetClassNameW(window, className, 64) ||
        lstrcmpW(className, L"#32770") != 0)
        return TRUE;
    static WCHAR text[4096];
    GetWindowTextW(window, text, 4096);
    WriteUtf8(text);
    HWND control = GetDlgItem(window, 0xFFFF);
    if (!control)
        EnumChildWindows(window, FindTextControl, (LPARAM)&control);
    text[0] = 0;
    if (control)
        GetWindowTextW(control, text, 4096);
    WriteUtf8(text);
    boxes++;
    return TRUE;
}

int main(int argc, char **argv) {
    if (argc < 2)
        return 255;
    output =
        CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return 254;
    EnumWindows(ReadBox, 0);
    CloseHandle(output);
    return boxes;
}
