// Paths below the install directory: the links that the file actions refuse to follow, and
// the temporary name under which an extract writes its content.
//
// The install directory may itself be a link, since the registry names it; below it, a
// folder or file that is a link, a junction or another reparse point could lead a write,
// a delete or an attribute change of an elevated program anywhere on the system. The check
// looks at each component once, just before the step: a link swapped in after the look is
// not seen.
#include "archive/archive.h"

#include "common/text.h"

using namespace rivar_format;

// TEMPORARY_NAME: no record name can take it, as the walk refuses it as a component of a
// name; and no short (8.3) name that the system makes up starts with '~' and a letter, so
// it cannot be another file's short name either.

static DWORD g_installRootLength;

void SetInstallRootLength(DWORD length) {
    g_installRootLength = length;
}

static int IsSeparator(char c) {
    return c == '\\' || c == '/';
}

int IsTemporaryName(const unsigned char *component, int length) {
    if (length != static_cast<int>(sizeof TEMPORARY_NAME) - 1)
        return 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = component[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 0x20);
        if (c != static_cast<unsigned char>(TEMPORARY_NAME[i]))
            return 0;
    }
    return 1;
}

int IsFreeOfLinks(const char *path, DWORD *lastAttributes) {
    static char prefix[DESTINATION_CAPACITY + sizeof TEMPORARY_NAME];
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (lastAttributes)
        *lastAttributes = attributes;
    if (!CopyText(prefix, sizeof prefix, path))
        return 0;
    // Where the components to look at start: below the install directory, or, outside a
    // walk, at the last one.
    int start = static_cast<int>(g_installRootLength);
    int length = TextLength(prefix);
    if (start == 0 || start > length) {
        start = 0;
        for (int i = 0; i < length; ++i) {
            if (IsLeadByte(static_cast<unsigned char>(prefix[i])) && prefix[i + 1] != 0)
                ++i;
            else if (IsSeparator(prefix[i]))
                start = i + 1;
        }
    }
    for (int i = start; i <= length; ++i) {
        char c = prefix[i];
        if (c != 0 && !IsSeparator(c)) {
            if (IsLeadByte(static_cast<unsigned char>(c)) && prefix[i + 1] != 0)
                ++i;
            continue;
        }
        if (i == start || IsSeparator(prefix[i - 1]))
            continue; // no component ends here
        prefix[i] = 0;
        attributes = GetFileAttributesA(prefix);
        prefix[i] = c;
        if (attributes == INVALID_FILE_ATTRIBUTES)
            break; // nothing below a missing component exists
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return 0;
    }
    if (lastAttributes)
        *lastAttributes = attributes;
    return 1;
}
