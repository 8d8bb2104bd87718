// The configuration table: fifty string resources loaded into the program state, cut and
// expanded where their role asks for it, and the install directory's trailing backslash.
#include "startup/startup.h"

#include "common/state.h"
#include "common/text.h"

// Truncates text at its first control byte, so an entry may carry a line break and a
// remark after its value. Second bytes of double-byte characters are never below 0x20.
void CutConfigString(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text);; ++p) {
        if (*p < 0x20) {
            *p = 0;
            return;
        }
    }
}

// Replaces every "*" by the self base name. The result is built in a scratch buffer and
// replaces the text only when an asterisk was found; a result longer than the scratch
// buffer or the text's own capacity is cut at a character boundary.
void ExpandConfigString(char *text, int capacity) {
    static char expanded[SCRATCH_SIZE];
    int limit = (capacity < SCRATCH_SIZE ? capacity : SCRATCH_SIZE) - 1;
    if (limit < 0)
        return;
    int used = 0;
    int replaced = 0;
    int full = 0;
    for (const char *p = text; static_cast<unsigned char>(*p) >= 0x20;) {
        const char *piece = p;
        int length = 1;
        int step = 1;
        if (*p == '*') {
            piece = g_selfBaseName;
            length = TextLength(g_selfBaseName);
            replaced = 1;
        } else if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != 0) {
            length = step = 2;
        }
        p += step;
        if (full)
            continue; // keep walking: an asterisk further on still counts
        // The base name is copied character by character so that a cut never splits one.
        for (int i = 0; i < length;) {
            int size = IsLeadByte(static_cast<unsigned char>(piece[i])) && i + 1 < length ? 2 : 1;
            if (used + size > limit) {
                full = 1;
                break;
            }
            for (int k = 0; k < size; ++k)
                expanded[used++] = piece[i + k];
            i += size;
        }
    }
    if (!replaced)
        return;
    expanded[used] = 0;
    CopyText(text, capacity, expanded);
}

int EnsureTrailingBackslash(char *directory, int capacity) {
    int length = 0;
    int endsInBackslash = 0;
    while (directory[length] != 0) {
        if (IsLeadByte(static_cast<unsigned char>(directory[length])) &&
            directory[length + 1] != 0) {
            length += 2;
            endsInBackslash = 0;
        } else {
            endsInBackslash = directory[length] == '\\';
            length += 1;
        }
    }
    if (endsInBackslash)
        return 1;
    if (length + 2 > capacity)
        return 0;
    directory[length] = '\\';
    directory[length + 1] = 0;
    return 1;
}

// Leading blanks, an optional sign, then decimal digits; anything else ends the number.
// Out-of-range values are held at the limits instead of wrapping round to a valid mode.
static int ParseMode(const char *text) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= 0x80000000LL)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        return value >= 0x80000000LL ? static_cast<int>(-0x7FFFFFFF - 1) : static_cast<int>(-value);
    return value > 0x7FFFFFFFLL ? 0x7FFFFFFF : static_cast<int>(value);
}

struct ConfigEntry {
    char *buffer;
    int capacity;
};

// Loads entries 2 to 50 into their buffers. 0 when one is missing or empty.
static int LoadConfigTable() {
    static const ConfigEntry entries[] = {
        {g_shortName, SCRATCH_SIZE},   {g_productName, TITLE_SIZE},
        {g_programTitle, TITLE_SIZE},  {g_gameExeBase, PATH_SIZE},
        {g_windowClass, PATH_SIZE},    {g_installDirLocator, PATH_SIZE},
        {g_versionLocator, PATH_SIZE}, {g_requiredFile, PATH_SIZE},
        {g_markerFile, PATH_SIZE},
    };
    UINT id = 2;
    for (const ConfigEntry &entry : entries)
        if (LoadStringA(g_instance, id++, entry.buffer, entry.capacity) == 0)
            return 0;
    for (int slot = 0; slot < VERSION_ROWS * 4; ++slot)
        if (LoadStringA(g_instance, id++, g_versionTable[slot], VERSION_SLOT_SIZE) == 0)
            return 0;
    return 1;
}

int LoadConfiguration() {
    // Entry 1 is the mode, converted at once.
    static char modeText[SCRATCH_SIZE];
    if (LoadStringA(g_instance, 1, modeText, SCRATCH_SIZE) == 0)
        return 0;
    g_mode = ParseMode(modeText);
    if (!LoadConfigTable())
        return 0;

    CutConfigString(g_shortName);
    CutConfigString(g_productName);
    CutConfigString(g_programTitle);
    CutConfigString(g_installDirLocator);
    CutConfigString(g_versionLocator);
    CutConfigString(g_requiredFile);
    CutConfigString(g_markerFile);

    ExpandConfigString(g_shortName, SCRATCH_SIZE);
    ExpandConfigString(g_productName, TITLE_SIZE);
    ExpandConfigString(g_programTitle, TITLE_SIZE);
    CopyText(g_mainCaption, TITLE_SIZE, g_programTitle);
    ExpandConfigString(g_installDirLocator, PATH_SIZE);
    ExpandConfigString(g_versionLocator, PATH_SIZE);
    ExpandConfigString(g_requiredFile, PATH_SIZE);
    ExpandConfigString(g_markerFile, PATH_SIZE);
    return 1;
}
