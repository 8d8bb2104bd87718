// The rivar-pack command line.
#include "pack/config.h"
#include "pack/pack.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#ifndef RIVAR_PACK_VERSION
// Used when the build defines no version of its own, so `--version` then prints "rivar-pack 0".
#define RIVAR_PACK_VERSION "0"
#endif

namespace pack {
namespace {

// Printed for `--help`, `-h` or `help` with no command name or an unknown one, and when `--help`
// appears after an unknown command.
const char *const USAGE = R"(usage: rivar-pack COMMAND [OPTIONS] ...

Builds the update program that carries a game's new files, and inspects one.

Commands:
  create    build an update program from a stub and a folder (or the changes between two)
  list      list the records of an update program
  verify    check an update program by the program's rules, optionally against a folder
  extract   write the files of an update program into a folder
  config    show the configuration table a program carries

rivar-pack COMMAND --help describes a command; rivar-pack --version names this tool.
Exit codes: 0 done, 1 refused or failed, 2 wrong usage.
)";

// Shown by `create --help` or `help create`; it also spells out the option table that RunCreate
// passes to Parse.
const char *const CREATE_HELP =
    R"(usage: rivar-pack create --stub STUB [--config SCRIPT.rc] [--icon ICON.ico]
                         [--base OLD_FOLDER] [OPTIONS] -o OUTPUT FOLDER

Appends the files of FOLDER (recursively) as an archive behind the stub. Every file becomes
one record, sorted, with its last-write time as local time in --tz, its attributes and a
kind: written when the archive's copy is newer (default), always, or only when missing.
With --base, a patch: only the files of FOLDER that OLD_FOLDER lacks or holds with other
content become records, as "always" records by default (the version table already says
which version is installed, and an installed copy dated later would make "newer" skip
it); every file of OLD_FOLDER that FOLDER no longer has gets a delete record.

The configuration table the output will carry (the stub's own, or --config's) is checked
entry by entry as the program reads it; a table the program would fail on is refused.

  -o, --output FILE     the update program to write (through a temporary file)
  --stub STUB           the prebuilt program: a Windows rivar.exe, or a Linux build's
                        resources/rivar (which carries the table it was built with)
  --config SCRIPT       write the script's table (entries 1 to 50) into a Windows stub
  --icon FILE.ico       put this icon (group 101) into a Windows stub; without it the
                        icon the script names is taken, else the stub keeps its own
  --description TEXT    the file description in a Windows stub's version information
                        (the name the elevation prompt shows); default: the program
                        title, configuration entry 4
  --company TEXT        the company name in the version information; default: the stub's
  --file-version V      the file version, one to four numbers with dots (1.4.0.0);
                        default: the product version
                        The version information also gets the product name (entry 3)
                        and the product version: the target version (ToLow) of the first
                        row of the range table that has one; an asterisk in entries 3 and
                        4 stands for OUTPUT's base name, as in the program.
  --base OLD_FOLDER     build a patch from OLD_FOLDER to FOLDER
  --tz ZONE             time zone of the packed local times (default: this machine's),
                        e.g. Asia/Tokyo or JST-9
  --always PATTERN      files matching PATTERN are always written
  --missing PATTERN     files matching PATTERN are written only when absent
  --newer PATTERN       files matching PATTERN are written when the archive's copy is
                        newer (the default without --base)
  --delete NAME         add a record that deletes NAME in the install directory
  --compress MODE       auto (default: compress when smaller), always or never
  --jobs N              threads that compress (default: this machine's cores, at most
                        16); the output is the same for every N
  --install-dir-length N
                        longest install directory to allow for, with its trailing
                        backslash (default 64): install directory + name <= 259 bytes
  --replace             the stub already carries an archive: build on its image instead
  --force               replace OUTPUT when it exists

--always, --missing, --newer and --delete may be repeated; a value @FILE reads one
pattern or name a line from FILE (blank lines and lines starting with # left out).
Patterns: * and ? within one folder, ** across folders, [abc] sets; a pattern without /
matches the file's own name in any folder; ASCII letters in either case. A pattern that
matches no file is reported.
)";

const char *const LIST_HELP = R"(usage: rivar-pack list [--json] [--base OLD_FOLDER] UPDATE

One line per record (kind, payload size, file size, local time, attributes, name), then
the trailer's fields, how many files the archive writes and deletes, and the program's
version information. With --base, also
how many files of OLD_FOLDER it changes, adds, deletes and leaves unchanged.

  --json              the same as one JSON object
  --base OLD_FOLDER   the folder the update is to be applied to
)";

const char *const VERIFY_HELP =
    R"(usage: rivar-pack verify [--against FOLDER] [--json] [--install-dir-length N] UPDATE

Checks the trailer and every record by the program's rules and decodes every compressed
payload; with --against, also that applying the archive to an empty folder gives FOLDER's
files byte for byte.

