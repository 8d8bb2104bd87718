// Message boxes, window lookup, the module path and the string table.
//
// A message box is answered by the test script, else by RIVAR_ANSWERS, else on the
// terminal when there is one, else with Cancel: nothing is changed without consent.
#include "platform/posix/internal.h"
#include "platform/posix/standin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <termios.h>
#include <unistd.h>

// The built-in string table read by TableEntry: string id n is entry n - 1, and a null or empty
// entry counts as absent.
extern const char *const g_configTable[50];

using namespace posix::detail;

namespace {

const char *KindOf(unsigned style) {
    // Only the low four bits pick the buttons, so icon bits are ignored; MB_OKCANCEL |
    // MB_ICONWARNING is still a confirm.
    switch (style & 0xF) {
    case MB_OK:
        return "notice";
    case MB_OKCANCEL:
        return "confirm";
    case MB_RETRYCANCEL:
        return "retry";
    default:
        return "dialog";
    }
}

const char *AnswerName(int answer) {
    switch (answer) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDRETRY:
        return "Retry";
    default:
        return "?";
    }
}

const char *Buttons(unsigned style) {
    switch (style & 0xF) {
    case MB_OKCANCEL:
        return "[Enter/o] OK   [c/Esc] Cancel";
    case MB_RETRYCANCEL:
        return "[Enter/r] Retry   [c/Esc] Cancel";
    default:
        return "[Enter/o] OK";
    }
}

// The next answer from RIVAR_ANSWERS, or nothing when the variable is not set.
std::optional<int> EnvironmentAnswer() {
    const char *env = std::getenv("RIVAR_ANSWERS");
    if (!env)
        return std::nullopt;
    World &w = TheWorld();
    // The position restarts at the first word whenever the variable's text differs from the text
    // seen last, so a new RIVAR_ANSWERS is read from its start.
    if (w.envAnswersSeen != env) {
        w.envAnswersSeen = env;
        w.nextEnvAnswer = 0;
    }
    std::vector<std::string> words;
    std::string word;
    // Splits on commas, trims spaces and tabs and lowercases each word; for example, " OK ,
    // retry," gives "ok", "retry" and an empty word.
    for (const char *p = env;; ++p) {
        if (*p == ',' || *p == '\0') {
            std::size_t b = word.find_first_not_of(" \t");
            std::size_t e = word.find_last_not_of(" \t");
            words.push_back(b == std::string::npos ? "" : LowerAscii(word.substr(b, e - b + 1)));
            word.clear();
            if (*p == '\0')
                break;
        } else {
            word += *p;
        }
    }
    // Once every word is used, each further box is cancelled; an unknown or empty word also gives
    // Cancel.
    if (w.nextEnvAnswer >= words.size())
        return IDCANCEL;
    const std::string &next = words[w.nextEnvAnswer++];
    if (next == "ok")
        return IDOK;
    if (next == "retry")
        return IDRETRY;
    return IDCANCEL;
}

void PrintBox(FILE *out, const char *kind, const std::string &caption, const std::string &text) {
    std::fprintf(out, "\n+-- %s: %s\n", kind, caption.c_str());
    std::size_t start = 0;
    // The test is start <= size, so empty text still prints one empty line, and text ending in a
    // newline prints a final empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // A carriage return before a newline is dropped, so CRLF text prints as plain lines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::fprintf(out, "| %s\n", line.c_str());
        start = end + 1;
    }
}

int AskTerminal(unsigned style, const std::string &caption, const std::string &text) {
    PrintBox(stderr, KindOf(style), caption, text);
    std::fprintf(stderr, "+-- %s ", Buttons(style));
    std::fflush(stderr);
    struct termios saved;
    // Raw mode is set only when the terminal's settings could be read, and those saved settings
    // are restored before returning, so echo and line editing come back.
    bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        struct termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With VMIN 1 and VTIME 0, each read waits for a single key, so a key acts without Enter.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    unsigned buttons = style & 0xF;
    int answer = IDCANCEL;
    for (;;) {
        unsigned char key = 0;
        if (read(STDIN_FILENO, &key, 1) != 1)
            break; // end of input: Cancel, or OK for a box that has nothing else
        int c = std::tolower(key);
        bool enter = key == '\r' || key == '\n';
        if (buttons == MB_RETRYCANCEL) {
            if (enter || c == 'r') {
                answer = IDRETRY;
                break;
            }
        } else if (enter || c == 'o') {
            answer = IDOK;
            break;
        }
        // c or Escape ends the box; for a plain OK box this counts as OK.
        if (c == 'c' || key == 0x1B) {
            answer = buttons == MB_OK ? IDOK : IDCANCEL;
            break;
        }
    }
    if (raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // A plain OK box answers OK however the loop ended, including at end of input.
    if (buttons == MB_OK)
        answer = IDOK;
    std::fprintf(stderr, "%s\n", AnswerName(answer));
    return answer;
}

// Appends each box and its answer to the file named by RIVAR_DIALOG_LOG. An unset or empty
// variable, or a file that cannot be opened, means nothing is logged and no error is raised.
void LogDialog(unsigned style, const std::string &caption, const std::string &text, int answer) {
    const char *path = std::getenv("RIVAR_DIALOG_LOG");
    if (!path || !*path)
        return;
    FILE *log = std::fopen(path, "a");
    if (!log)
        return;
    PrintBox(log, KindOf(style), caption, text);
    std::fprintf(log, "+-- answer: %s\n", AnswerName(answer));
    std::fclose(log);
}

// A process counts as a window of `className` when its name, with or without ".exe",
// equals the class name in any ASCII case.
std::string StripExe(std::string name) {
    if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".exe"))
        name.resize(name.size() - 4);
    return LowerAscii(name);
}

