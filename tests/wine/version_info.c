/* Test helper: reads a program's version information as Windows programs (and the file's
   properties) read it, with GetFileVersionInfo and VerQueryValue.
   Usage: version_info.exe OUTPUT_FILE PROGRAM
   Writes pairs of UTF-8 texts, each ended by a NUL: "Translation" and the first language
   and code page (hex, e.g. 041104b0); "FixedFileVersion" and "FixedProductVersion" (a.b.c.d);
   then every string entry of the usual names that the first translation's table holds.
   Exit code 0, or 2 to 4 when the information cannot be read. */
#include <windows.h>

static HANDLE output;

static void WriteUtf8(const WCHAR *text) {
    static char buffer[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written;
    if (length > 0)
        WriteFile(output, buffer, (DWORD)length, &written, NULL);
    else
        WriteFile(output, "", 1, &written, NULL);
}

static void WritePair(const WCHAR *key, const WCHAR *value) {
    WriteUtf8(key);
    WriteUtf8(value);
}

static void WriteVersion(const WCHAR *key, DWORD ms, DWORD ls) {
    WCHAR text[64];
    wsprintfW(text, L"%u.%u.%u.%u", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
    WritePair(key, text);
}

int wmain(int argc, WCHAR **argv) {
    if (argc < 3)
        return 2;
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeW(argv[2], &ignored);
    if (!size)
        return 3;
    void *data = HeapAlloc(GetProcessHeap(), 0, size);
    if (!data || !GetFileVersionInfoW(argv[2], 0, size, data))
        return 4;
    output =
        CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return 5;
    VS_FIXEDFILEINFO *fixed;
    UINT length;
    if (VerQueryValueW(data, L"\\", (void **)&fixed, &length) && length >= sizeof *fixed) {
        WriteVersion(L"FixedFileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        WriteVersion(L"FixedProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    WORD *translation;
    if (VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void **)&translation, &length) &&
        length >= 4) {
        WCHAR table[16];
        wsprintfW(table, L"%04x%04x", translation[0], translation[1]);
        WritePair(L"Translation", table);
        static const WCHAR *const names[] = {
            L"CompanyName",    L"FileDescription",  L"FileVersion", L"InternalName",
            L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"};
        for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
            WCHAR path[128];
            WCHAR *value;
            wsprintfW(path, L"\\StringFileInfo\\%s\\%s", table, names[i]);
            if (VerQueryValueW(data, path, (void **)&value, &length))
                WritePair(names[i], length ? value : L"");
        }
    }
    CloseHandle(output);
    return 0;
}
