/* Test helper: owns a hidden top-level window of a given class until it is killed, so that
   the program's check for a running game sees one.
   Usage: window_owner.exe CLASS [READY_FILE]
   READY_FILE (a Windows path) is created once the window exists. */
#include <windows.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    WNDCLASSA windowClass = {0};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = argv[1];
    if (!RegisterClassA(&windowClass))
        return 3;
    /* Never shown: a hidden window is found by FindWindowA all the same, and it cannot take
       the keyboard focus away from the message boxes under test. */
    HWND window = CreateWindowExA(0, argv[1], "rivar test window", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                  100, NULL, NULL, windowClass.hInstance, NULL);
    if (!window)
        return 4;
    if (argc > 2) {
        HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        if (ready == INVALID_HANDLE_VALUE)
            return 5;
        CloseHandle(ready);
    }
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0)
        DispatchMessageA(&message);
    return 0;
}
