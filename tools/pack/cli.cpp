// The rivar-pack command line.
#include "pack/pack.h"

#include <cstdio>
#include <map>
#include <set>

namespace pack {
namespace {

const char *const HELP = R"(usage: rivar-pack COMMAND [OPTIONS]

Builds the update program that carries a game's new files, and inspects one.

  rivar-pack create --stub STUB [--config SCRIPT.rc] [--icon ICON.ico] -o OUTPUT FOLDER
      Appends every file of FOLDER (recursively) as an archive behind the stub.
      --config SCRIPT   write the script's configuration table (entries 1 to 50) into a
                        Windows stub's string resources; without it the stub's own stays
      --icon FILE.ico   put this icon (group 101) into a Windows stub; without it the
                        icon the script names is taken, else the stub keeps its own
      --tz ZONE         time zone of the packed local times (default: this machine's),
                        e.g. Asia/Tokyo or JST-9
      --always PATTERN  files matching PATTERN are always written (repeatable)
      --missing PATTERN files matching PATTERN are written only when absent (repeatable)
                        (other files are written when the archive's copy is newer)
      --delete NAME     add a record that deletes NAME in the install directory (repeatable)
      --compress MODE   auto (default: compress when smaller), always or never
      --install-dir-length N
                        longest install directory to allow for, with its trailing
                        backslash (default 64): install directory + name <= 259 bytes
      --replace         the stub already carries an archive: build on its image instead
      --force           replace OUTPUT when it exists
      Patterns: * and ? within one folder, ** across folders, [abc] sets; a pattern
      without / matches the file's own name in any folder; ASCII letters in either case.

  rivar-pack list [--json] UPDATE
      One line per record (kind, payload size, file size, local time, attributes, name)
      and the trailer's fields.

  rivar-pack verify [--against FOLDER] [--install-dir-length N] UPDATE
      Checks the trailer and every record by the program's rules, decodes every
      compressed payload, and with --against compares each file of FOLDER byte for byte.

  rivar-pack extract -C DIR [--tz ZONE] UPDATE
      Writes the records' files into DIR, with their packed times as last-write times.

Exit codes: 0 done, 1 refused or failed, 2 wrong usage.
)";

struct OptionSpec {
    bool value;
    bool repeatable;
};

struct Parsed {
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;
    std::string Get(const std::string &name) const {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second.back();
    }
    bool Has(const std::string &name) const { return options.count(name) != 0; }
    std::vector<std::string> All(const std::string &name) const {
        auto it = options.find(name);
        return it == options.end() ? std::vector<std::string>() : it->second;
    }
};

struct UsageError {
    std::string message;
};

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
        if (!options || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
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
        auto option = known.find(name);
        if (option == known.end())
            throw UsageError{"unknown option " + a};
        if (option->second.value && !inlineValue) {
            if (i + 1 >= args.size())
                throw UsageError{name + " needs a value"};
            value = args[++i];
        } else if (!option->second.value && inlineValue) {
            throw UsageError{name + " takes no value"};
        }
        if (p.options.count(name) && !option->second.repeatable)
            throw UsageError{name + " given twice"};
        p.options[name].push_back(value);
    }
    return p;
}

std::size_t InstallDirLength(const Parsed &p, std::size_t fallback) {
    if (!p.Has("--install-dir-length"))
        return fallback;
    std::string v = p.Get("--install-dir-length");
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(v) > 258)
        throw UsageError{"--install-dir-length needs a number from 0 to 258"};
    return std::stoul(v);
}

std::string One(const Parsed &p, const char *what) {
    if (p.positional.size() != 1)
        throw UsageError{p.positional.empty() ? std::string("missing ") + what
                                              : "unexpected argument " + p.positional[1]};
    return p.positional[0];
}

// Progress on a terminal: a bar redrawn in place, only when the shown percent changes.
struct ProgressBar {
    std::ostream &err;
    int shown = -1;
    void operator()(std::uint64_t done, std::uint64_t total) {
        int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent == shown)
            return;
        shown = percent;
        std::string bar(40, ' ');
        for (int i = 0; i < percent * 40 / 100; ++i)
            bar[i] = '#';
        char line[96];
        std::snprintf(line, sizeof line, "\r[%s] %3d%%", bar.c_str(), percent);
        err << line << (done >= total ? "\n" : "") << std::flush;
    }
};

int Fail(std::ostream &err, const std::string &message, int code) {
    err << "rivar-pack: " << message << "\n";
    return code;
}

} // namespace

int RunPack(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            bool terminal) {
    try {
        if (args.empty())
            throw UsageError{"missing command (create, list, verify, extract); see --help"};
        const std::string &command = args[0];
        if (command == "--help" || command == "-h" || command == "help") {
            out << HELP;
            return 0;
        }
        std::string error;
        std::vector<std::string> warnings;
        if (command == "create") {
            Parsed p = Parse(args, 1,
                             {{"--stub", {true, false}},
                              {"--config", {true, false}},
                              {"--icon", {true, false}},
                              {"--output", {true, false}},
                              {"--tz", {true, false}},
                              {"--always", {true, true}},
                              {"--missing", {true, true}},
                              {"--delete", {true, true}},
                              {"--compress", {true, false}},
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
            o.stub.configPath = p.Get("--config");
            o.stub.iconPath = p.Get("--icon");
            o.stub.replace = p.Has("--replace");
            o.force = p.Has("--force");
            o.timeZone = p.Get("--tz");
            o.alwaysPatterns = p.All("--always");
            o.missingPatterns = p.All("--missing");
            o.deleteNames = p.All("--delete");
            o.installDirLength = InstallDirLength(p, 64);
            std::string mode = p.Has("--compress") ? p.Get("--compress") : "auto";
            if (mode == "auto")
                o.compress = CompressMode::Auto;
            else if (mode == "always")
                o.compress = CompressMode::Always;
            else if (mode == "never")
                o.compress = CompressMode::Never;
            else
                throw UsageError{"--compress takes auto, always or never"};
            ProgressBar bar{err};
            if (terminal)
                o.progress = [&bar](std::uint64_t done, std::uint64_t total) { bar(done, total); };
            bool ok = Create(o, warnings, error);
            for (const auto &wn : warnings)
                err << "rivar-pack: warning: " << wn << "\n";
            if (!ok)
                return Fail(err, error, 1);
            return 0;
        }
        if (command == "list") {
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
            o.installDirLength = InstallDirLength(p, 0);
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
            if (o.directory.empty())
                throw UsageError{"extract needs -C DIR"};
            if (!Extract(One(p, "UPDATE file"), o, out, error))
                return Fail(err, error, 1);
            return 0;
        }
        throw UsageError{"unknown command '" + command + "'; see --help"};
    } catch (const UsageError &e) {
        return Fail(err, e.message, 2);
    } catch (const std::exception &e) {
        return Fail(err, e.what(), 1);
    }
}

} // namespace pack