  --against FOLDER        compare with this folder
  --json                  the result as one JSON object (also when the check fails)
  --install-dir-length N  check that every name fits an install directory this long
  --tz ZONE               time zone for reading FOLDER's times (default: this machine's)
)";

const char *const EXTRACT_HELP = R"(usage: rivar-pack extract -C DIR [--tz ZONE] UPDATE

Writes the files of the archive's records into DIR (created when missing), with their
packed local times (read in --tz) as last-write times. Delete records write nothing.
Links inside DIR are never written through.

  -C, --directory DIR   the folder to write into
  --tz ZONE             time zone of the packed local times (default: this machine's)
)";

const char *const CONFIG_HELP = R"(usage: rivar-pack config show [--json] PROGRAM

Prints the configuration table that PROGRAM carries (a Windows program's string table, or
the table a Linux build was made with; also an update program built from either), entry by
entry with its role, followed by the findings of the checks create makes.

  --json   the same as one JSON object
)";

// How Parse treats one option. `value` means it consumes an argument, either the next one or the
// text after `=`. `repeatable` allows it more than once; otherwise a second occurrence is a usage
// error.
struct OptionSpec {
    bool value;
    bool repeatable;
};

// Holds parsed options keyed by long name, each with every value in the order given. A flag stores
// one empty string per occurrence, so Has sees it while Get returns "".
struct Parsed {
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;
    // Returns the last value given, or "" when the option is absent. Get alone therefore cannot
    // tell an absent option from an empty value, which is why RunCreate checks Has first for
    // `--base`.
    std::string Get(const std::string &name) const {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second.back();
    }
    bool Has(const std::string &name) const { return options.count(name) != 0; }
    // Returns a copy of every value in command-line order, or an empty vector when the option was
    // never given.
    std::vector<std::string> All(const std::string &name) const {
        auto it = options.find(name);
        return it == options.end() ? std::vector<std::string>() : it->second;
    }
};

// Wrong usage: RunPack prints the message with the tool prefix and exits with code 2.
struct UsageError {
    std::string message;
};

// Thrown as soon as `--help` or `-h` is met before `--`; RunPack answers with the current
// command's help and exit code 0.
struct HelpAsked {};

// Walks args from index `from` (1 skips the command word). A lone `--` turns every later argument
// into a positional one. Short names must match exactly: there is no bundling and no `-oFILE`.
// Long options may carry `=value`, e.g. `--tz=UTC` gives name `--tz` and value `UTC`, while `-o
// out.exe` maps to `--output` and takes the next argument.
Parsed Parse(const std::vector<std::string> &args, size_t from,
             const std::map<std::string, OptionSpec> &known,
             const std::map<std::string, std::string> &shortNames) {
    Parsed p;
    bool options = true;
    for (size_t i = from; i < args.size(); ++i) {
        std::string a = args[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        // Checked before anything else, so help wins even after bad options. When `--help` is the
        // value of a value-taking option (`--tz --help`), it is consumed as that value and never
        // reaches this test.
        if (options && (a == "--help" || a == "-h"))
            throw HelpAsked{};
        // A lone `-` or any argument not starting with `-` is positional, like everything after
        // `--`.
        if (!options || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // For an unknown short form such as `-x` the name stays `-x`. Since it lacks the `--`
        // prefix, it is then rejected as an unknown option.
        if (auto it = shortNames.find(a); it != shortNames.end()) {
            name = it->second;
        } else if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
        }
        // The lookup uses the name with any `=value` stripped, but the error quotes the whole
        // argument as typed.
        auto option = known.find(name);
        if (option == known.end())
            throw UsageError{"unknown option " + a};
        // The next argument is taken verbatim even when it begins with `-`. So `--stub --force`
        // makes `--force` the stub path.
        if (option->second.value && !inlineValue) {
            if (i + 1 >= args.size())
                throw UsageError{name + " needs a value"};
            value = args[++i];
        } else if (!option->second.value && inlineValue) {
            throw UsageError{name + " takes no value"};
        }
        // The duplicate check runs before the value is stored, so the first occurrence is the one
        // compared against.
        if (p.options.count(name) && !option->second.repeatable)
            throw UsageError{name + " given twice"};
        p.options[name].push_back(value);
    }
    return p;
}

// Reads a bounded decimal option, returning `fallback` when absent. At most four digits keep stoul
// from overflowing, and leading zeros pass (`0258` is 258). An empty inline value (`--jobs=`) is
// refused, and so is a value outside low..high, e.g. `--jobs 0` with low 1.
unsigned Number(const Parsed &p, const std::string &option, unsigned low, unsigned high,
                unsigned fallback) {
    if (!p.Has(option))
        return fallback;
    std::string v = p.Get(option);
    if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(v) < low || std::stoul(v) > high)
        throw UsageError{option + " needs a number from " + std::to_string(low) + " to " +
                         std::to_string(high)};
    return static_cast<unsigned>(std::stoul(v));
}

