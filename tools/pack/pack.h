// The publisher's packing tool: builds an update program from a prebuilt stub, a
// configuration script and a folder of files, and lists, verifies and extracts one.
#pragma once

#include "pack/pe.h"
#include "pack/versioninfo.h"
#include "rc/rcscript.h"
#include "writer/archive_reader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace pack {

// ---- Configuration table ----

// Capacity (with the NUL) of configuration entry 1..50, as the program loads it.
std::size_t EntryCapacity(int id);
// What entry 1..50 is for, for messages.
std::string EntryRole(int id);
// Entries 1..50 of a script in the form the string resources hold them (UTF-16 that
// code page 932 gives back unchanged). Refuses a missing or empty entry and one with no
// code page 932 form; warns about entries the program would cut at its capacity and
// about entries outside 1..50, which are left out.
bool ConfigStrings(const rc::Script &script, std::map<int, std::u16string> &strings,
                   std::vector<std::string> &warnings, std::string &error);

// ---- The stub ----

// The archive at the end of a file, when its last 44 bytes are a valid trailer.
struct TrailerInfo {
    std::uint32_t firstRecordOffset = 0;
    std::uint32_t recordCount = 0;
};
std::optional<TrailerInfo> FindTrailer(const Bytes &file);

// Removes the certificate table of a signed program (with the zero padding before it when
// an archive trailer stands before that padding) and empties its security directory and
// checksum. False when the file is not signed, or (with `error`) when its signature is
// malformed.
bool StripSignature(Bytes &file, std::string &error);

struct StubOptions {
    std::string configPath; // resource script, or empty to keep the stub's table
    std::string iconPath;   // .ico file; empty: the script's ICON, else the stub's icon
    bool replace = false;   // cut off an archive the stub already carries
    VersionOptions version; // what the version information says besides the configuration
};
// Turns the stub's bytes into the image the archive is appended to.
bool PrepareStub(const Bytes &stub, const StubOptions &options, Bytes &image,
                 std::vector<std::string> &warnings, std::string &error);

// ---- Creating ----

enum class CompressMode { Auto, Always, Never };

