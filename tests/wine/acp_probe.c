/* Checks the ANSI code page Wine gives programs. Exit code 0: code page 932 with 0x81 as a
   lead byte, as the program expects on a Japanese system; 1: code page 932 but 0x81 is not a
   lead byte; 2: another code page (then usually 1252, when the Unix locale is missing). */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    if (GetACP() != 932)
        return 2;
    return IsDBCSLeadByte(0x81) ? 0 : 1;
}