// Requires exactly one positional argument. With none, it names what is missing; with two or more,
// it reports the second one as unexpected.
std::string One(const Parsed &p, const char *what) {
    if (p.positional.size() != 1)
        throw UsageError{p.positional.empty() ? std::string("missing ") + what
                                              : "unexpected argument " + p.positional[1]};
    return p.positional[0];
}

// Expands one repeatable option's values through ExpandLists, for the `@FILE` form the help text
// describes. A reported error becomes a usage error prefixed with the option name.
std::vector<std::string> Lists(const Parsed &p, const std::string &option) {
    std::string error;
    auto out = ExpandLists(p.All(option), error);
    if (!error.empty())
        throw UsageError{option + ": " + error};
    return out;
}

// Progress on a terminal: a bar redrawn in place, at most ten times a second.
struct ProgressBar {
    // Stream the bar is drawn on, normally stderr. `start` feeds the rate, and `drawn` starts at
    // the clock's epoch so the first call always draws. Once `ended` is set, later calls do
    // nothing.
    std::ostream &err;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn{};
    bool ended = false;
    void operator()(std::uint64_t done, std::uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        // The final call is never throttled, so the 100% line and its closing newline always
        // appear exactly once.
        bool complete = done >= total;
        if (ended || (!complete && now - drawn < std::chrono::milliseconds(100)))
            return;
        drawn = now;
        double seconds = std::chrono::duration<double>(now - start).count();
        // The leading carriage return redraws over the previous line; only the complete line ends
        // with a newline.
        err << "\r" << ProgressLine(done, total, seconds) << (complete ? "\n" : "") << std::flush;
        ended = complete;
    }
};

// Decimal megabytes with one decimal, e.g. 1234567 bytes gives "1.2".
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
    return text;
}

// Writes the success report to `out`; the patch line with changed, added, deleted and unchanged
// counts appears only when the summary marks a patch.
void PrintSummary(std::ostream &out, const CreateOptions &o, const CreateSummary &s) {
    out << o.outputPath << ": " << s.records << " records, " << s.outputSize << " bytes (image "
        << s.imageLength << ")\n"
        << "  files: " << s.fileRecords << " (" << s.compressedRecords << " compressed), "
        << s.fileBytes << " bytes as " << s.payloadBytes << " in the archive\n"
        << "  delete records: " << s.deleteRecords << "\n"
        << "  folder records: " << s.folderRecords << "\n";
    if (s.patch)
        out << "  against " << o.base << ": " << s.changed << " changed, " << s.added << " added, "
            << s.removed << " deleted, " << s.unchanged << " unchanged (not carried)\n";
}

// Returns `code` so callers can write `return Fail(...)` in one step.
int Fail(std::ostream &err, const std::string &message, int code) {
    err << "rivar-pack: " << message << "\n";
    return code;
}

