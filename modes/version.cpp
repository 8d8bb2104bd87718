// Version strings and the version range table.
#include "modes/version.h"

#include "common/state.h"

// Digit tests take the byte as a signed 8-bit number: 0x80 to 0xFF is never a digit.
static int IsDigitByte(signed char c) {
    return c >= 0x30 && c <= 0x39;
}

int ParseVersion(const char *text, int form) {
    const signed char *t = (const signed char *)text;
    // Each test stops at the first failure, so nothing past a terminating NUL is read.
    if (!IsDigitByte(t[0]) || t[1] != '.')
        return -1;
    if (!IsDigitByte(t[2]))
        return -1;
    if (t[3] < 0x20) // NUL, another control byte, or a byte 0x80 to 0xFF
        return form == 2 ? 10 * (t[0] - 0x30) + (t[2] - 0x30) : -1;
    if (IsDigitByte(t[3]))
        return form == 3 ? 100 * (t[0] - 0x30) + 10 * (t[2] - 0x30) + (t[3] - 0x30) : -1;
    return -1;
}

int ParseInstalledVersion(const char *text, int *value) {
    int v = ParseVersion(text, 2);
    if (v != -1) {
        *value = v;
        return 2;
    }
    v = ParseVersion(text, 3);
    if (v != -1) {
        *value = v;
        return 3;
    }
    return VERSION_MALFORMED;
}

// Entries of row k: FromLow, FromHigh, ToLow, ToHigh.
static const char *Entry(int row, int column) {
    return g_versionTable[row * 4 + column];
}

int FindFromRangeRow(int value, int form, int needTarget) {
    for (int row = 0; row < VERSION_ROWS; row++) {
        int low = ParseVersion(Entry(row, 0), form);
        if (low == -1)
            continue;
        int high = ParseVersion(Entry(row, 1), form);
        if (high == -1)
            continue;
        if (value < low || value >= high)
            continue;
        // The upgrade records ToLow afterwards: a row without a readable target is passed over.
        if (needTarget && ParseVersion(Entry(row, 2), form) == -1)
            continue;
        return row;
    }
    return -1;
}

int FindToRangeRow(int value, int form) {
    for (int row = 0; row < VERSION_ROWS; row++) {
        int low = ParseVersion(Entry(row, 2), form);
        if (low == -1)
            continue;
        int high = ParseVersion(Entry(row, 3), form);
        if (high == -1)
            continue;
        if (value >= low && value < high)
            return row;
    }
    return -1;
}
