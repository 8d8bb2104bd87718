// Entry point of the Windows executable.
//
// The program is linked without the C runtime's start-up code (-nostartfiles): it parses no
// arguments, uses no stdio, no atexit and no thread-local data, so the process starts here.
// The only start-up work left is running static constructors, which the program's own code
// does not have; any that a library brings are run from the list the linker builds.
#include <windows.h>

typedef void (*Constructor)(void);
// Built by the linker script: -1, the constructors, then 0.
extern "C" Constructor __CTOR_LIST__[];

typedef BOOL(WINAPI *SetDefaultDllDirectoriesProc)(DWORD);

// The program is started with administrator rights, usually from a download folder that
// other programs (a web browser) can write into. Our imports are known system DLLs, but the
// DLLs that the system loads later on its own (while drawing a message box, for example)
// would be searched in the program's folder and the current folder first. Before anything
// else, DLL searches are limited to the system folder. Systems without
// SetDefaultDllDirectories (Windows Vista, 7 without its update) at least lose the current
// folder from the search.
static void RestrictDllSearch(void) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesProc setDefault =
        kernel ? (SetDefaultDllDirectoriesProc)(void (*)(void))GetProcAddress(
                     kernel, "SetDefaultDllDirectories")
               : 0;
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        SetDllDirectoryA("");
    }
}

extern "C" void ProgramEntry(void) {
    RestrictDllSearch();
    // Run in reverse order of the list, as the C runtime does.
    int count = 0;
    while (__CTOR_LIST__[count + 1] != 0) {
        count++;
    }
    for (int i = count; i > 0; i--) {
        __CTOR_LIST__[i]();
    }
    ExitProcess((UINT)WinMain(GetModuleHandleA(0), 0, GetCommandLineA(), SW_SHOWDEFAULT));
}