struct CreateOptions {
    std::string stubPath;
    StubOptions stub;
    std::string outputPath;
    std::string folder;
    // A patch build: the folder as installed before (OLD). Only files that are new or whose
    // content differs are carried, by default as "always" records; files of OLD that the
    // folder no longer has get delete records.
    std::string base;
    std::string timeZone; // empty: the machine's own
    std::vector<std::string> alwaysPatterns;
    std::vector<std::string> missingPatterns;
    std::vector<std::string> newerPatterns;
    std::vector<std::string> deleteNames; // UTF-8, / or \ between folders
    CompressMode compress = CompressMode::Auto;
    std::size_t installDirLength = 64;
    bool force = false;
    unsigned jobs = 0; // threads that encode; 0: the machine's cores (at most 16)
    // Called as records are written: done and total count the carried files' bytes.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// What a carried file is to the folder it is applied to.
enum class Change { Full, Changed, Added }; // Full: a build without a base folder

// One file of the folder as it will become a record.
struct SourceFile {
    std::string relative; // UTF-8 with '/' between folders, for patterns and messages
    std::string name;     // CP932 with '\' between folders, as stored
    std::string path;     // where to read it
    std::uint64_t size = 0;
    rivar::writer::PackedTime time;
    std::uint32_t attributes = 0;
    std::uint8_t storedKind = 0; // 0 newer, 1 always, 2 missing
    Change change = Change::Full;
};

// Matches a glob pattern against a relative name: * and ? stay within one folder, **
// crosses folders, [..] is a set; ASCII letters match either case; a pattern without a
// folder separator matches the last part of the name. '\' counts as '/'.
bool MatchPattern(const std::string &pattern, const std::string &relative);

// A folder's files, sorted by stored name, with their kinds, times and attributes (every
// name and size the program sets a limit on checked), and its folders.
struct FolderScan {
    std::vector<SourceFile> files;
    std::set<std::string> folders;          // relative, '/' between folders
    std::set<std::string> foldersWithFiles; // folders that hold a file themselves
};
bool ScanTree(const CreateOptions &options, const std::string &folder, FolderScan &scan,
              std::vector<std::string> &warnings, std::string &error);
// The files of options.folder.
bool ScanFolder(const CreateOptions &options, std::vector<SourceFile> &files,
                std::vector<std::string> &warnings, std::string &error);

// Everything the archive will hold, decided and checked before anything is written.
struct ArchivePlan {
    Bytes image;                      // the stub's image, its table and icon in place
    std::vector<std::string> deletes; // CP932 names of the delete records, sorted
    std::vector<SourceFile> files;    // the carried files, sorted by stored name
    // For each file, the CP932 names of the folders whose records go before it.
    std::vector<std::vector<std::string>> foldersBefore;
    std::uint64_t fileBytes = 0; // their sizes together
    bool patch = false;
    std::size_t changed = 0, added = 0, unchanged = 0, removed = 0; // against the base
};
bool PlanArchive(const CreateOptions &options, ArchivePlan &plan,
                 std::vector<std::string> &warnings, std::string &error);

struct CreateSummary {
    std::uint64_t imageLength = 0, outputSize = 0;
    std::uint64_t records = 0; // all of them, the checksum and filler records too
    std::uint64_t fileRecords = 0, compressedRecords = 0, deleteRecords = 0, folderRecords = 0;
    std::uint64_t fileBytes = 0, payloadBytes = 0;
    bool patch = false;
    std::size_t changed = 0, added = 0, unchanged = 0, removed = 0;
};
// Writes the planned archive behind the image into `path` (the records in the plan's order,
// compressed payloads encoded on options.jobs threads; the bytes do not depend on how many).
bool WriteArchive(const CreateOptions &options, const ArchivePlan &plan, const std::string &path,
                  CreateSummary &summary, std::string &error);

// The whole create command. Writes nothing unless every check passed; the output appears
// only complete (written to a temporary file in its folder, then renamed).
bool Create(const CreateOptions &options, std::vector<std::string> &warnings, std::string &error,
            CreateSummary *summary = nullptr);

// Option values of the form @FILE replaced by the entries of FILE, one a line (UTF-8;
// blank lines and lines beginning with # are left out). Sets `error` when a list cannot
// be read.
std::vector<std::string> ExpandLists(const std::vector<std::string> &values, std::string &error);

// Removes the temporary output of a create that is still running; safe to call from a
// signal handler (an interrupted create leaves nothing behind).
void RemoveUnfinishedOutput();

// ---- Inspecting ----

std::string KindLabel(std::uint8_t kind);               // "stored-newer" ... "unknown(3)"
std::string AttributeLetters(std::uint32_t attributes); // "R-SA"

struct ListOptions {
    bool json = false;
    std::string base; // folder the archive is to be applied to, for the change counts
};
// Prints the records as they are read, then the trailer and the counts of files written
// and deleted (with a base folder: changed, added, deleted and unchanged), as text or as
// JSON; false with the problem when the archive cannot be read (what could be read is
// printed first).
bool List(const std::string &path, const ListOptions &options, std::ostream &out,
          std::string &error);

struct VerifyOptions {
    std::string against; // folder to compare with, or empty
    std::size_t installDirLength = 0;
    std::string timeZone;
    bool json = false; // the result as JSON, also when the archive fails
};
bool Verify(const std::string &path, const VerifyOptions &options, std::ostream &out,
            std::string &error);

struct ExtractOptions {
    std::string directory;
    std::string timeZone;
};
bool Extract(const std::string &path, const ExtractOptions &options, std::ostream &out,
             std::string &error);

// Unix time of a local date and time in a zone; nothing when the zone does not know it.
std::optional<std::int64_t> UnixFromLocal(const rivar::writer::PackedTime &time,
                                          const std::string &timeZone);

// ---- Command line ----

// The progress bar's line: bar, percent, megabytes done of all, rate and time left.
std::string ProgressLine(std::uint64_t done, std::uint64_t total, double seconds);

// Runs "rivar-pack ARGS..." (args without the program name) and answers the exit code:
// 0 done, 1 refused or failed, 2 usage error.
int RunPack(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            bool terminal = false);

} // namespace pack
