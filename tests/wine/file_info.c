/* Test helper: lists a folder tree as Windows programs see it.
   Usage: file_info.exe OUTPUT_FILE FOLDER
   Writes one line per entry below FOLDER: attributes (hex), last-write time (FILETIME, UTC,
   decimal), size, and the path relative to FOLDER, in the ANSI code page. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static FILE *output;

static void List(const char *folder, const char *relative) {
    char pattern[MAX_PATH * 2];
    snprintf(pattern, sizeof pattern, "%s\\%s*", folder, relative);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0)
            continue;
        char name[MAX_PATH * 2];
        snprintf(name, sizeof name, "%s%s", relative, entry.cFileName);
        ULARGE_INTEGER time;
        time.LowPart = entry.ftLastWriteTime.dwLowDateTime;
        time.HighPart = entry.ftLastWriteTime.dwHighDateTime;
        unsigned long long size =
            ((unsigned long long)entry.nFileSizeHigh << 32) | entry.nFileSizeLow;
        fprintf(output, "%08lx %llu %llu %s\n", (unsigned long)entry.dwFileAttributes,
                (unsigned long long)time.QuadPart, size, name);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            strcat(name, "\\");
            List(folder, name);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    output = fopen(argv[1], "wb");
    if (!output)
        return 3;
    List(argv[2], "");
    fclose(output);
    return 0;
}
