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

extern "C" void ProgramEntry(void) {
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
