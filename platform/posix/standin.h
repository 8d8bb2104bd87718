// The stand-in: plain functions that do what the Win32 functions of the same names do, over
// POSIX. They know nothing of counting, recording or injected faults; the Win32 entry points
// in instruments.cpp wrap each of them once with those instruments.
//
// The last error is set where callers read it: by SetFilePointer and GetFileSize (to tell
// a failure from a position or size of 0xFFFFFFFF), by WriteFile when it fails, and by
// GetFileAttributesA, MoveFileExA, CreateDirectoryA and CreateMutexA.
#pragma once

#include "platform/posix/win32.h"

namespace posix::standin {

// Files, searches and file times (files.cpp)
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                   DWORD flagsAndAttributes);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes);
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE findFile);
BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                 LPFILETIME lastWriteTime);
BOOL SetFileTime(HANDLE file, const FILETIME *creationTime, const FILETIME *lastAccessTime,
                 const FILETIME *lastWriteTime);
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
BOOL CreateDirectoryA(LPCSTR pathName);

// Named mutexes and the last error (process.cpp)
HANDLE CreateMutexA(LPCSTR name);
DWORD GetLastError();

// Calendar, time zone and the code page's lead bytes (times.cpp)
BOOL SystemTimeToFileTime(const SYSTEMTIME *systemTime, LPFILETIME fileTime);
BOOL LocalFileTimeToFileTime(const FILETIME *localFileTime, LPFILETIME fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME *fileTime, LPFILETIME localFileTime);
LONG CompareFileTime(const FILETIME *fileTime1, const FILETIME *fileTime2);
BOOL IsDBCSLeadByte(BYTE testChar);

// The module, its string table, dialogs and windows (ui.cpp)
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
int LoadStringA(UINT id, LPSTR buffer, int bufferMax);
int MessageBoxA(LPCSTR text, LPCSTR caption, UINT type);
HWND FindWindowA(LPCSTR className);

// The registry (registry.cpp)
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, PHKEY result, LPDWORD disposition);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD type, const BYTE *data, DWORD dataSize);
LSTATUS RegCloseKey(HKEY key);

} // namespace posix::standin
