/* Test helper: keeps a file open without sharing until it is killed, so that other
   programs can neither open nor delete it.
   Usage: file_holder.exe PATH READY_FILE
   READY_FILE (a Windows path) is created once PATH is open. */
#include <windows.h>

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
    HANDLE ready =
        CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE)
        return 4;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
