// The one seam between the program and the operating system.
//
// The program calls the Win32 functions it needs by their own names. On Windows they come
// from <windows.h>; everywhere else platform/posix/ declares and implements the same calls
// with the meaning the program relies on.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32.h"
#endif