// Parses and checks every create option before calling Create, so usage errors exit with code 2
// before any file is touched. Progress goes to `err` only when `terminal` is set; warnings go to
// `err` and the summary to `out`.
int RunCreate(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
              bool terminal) {
    Parsed p = Parse(args, 1,
                     {{"--stub", {true, false}},
                      {"--config", {true, false}},
                      {"--icon", {true, false}},
                      {"--description", {true, false}},
                      {"--company", {true, false}},
                      {"--file-version", {true, false}},
                      {"--output", {true, false}},
                      {"--base", {true, false}},
                      {"--tz", {true, false}},
                      {"--always", {true, true}},
                      {"--missing", {true, true}},
                      {"--newer", {true, true}},
                      {"--delete", {true, true}},
                      {"--compress", {true, false}},
                      {"--jobs", {true, false}},
                      {"--install-dir-length", {true, false}},
                      {"--replace", {false, false}},
                      {"--force", {false, false}}},
                     {{"-o", "--output"}});
    CreateOptions o;
    o.folder = One(p, "FOLDER");
    o.stubPath = p.Get("--stub");
    o.outputPath = p.Get("--output");
    if (o.stubPath.empty())
        throw UsageError{"create needs --stub STUB"};
    if (o.outputPath.empty())
        throw UsageError{"create needs -o OUTPUT"};
    // Catches `--base=` or an empty argument, which Get alone would mistake for no `--base`.
    if (p.Has("--base") && p.Get("--base").empty())
        throw UsageError{"--base needs a folder"};
    o.base = p.Get("--base");
    o.stub.configPath = p.Get("--config");
    o.stub.iconPath = p.Get("--icon");
    o.stub.replace = p.Has("--replace");
    o.stub.version.description = p.Get("--description");
    o.stub.version.company = p.Get("--company");
    o.stub.version.fileVersion = p.Get("--file-version");
    o.stub.version.outputPath = o.outputPath;
    if (p.Has("--file-version") && !ParseVersionNumbers(o.stub.version.fileVersion))
        throw UsageError{"--file-version needs one to four numbers from 0 to 65535 "
                         "with dots, e.g. 1.4.0.0"};
    o.force = p.Has("--force");
    o.timeZone = p.Get("--tz");
    o.alwaysPatterns = Lists(p, "--always");
    o.missingPatterns = Lists(p, "--missing");
    o.newerPatterns = Lists(p, "--newer");
    o.deleteNames = Lists(p, "--delete");
    // Default 64; the upper limit 258 leaves at least one byte of the 259 shared by install
    // directory and name.
    o.installDirLength = Number(p, "--install-dir-length", 0, 258, 64);
    // 0 when `--jobs` is absent, so Create receives 0 rather than a thread count.
    o.jobs = Number(p, "--jobs", 1, 1024, 0);
    // An absent `--compress` counts as "auto"; any other word is a usage error.
    std::string mode = p.Has("--compress") ? p.Get("--compress") : "auto";
    if (mode == "auto")
        o.compress = CompressMode::Auto;
    else if (mode == "always")
        o.compress = CompressMode::Always;
    else if (mode == "never")
        o.compress = CompressMode::Never;
    else
        throw UsageError{"--compress takes auto, always or never"};
    // The lambda holds `bar` by reference, so o.progress is valid only while this call runs.
    // Without a terminal no progress is reported at all.
    ProgressBar bar{err};
    if (terminal)
        o.progress = [&bar](std::uint64_t done, std::uint64_t total) { bar(done, total); };
    std::string error;
    std::vector<std::string> warnings;
    CreateSummary summary;
    // Warnings are printed even when Create fails, before the error line, so a failing run still
    // shows what led up to it.
    bool ok = Create(o, warnings, error, &summary);
    for (const auto &wn : warnings)
        err << "rivar-pack: warning: " << wn << "\n";
    if (!ok)
        return Fail(err, error, 1);
    PrintSummary(out, o, summary);
    return 0;
}

} // namespace

// `percent` is floored, and a zero total counts as 100%. Example: done 50 of 200 gives 25% and
// 25*30/100 = 7 `#` cells. The rate appears only after half a second with some bytes done. The
// time left is rounded to whole seconds and shown as m:ss, e.g. 150 MB left at 10 MB/s gives "0:15
// left".
std::string ProgressLine(std::uint64_t done, std::uint64_t total, double seconds) {
    int percent = total ? static_cast<int>(done * 100 / total) : 100;
    std::string bar(30, ' ');
    for (int i = 0; i < percent * 30 / 100; ++i)
        bar[i] = '#';
    std::string line = "[" + bar + "] " + std::to_string(percent) + "%  " + Megabytes(done) + "/" +
                       Megabytes(total) + " MB";
    if (seconds > 0.5 && done > 0) {
        double rate = done / seconds;
        line += "  " + Megabytes(static_cast<std::uint64_t>(rate)) + " MB/s";
        if (done < total) {
            auto left = static_cast<std::uint64_t>((total - done) / rate + 0.5);
            char text[32];
            std::snprintf(text, sizeof text, "  %llu:%02llu left",
                          static_cast<unsigned long long>(left / 60),
                          static_cast<unsigned long long>(left % 60));
            line += text;
        }
    }
    // Blanks over what a longer line before it left on the terminal.
    if (line.size() < 78)
        line.append(78 - line.size(), ' ');
    return line;
}

