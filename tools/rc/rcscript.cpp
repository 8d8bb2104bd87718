/*
 * Parses a resource script in two passes. Tokenize turns the text into words, numbers, string
 * literals and single punctuation characters, each tagged with its line. ParseScript then walks
 * those tokens for LANGUAGE, STRINGTABLE and NAME ICON "file" statements, stepping over any other
 * token one at a time. String entries are stored by numeric id with escapes resolved. LoadScript
 * reads the file, drops a UTF-8 byte order mark and puts the path in front of any parse error.
 */
#include "rc/rcscript.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace rc {
namespace {

// One lexical unit: text is the spelling for words, numbers and punctuation but the decoded
// contents for strings, and value is filled only for numbers.
struct Token {
    enum Kind { Word, Number, String, Punct } kind;
    std::string text;
    long value = 0;
    int line = 0;
};

// Splits the script into tokens. Preprocessor lines (#pragma, #include, #define) are
// skipped whole; comments are dropped.
bool Tokenize(const std::string &s, std::vector<Token> &out, std::string &error) {
    int line = 1;
    size_t i = 0;
    // True until the first non-blank character of a line, so a '#' opens a preprocessor line only
    // when it comes first; a '#' later on the line becomes a Punct token.
    bool lineStart = true;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (lineStart && c == '#') {
            while (i < s.size() && s[i] != '\n')
                ++i;
            continue;
        }
        // Comments clear lineStart too, so a '#' after a block comment on the same line is not
        // taken as a preprocessor line.
        lineStart = false;
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            if (end == std::string::npos) {
                error = "line " + std::to_string(line) + ": unterminated comment";
                return false;
            }
            // Newlines inside the comment are counted so that later error messages keep the right
            // line numbers.
            for (size_t k = i; k < end; ++k)
                if (s[k] == '\n')
                    ++line;
            i = end + 2;
            continue;
        }
        Token t;
        t.line = line;
        // An L prefix is accepted and dropped; the contents stay the raw bytes of the file, so
        // UTF-8 text stays UTF-8.
        if (c == '"' || (c == 'L' && i + 1 < s.size() && s[i + 1] == '"')) {
            if (c == 'L')
                ++i;
            ++i;
            std::string v;
            for (;;) {
                // Literals cannot span lines. A backslash as the last character of the input also
                // ends here: it is stored as a plain character and the next pass runs out of
                // input.
                if (i >= s.size() || s[i] == '\n') {
                    error = "line " + std::to_string(line) + ": unterminated string";
                    return false;
                }
                char d = s[i];
                if (d == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') { // "" stands for one quote
                        v += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    i += 2;
                    switch (e) {
                    case 'n':
                        v += '\n';
                        break;
                    case 't':
                        v += '\t';
                        break;
                    case 'r':
                        v += '\r';
                        break;
                    case 'a':
                        v += '\a';
                        break;
                    case '\\':
                        v += '\\';
                        break;
                    case '"':
                        v += '"';
                        break;
                    // At most two hex digits are read, so "\x414" gives byte 0x41 followed by '4';
                    // with no digit the escape yields a NUL byte.
                    case 'x': {
                        int n = 0, digits = 0;
                        while (i < s.size() && digits < 2 && std::isxdigit((unsigned char)s[i])) {
                            n = n * 16 + (std::isdigit((unsigned char)s[i])
                                              ? s[i] - '0'
                                              : (std::tolower((unsigned char)s[i]) - 'a' + 10));
                            ++i;
                            ++digits;
                        }
                        v += static_cast<char>(n);
                        break;
                    }
                    default:
                        // Octal escapes take up to three digits, so "\101" gives 1*64 + 0*8 + 1 =
                        // 65, which is 'A'.
                        if (e >= '0' && e <= '7') {
                            int n = e - '0', digits = 1;
                            while (i < s.size() && digits < 3 && s[i] >= '0' && s[i] <= '7') {
                                n = n * 8 + (s[i] - '0');
                                ++i;
                                ++digits;
                            }
                            v += static_cast<char>(n);
                        } else { // unknown escape: keep both characters, as rc does
                            v += '\\';
                            v += e;
                        }
                    }
                    continue;
                }
                v += d;
                ++i;
            }
            // Adjacent literals are joined.
            if (!out.empty() && out.back().kind == Token::String && out.back().line == line) {
                // "ab" "cd" on one line becomes the single token "abcd"; a literal on the next
                // line stays separate, and the STRINGTABLE parser then rejects it as a missing id.
                out.back().text += v;
                continue;
            }
            t.kind = Token::String;
            t.text = v;
        } else if (std::isdigit((unsigned char)c)) {
            // A number runs over every letter and digit that follows, so 0x1F and 10L are one
            // token each; a leading '-' is a separate Punct token.
            size_t start = i;
            while (i < s.size() && (std::isalnum((unsigned char)s[i])))
                ++i;
            t.kind = Token::Number;
            t.text = s.substr(start, i - start);
            std::string digits = t.text;
            // Only one trailing L or l is stripped; any other suffix, such as U, makes strtol stop
            // early and is reported as a bad number.
            if (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l'))
                digits.pop_back();
            errno = 0;
            char *end = nullptr;
            // Base 0 reads 0x as hex and a leading 0 as octal, so "010" is 8, and "09" fails
            // because strtol stops at the 9.
            t.value = std::strtol(digits.c_str(), &end, 0);
            if (errno || !end || *end) {
                error = "line " + std::to_string(line) + ": bad number " + t.text;
                return false;
            }
        } else if (std::isalpha((unsigned char)c) || c == '_') {
            size_t start = i;
            while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '_'))
                ++i;
            t.kind = Token::Word;
            t.text = s.substr(start, i - start);
        } else {
            t.kind = Token::Punct;
            t.text = std::string(1, c);
            ++i;
        }
        out.push_back(t);
    }
    return true;
}

