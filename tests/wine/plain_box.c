/* Test helper: shows one message box and ends, without limiting where DLLs are searched.
   It stands for a program that leaves the system's default DLL search as it is, to show
   that a DLL planted beside it is found there. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    MessageBoxA(NULL, "plain box", "plain_box", MB_OK);
    return 0;
}
