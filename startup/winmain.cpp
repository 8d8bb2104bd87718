// The program's entry: locate the executable, load the configuration table, find the
// install directory and hand over to the flow of the configured mode.
#include "modes/modes.h"
#include "registry/registry.h"
#include "common/state.h"
#include "common/text.h"
#include "startup/startup.h"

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

// Self directory: the self path up to and including its last backslash (the whole path
// when it has none). Self base name: the text after that backslash, up to its first ".".
static void SplitSelfPath() {
    char *lastBackslash = FindLastBackslash(g_selfPath);
    int directoryLength = TextLength(g_selfPath);
    const char *name = g_selfPath + directoryLength;
    if (lastBackslash) {
        name = lastBackslash + 1;
        directoryLength = static_cast<int>(name - g_selfPath);
    }
    for (int i = 0; i < directoryLength; ++i)
        g_selfDirectory[i] = g_selfPath[i];
    g_selfDirectory[directoryLength] = 0;

    int length = 0;
    while (name[length] != 0 && name[length] != '.') {
        int step =
            IsLeadByte(static_cast<unsigned char>(name[length])) && name[length + 1] != 0 ? 2 : 1;
        for (int k = 0; k < step; ++k)
            g_selfBaseName[length + k] = name[length + k];
        length += step;
    }
    g_selfBaseName[length] = 0;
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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ClearProgramState();
    g_instance = instance;
    LoadLeadBytes();

    // A result that fills the whole buffer is a cut path, which would name the wrong file.
    for (;;) {
        DWORD length = GetModuleFileNameA(0, g_selfPath, PATH_SIZE);
        if (length > 0 && length < PATH_SIZE)
            break;
        g_selfPath[0] = 0;
        if (AskUser("GetModuleFilenameが実行できません", 0, STYLE_RETRY) == IDCANCEL)
            return 0;
    }
    g_selfPath[PATH_SIZE - 1] = 0;
    SplitSelfPath();

    // Locators are copied into a scratch buffer as large as their own capacity, so they
    // always fit; the registry operations split that copy in place.
    static char scratch[PATH_SIZE];
    if (LoadStringA(g_instance, 1, scratch, SCRATCH_SIZE) == 0)
        return 0;
    g_mode = ParseMode(scratch);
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

    // The value is read one byte short of the buffer, so the backslash always fits; a
    // longer value is refused by the read like any other value too large for its buffer.
    g_installDirectory[0] = 0;
    CopyText(scratch, PATH_SIZE, g_installDirLocator);
    if (RegValueExists(scratch) == 1) {
        CopyText(scratch, PATH_SIZE, g_installDirLocator);
        if (!RegReadString(scratch, g_installDirectory, PATH_SIZE - 1))
            return 0;
        if (!EnsureTrailingBackslash(g_installDirectory, PATH_SIZE))
            return 0;
    }

    switch (g_mode) {
    case 0:
        return DoUpgradeMode();
    case 1:
        return DoRunMode();
    default:
        return 0;
    }
}