// Turns a command line without the program name into an exit code: 0 done, 1 failed, 2 wrong
// usage. HelpAsked, UsageError and std::exception are caught here and do not escape.
int RunPack(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            bool terminal) {
    // Taken before the try block so the HelpAsked handler can still find this command's help.
    const std::string command = args.empty() ? std::string() : args[0];
    static const std::map<std::string, const char *> helps = {{"create", CREATE_HELP},
                                                              {"list", LIST_HELP},
                                                              {"verify", VERIFY_HELP},
                                                              {"extract", EXTRACT_HELP},
                                                              {"config", CONFIG_HELP}};
    try {
        if (args.empty())
            throw UsageError{"missing command (create, list, verify, extract, config); see "
                             "--help"};
        // `help create` prints the create help; `help` alone, or with an unknown name, prints the
        // general usage.
        if (command == "--help" || command == "-h" || command == "help") {
            auto it = args.size() > 1 ? helps.find(args[1]) : helps.end();
            out << (it != helps.end() ? it->second : USAGE);
            return 0;
        }
        if (command == "--version" || command == "-V") {
            out << "rivar-pack " << RIVAR_PACK_VERSION << "\n";
            return 0;
        }
        // Filled by List, Verify, Extract or ConfigShow when they return false, and printed by
        // Fail with exit code 1.
        std::string error;
        if (command == "create")
            return RunCreate(args, out, err, terminal);
        if (command == "list") {
            // `--json` and `--base` may come before or after the UPDATE file, since Parse collects
            // positionals separately.
            Parsed p = Parse(args, 1, {{"--json", {false, false}}, {"--base", {true, false}}}, {});
            ListOptions o;
            o.json = p.Has("--json");
            o.base = p.Get("--base");
            if (!List(One(p, "UPDATE file"), o, out, error))
                return Fail(err, error, 1);
            return 0;
        }
        if (command == "verify") {
            Parsed p = Parse(args, 1,
                             {{"--against", {true, false}},
                              {"--install-dir-length", {true, false}},
                              {"--tz", {true, false}},
                              {"--json", {false, false}}},
                             {});
            VerifyOptions o;
            o.json = p.Has("--json");
            o.against = p.Get("--against");
            // Defaults to 0 here, unlike create's 64, and an explicit 0 is accepted too.
            o.installDirLength = Number(p, "--install-dir-length", 0, 258, 0);
            o.timeZone = p.Get("--tz");
            if (!Verify(One(p, "UPDATE file"), o, out, error))
                return Fail(err, error, 1);
            return 0;
        }
        if (command == "extract") {
            Parsed p = Parse(args, 1, {{"--directory", {true, false}}, {"--tz", {true, false}}},
                             {{"-C", "--directory"}});
            ExtractOptions o;
            o.directory = p.Get("--directory");
            o.timeZone = p.Get("--tz");
            // Checked here rather than in Parse, since a value option can still be left out
            // entirely.
            if (o.directory.empty())
                throw UsageError{"extract needs -C DIR"};
            if (!Extract(One(p, "UPDATE file"), o, out, error))
                return Fail(err, error, 1);
            return 0;
        }
        if (command == "config") {
            Parsed p = Parse(args, 1, {{"--json", {false, false}}}, {});
            // The first positional must be the word `show`. It is removed so that One sees only
            // PROGRAM; `--json` may stand anywhere around them.
            if (p.positional.empty() || p.positional[0] != "show")
                throw UsageError{"config takes the subcommand show: rivar-pack config show "
                                 "PROGRAM"};
            p.positional.erase(p.positional.begin());
            if (!ConfigShow(One(p, "PROGRAM"), p.Has("--json"), out, error))
                return Fail(err, error, 1);
            return 0;
        }
        throw UsageError{"unknown command '" + command + "'; see --help"};
    } catch (const HelpAsked &) {
        auto it = helps.find(command);
        out << (it != helps.end() ? it->second : USAGE);
        return 0;
    } catch (const UsageError &e) {
        return Fail(err, e.message, 2);
    } catch (const std::exception &e) {
        return Fail(err, e.what(), 1);
    }
}

} // namespace pack
