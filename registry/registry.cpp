// Registry locators and the three operations on string values.
//
// A locator is "D:\KEY\PATH\VALUE": byte 0 picks the root key, bytes 1 and 2 are not looked
// at, and the rest holds the key path and the value name separated by its last backslash.
#include "registry/registry.h"

#include "common/dialog.h"
#include "common/messages.h"
#include "common/text.h"

namespace {

struct Locator {
    HKEY root;
    const char *keyPath;
    const char *valueName;
};

// The predefined root keys are 0x80000000 plus the digit, sign-extended like the
// platform's own predefined handles on 64-bit builds. Any byte is taken as it stands.
HKEY RootKey(char digit) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(
        static_cast<LONG>(0x80000000u + static_cast<unsigned char>(digit) - 0x30u)));
}

// The text after the root digit and its two separator bytes; a locator shorter than
// that has an empty rest (the scan never steps past its NUL).
char *LocatorRest(char *locator) {
    char *rest = locator;
    for (int i = 0; i < 3 && *rest != 0; ++i)
        ++rest;
    return rest;
}

// Splits in place: the last backslash of the rest becomes the NUL between key path and
// value name. No backslash: the root key's own value. A final backslash: the key's default
// value. One leading backslash of the key path is dropped.
Locator SplitLocator(char *locator) {
    Locator result;
    result.root = RootKey(locator[0]);
    char *rest = LocatorRest(locator);
    char *separator = FindLastBackslash(rest);
    if (!separator) {
        result.keyPath = "";
        result.valueName = rest;
        return result;
    }
    *separator = 0;
    result.valueName = separator + 1;
    result.keyPath = rest[0] == '\\' ? rest + 1 : rest;
    return result;
}

int GiveUp(const char *text) {
    return ShowShortCaptionMessage(text, STYLE_RETRY) == IDCANCEL;
}

} // namespace

int RegValueExists(char *locator) {
    HKEY root = RootKey(locator[0]);
    char *rest = LocatorRest(locator);
    HKEY key;
    if (RegOpenKeyExA(root, rest[0] == '\\' ? rest + 1 : rest, 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
        RegCloseKey(key);
        return 1;
    }
    Locator parts = SplitLocator(locator);
    if (RegOpenKeyExA(parts.root, parts.keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 0;
    DWORD type;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExA(key, parts.valueName, 0, &type, 0, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 1 : 0;
}

// The value must fit dest together with a terminating NUL; stored data without one gets
// it added here. A value too large is refused with the query's retry dialog, so nothing
// beyond dest is ever written and the caller never sees a cut value.
int RegReadString(char *locator, char *dest, DWORD capacity) {
    if (capacity > 0)
        dest[0] = 0;
    Locator parts = SplitLocator(locator);
    HKEY key;
    while (RegOpenKeyExA(parts.root, parts.keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        if (GiveUp(TEXT_REG_OPEN_FAILED))
            return 0;

    DWORD valueSize;
    for (;;) {
        DWORD type;
        valueSize = 0;
        if (RegQueryValueExA(key, parts.valueName, 0, &type, 0, &valueSize) == ERROR_SUCCESS &&
            valueSize <= capacity)
            break;
        if (GiveUp(TEXT_REG_QUERY_FAILED)) {
            RegCloseKey(key);
            return 0;
        }
    }

    // The data is asked for with the size just learnt, on every retry alike.
    for (;;) {
        DWORD type;
        DWORD size = valueSize;
        if (RegQueryValueExA(key, parts.valueName, 0, &type, reinterpret_cast<BYTE *>(dest),
                             &size) == ERROR_SUCCESS &&
            size <= valueSize) {
            if (size < capacity) {
                dest[size] = 0;
                break;
            }
            if (size > 0 && dest[size - 1] == 0)
                break;
        }
        if (capacity > 0)
            dest[0] = 0;
        if (GiveUp(TEXT_REG_QUERY_FAILED)) {
            RegCloseKey(key);
            return 0;
        }
    }
    RegCloseKey(key);
    return 1;
}

int RegWriteString(char *locator, const char *text) {
    Locator parts = SplitLocator(locator);
    HKEY key;
    DWORD disposition;
    while (RegCreateKeyExA(parts.root, parts.keyPath, 0, 0, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           0, &key, &disposition) != ERROR_SUCCESS)
        if (GiveUp(TEXT_REG_CREATE_FAILED))
            return 0;
    DWORD size = static_cast<DWORD>(TextLength(text)) + 1;
    while (RegSetValueExA(key, parts.valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                          size) != ERROR_SUCCESS)
        if (GiveUp(TEXT_REG_SET_FAILED)) {
            RegCloseKey(key);
            return 0;
        }
    RegCloseKey(key);
    return 1;
}