// Compares by upper-casing the token, so w must be given in upper case; "begin" and "Begin" both
// match "BEGIN".
bool IsWord(const Token &t, const char *w) {
    if (t.kind != Token::Word)
        return false;
    std::string a = t.text;
    for (auto &ch : a)
        ch = static_cast<char>(std::toupper((unsigned char)ch));
    return a == w;
}

// A number is taken as is, and a word must be one of the listed names, spelled exactly; anything
// else clears ok and gives 0.
long Symbol(const Token &t, bool &ok) {
    static const std::map<std::string, long> known = {
        {"LANG_NEUTRAL", 0},      {"LANG_JAPANESE", 0x11}, {"LANG_ENGLISH", 0x09},
        {"SUBLANG_NEUTRAL", 0},   {"SUBLANG_DEFAULT", 1},  {"SUBLANG_JAPANESE_JAPAN", 1},
        {"SUBLANG_ENGLISH_US", 1}};
    ok = true;
    if (t.kind == Token::Number)
        return t.value;
    auto it = known.find(t.text);
    if (it != known.end())
        return it->second;
    ok = false;
    return 0;
}

} // namespace

bool ParseScript(const std::string &text, Script &script, std::string &error) {
    std::vector<Token> toks;
    if (!Tokenize(text, toks, error))
        return false;
    // Past the last token, the error reports the last token's line.
    auto where = [&](size_t k) {
        return "line " + std::to_string(k < toks.size() ? toks[k].line : toks.back().line) + ": ";
    };
    size_t k = 0;
    // Set by a top-level LANGUAGE and used by every later STRINGTABLE until another top-level
    // LANGUAGE replaces it; -1 means none was seen.
    int pendingLanguage = -1;
    while (k < toks.size()) {
        if (IsWord(toks[k], "LANGUAGE")) {
            bool ok1 = false, ok2 = false;
            if (k + 3 >= toks.size() || toks[k + 2].text != ",") {
                error = where(k) + "LANGUAGE needs two values";
                return false;
            }
            long primary = Symbol(toks[k + 1], ok1), sub = Symbol(toks[k + 3], ok2);
            if (!ok1 || !ok2) {
                error = where(k) + "unknown LANGUAGE value";
                return false;
            }
            // The primary language fills the low ten bits and the sublanguage sits above them:
            // LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN gives 0x11 | 1 << 10 = 0x411.
            pendingLanguage = static_cast<int>(primary | (sub << 10));
            k += 4;
            continue;
        }
        if (IsWord(toks[k], "STRINGTABLE")) {
            ++k;
            int language = pendingLanguage;
            // Optional statements before BEGIN.
            while (k < toks.size() && !IsWord(toks[k], "BEGIN") && toks[k].text != "{") {
                // A LANGUAGE among the table's own statements applies to this table only; tokens
                // k+1 and k+3 are taken as the values, and any other token before BEGIN is stepped
                // over.
                if (IsWord(toks[k], "LANGUAGE") && k + 3 < toks.size()) {
                    bool ok1 = false, ok2 = false;
                    long primary = Symbol(toks[k + 1], ok1), sub = Symbol(toks[k + 3], ok2);
                    if (!ok1 || !ok2) {
                        error = where(k) + "unknown LANGUAGE value";
                        return false;
                    }
                    language = static_cast<int>(primary | (sub << 10));
                    k += 4;
                } else {
                    ++k;
                }
            }
            if (k >= toks.size()) {
                error = where(k) + "STRINGTABLE without BEGIN";
                return false;
            }
            ++k;
            // Each STRINGTABLE writes the language, so the last table decides Script::language,
            // while strings from all tables share one map.
            script.language = language;
            for (;;) {
                if (k >= toks.size()) {
                    error = where(k) + "STRINGTABLE without END";
                    return false;
                }
                if (IsWord(toks[k], "END") || toks[k].text == "}") {
                    ++k;
                    break;
                }
                if (toks[k].kind != Token::Number) {
                    error = where(k) + "expected a string id, found '" + toks[k].text + "'";
                    return false;
                }
                long id = toks[k].value;
                ++k;
                if (k < toks.size() && toks[k].text == ",")
                    ++k;
                if (k >= toks.size() || toks[k].kind != Token::String) {
                    error = where(k) + "expected the text of string " + std::to_string(id);
                    return false;
                }
                // Ids are checked across all tables, so the same id in two STRINGTABLE blocks is
                // an error even under different languages.
                if (script.strings.count(static_cast<int>(id))) {
                    error = where(k) + "string " + std::to_string(id) + " is defined twice";
                    return false;
                }
                script.strings[static_cast<int>(id)] = toks[k].text;
                ++k;
            }
            continue;
        }
        // NAME ICON "file" (other resource statements are passed over).
        if (k + 2 < toks.size() && IsWord(toks[k + 1], "ICON") &&
            toks[k + 2].kind == Token::String) {
            // Only the first ICON whose name is a number is recorded; named or later icons are
            // still consumed as three tokens.
            if (script.iconId < 0 && toks[k].kind == Token::Number) {
                script.iconId = static_cast<int>(toks[k].value);
                script.iconPath = toks[k + 2].text;
            }
            k += 3;
            continue;
        }
        // Other tokens, including the bodies of other resource blocks, are passed one at a time,
        // so a LANGUAGE or STRINGTABLE word inside such a block is still read as a statement.
        ++k;
    }
    return true;
}

bool LoadScript(const std::string &path, Script &script, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // A UTF-8 byte order mark at the start is removed so that it does not become part of the first
    // token.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    if (!ParseScript(text, script, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace rc