bool ProcessRuns(const std::string &className) {
    std::string wanted = StripExe(className);
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent *entry = readdir(proc)) {
        // Only the numeric entries of /proc are processes.
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        // The process name in comm is tried first. If it does not match, the base name of the
        // first argument is tried, cut at either kind of slash.
        std::ifstream commFile(dir + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        if (!comm.empty() && StripExe(comm) == wanted) {
            found = true;
            break;
        }
        std::ifstream cmdFile(dir + "/cmdline", std::ios::binary);
        std::string argv0;
        // cmdline holds the arguments separated by NUL bytes, so reading up to the first NUL gives
        // argv[0].
        std::getline(cmdFile, argv0, '\0');
        std::size_t slash = argv0.find_last_of("/\\");
        if (slash != std::string::npos)
            argv0 = argv0.substr(slash + 1);
        if (!argv0.empty() && StripExe(argv0) == wanted) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

std::string ModulePath() {
    World &w = TheWorld();
    // A module path set in the world comes before the executable's own path.
    if (!w.modulePath.empty())
        return w.modulePath;
    char buffer[4096];
    // readlink does not add a NUL, so the returned length builds the string. A failure gives an
    // empty path, which GetModuleFileNameA reports as 0.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "";
    return posix::WindowsPath(std::string(buffer, static_cast<std::size_t>(n)));
}

const char *TableEntry(UINT id) {
    // Ids run from 1 to 50, the size of g_configTable. When the table is overridden, an id beyond
    // its size or with an empty string is absent.
    if (id < 1 || id > 50)
        return nullptr;
    World &w = TheWorld();
    if (w.tableOverridden) {
        if (id > w.table.size() || w.table[id - 1].empty())
            return nullptr;
        return w.table[id - 1].c_str();
    }
    const char *entry = g_configTable[id - 1];
    return entry && *entry ? entry : nullptr;
}

} // namespace

namespace posix::standin {

int MessageBoxA(LPCSTR text, LPCSTR caption, UINT type) {
    World &w = TheWorld();
    posix::DialogRecord record;
    record.style = type;
    record.hasCaption = caption != nullptr;
    record.caption = caption ? cp932::ToUtf8Replacing(caption) : "";
    record.rawText = text ? text : "";
    record.text = cp932::ToUtf8Replacing(record.rawText);
    // An absent caption is shown as "Error", but the record keeps hasCaption false and an empty
    // caption.
    std::string shownCaption = caption ? record.caption : "Error";
    int answer = IDCANCEL;
    // The answer comes from the first source available: a script, then the environment, then the
    // terminal. With none of them, the box is cancelled. Scripted answers are not printed.
    if (w.scripted) {
        answer = w.nextAnswer < w.answers.size() ? w.answers[w.nextAnswer++] : IDCANCEL;
    } else if (auto env = EnvironmentAnswer()) {
        answer = *env;
        PrintBox(stderr, KindOf(type), shownCaption, record.text);
        std::fprintf(stderr, "+-- answer: %s\n", AnswerName(answer));
    } else if (isatty(STDIN_FILENO)) {
        answer = AskTerminal(type, shownCaption, record.text);
    }
    record.answer = answer;
    LogDialog(type, shownCaption, record.text, answer);
    // Every box is recorded with its answer, whichever source gave it.
    w.dialogs.push_back(record);
    return answer;
}

HWND FindWindowA(LPCSTR className) {
    if (!className || !*className)
        return nullptr;
    World &w = TheWorld();
    std::string name = cp932::ToUtf8Replacing(className);
    bool present = false;
    if (w.windowsOverridden) {
        for (const std::string &c : w.windows)
            if (EqualsNoCase(c, name))
                present = true;
    } else {
        present = ProcessRuns(name);
    }
    // Every window found yields the same fixed non-null handle, so callers can only tell present
    // from absent.
    return present ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x20010)) : nullptr;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR fileName, DWORD size) {
    // Every module is the program itself: it is one executable with no libraries.
    if (!fileName || size == 0)
        return 0;
    std::string path = ModulePath();
    if (path.empty())
        return 0;
    // Like Windows: a path that does not fit is cut to size - 1 bytes, terminated, and the
    // answer is the buffer size.
    std::size_t n = path.size() < size ? path.size() : size - 1;
    std::memcpy(fileName, path.data(), n);
    fileName[n] = '\0';
    // For example, a 10-byte path fits a buffer of 11 and returns 10. With a buffer of 8, it
    // copies 7 bytes and returns 8.
    return path.size() < size ? static_cast<DWORD>(n) : size;
}

int LoadStringA(UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0)
        return 0;
    int count = 0;
    if (const char *entry = TableEntry(id)) {
        // Copy whole characters only: a double-byte character that does not fit is left
        // out rather than cut in half.
        std::size_t limit = static_cast<std::size_t>(bufferMax) - 1;
        std::size_t i = 0;
        while (entry[i]) {
            std::size_t len =
                cp932::IsLeadByte(static_cast<unsigned char>(entry[i])) && entry[i + 1] ? 2 : 1;
            if (i + len > limit)
                break;
            i += len;
        }
        std::memcpy(buffer, entry, i);
        count = static_cast<int>(i);
    }
    // An unknown id still leaves an empty, terminated buffer and returns 0.
    buffer[count] = '\0';
    return count;
}

} // namespace posix::standin
