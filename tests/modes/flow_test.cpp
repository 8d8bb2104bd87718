// Whole-program runs of both modes: WinMain in-process against a scripted world (string
// table, registry, install directory, running windows, dialog answers, the program's own
// file with its appended archive), checked by the complete dialog transcript and the end
// state of files and registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "modes/modes.h"
#include "platform/platform.h"
#include "common/state.h"
#include "hostlib/cp932.h"
#include "support/world.h"
#include "writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

// The installed version lives in this key's "VER" value; each run's end state is read back from
// it.
const char kVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELLACOR\\R5UDO\\1.0";
// This key's "Path" value names the install directory; Prepare stores it without the trailing
// backslash, ModeFlowExtra::Install with it.
const char kInstallKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE";
// Expected defaults for string table entries 3 (product) and 4 (title); a case that replaces
// either id gets its own text in the expected transcript instead.
const char kProduct[] = "【ミナトリ】";
const char kTitle[] = "【ミナトリ バージョンアッププログラム】";
// A dialog whose caption equals this is rendered as "short".
const char kShortName[] = "K5RIVAR";

// Content of the compressed PATCH.CMP record: 3000 repeated bytes and a distinct tail, checked
// byte for byte after a successful run.
const std::string kPatch2 = std::string(3000, 'x') + "compressed tail";

// ---- The program's own file: an image with an appended archive -------------------------

// Two records, both written on every run: PATCH.DAT stored, PATCH.CMP compressed.
// With `badTrailer` the trailer's reserved field is 1, so the archive is refused.
std::string ProgramFile(bool badTrailer) {
    using namespace rivar::writer;
    const PackedTime time{2003, 7, 10, 19, 51, 0};
    // The image text stands in front of the appended archive; MakeCompressedRecord is called here
    // with only its first four arguments.
    std::string file = BuildArchive("MZ stand-in for the executable image",
                                    {MakeStoredRecord("PATCH.DAT", "patched\n", time, 1),
                                     MakeCompressedRecord("PATCH.CMP", kPatch2, time, 1)});
    // The index counts 44 bytes back from the end and 16 forward, so the byte changed is at offset
    // 16 of the file's last 44 bytes.
    if (badTrailer)
        file[file.size() - 44 + 16] = 1;
    return file;
}

// ---- The scripted world -------------------------------------------------------------------

enum : unsigned {
    // The world flags are single bits and combine in FlowCase::world.
    NOT_INSTALLED = 1u << 0, // no install-directory value in the registry
    NO_EXE = 1u << 1,        // R5UDO.exe missing from the install directory
    // A directory takes the executable's place; Upgrade_ExeIsADirectory expects this to pass the
    // executable check.
    EXE_IS_DIRECTORY = 1u << 2,
    SELF_INSIDE = 1u << 3,     // the program lies in the install directory (spelt GAME)
    BAD_ARCHIVE = 1u << 4,     // the trailer is refused
    FAIL_REG_WRITE = 1u << 5,  // RegSetValueExA keeps failing
    // The version key is created holding only an "OTHER" value, so the key opens but "VER" is
    // absent.
    VERSION_KEY_ONLY = 1u << 6 // the version key exists without its value
};

// One scripted run: its string table changes, registry and file state, open windows and dialog
// answers, and the dialogs and end state expected.
struct FlowCase {
    const char *name;
    // 0 runs the upgrade flow, 1 the run flow; it is written as text into table entry 1, and for
    // mode 1 the test also demands no registry writes.
    int mode;
    // Ids are 1-based: id n replaces table index n - 1.
    std::vector<std::pair<int, std::string>> config; // entries replacing the shipped ones
    const char *version;                             // installed version; nullptr: none
    unsigned world;
    // Window class names reported as open.
    std::vector<std::string> windows;
    std::vector<std::string> files; // present in the install directory beforehand
    // Answers handed to posix::SetDialogAnswers in this order.
    std::vector<int> answers;
    // Expected dialogs: kind (N notice, C confirmation, R retry), caption (main, short),
    // text with {P} product name, {T} program title, {DIR} install directory, {SELF} self
    // path.
    std::vector<std::string> dialogs;
    // Covers PATCH.CMP as well: both files must exist, or neither.
    bool applied;             // PATCH.DAT written
    const char *versionAfter; // registry value afterwards; nullptr: none
};

// Test names and failure output show the case by its name.
void PrintTo(const FlowCase &c, std::ostream *os) {
    *os << c.name;
}

// The search goes on after the inserted value, so a value that contains the token is not expanded
// again: Replace("{P}x{P}", "{P}", "ab") gives "abxab".
std::string Replace(std::string text, const std::string &token, const std::string &value) {
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

std::string Render(const posix::DialogRecord &d, const std::string &mainCaption) {
    // Style 0x30 renders as N, 0x31 as C and 0x35 as R; any other style renders as "?", which no
    // expected line contains.
    std::string kind = d.style == 0x30 ? "N" : d.style == 0x31 ? "C" : d.style == 0x35 ? "R" : "?";
    // A caption matching neither the main nor the short caption is shown whole in brackets, so the
    // transcript mismatch names it.
    std::string caption = !d.hasCaption              ? "(none)"
                          : d.caption == mainCaption ? "main"
                          : d.caption == kShortName  ? "short"
                                                     : "[" + d.caption + "]";
    return kind + " " + caption + " " + d.text;
}

class ModeFlow : public WorldTest, public ::testing::WithParamInterface<FlowCase> {
  protected:
    // installWindows ends with a backslash; selfWindows is the program's own path in Windows form,
    // which {SELF} stands for.
    std::string installHost, installWindows, selfWindows;

    // Builds the world in order: string table, windows and answers, install directory and its
    // files, the program file and module path, registry values, injected failures, and last the
    // call log.
    void Prepare(const FlowCase &c) {
        std::vector<std::string> table = ShippedTable();
        // The mode is written before the case's entries, so an id 1 entry in the config (as
        // RunConfig adds) is applied afterwards.
        table[0] = std::to_string(c.mode);
        for (const auto &[id, text] : c.config)
            table[id - 1] = text;
        posix::SetStringTable(table);
        posix::SetWindows(c.windows);
        posix::SetDialogAnswers(c.answers);

        installHost = scratch.Host("Game");
        installWindows = scratch.windows + "Game\\";
        fs::create_directories(installHost);
        // EXE_IS_DIRECTORY takes precedence over NO_EXE when both are set.
        if (c.world & EXE_IS_DIRECTORY)
            fs::create_directories(installHost + "/R5UDO.exe");
        else if (!(c.world & NO_EXE))
            WriteHostFile(installHost + "/R5UDO.exe", "game");
        for (const std::string &f : c.files) {
            // Parent directories are made first, so "sub/need.dat" lands in a subdirectory and
            // "done/x" turns "done" into a directory.
            fs::create_directories(fs::path(installHost + "/" + f).parent_path());
            WriteHostFile(installHost + "/" + f, "present");
        }

        std::string selfHost;
        // The file is written under the host "Game" folder while its Windows path spells GAME, so
        // the inside check must match the registry's "Game" without regard to case.
        if (c.world & SELF_INSIDE) {
            selfHost = installHost + "/rivar.exe";
            selfWindows = scratch.windows + "GAME\\rivar.exe"; // case differs from the registry
        } else {
            fs::create_directories(scratch.Host("dist"));
            selfHost = scratch.Host("dist/rivar.exe");
            selfWindows = scratch.windows + "dist\\rivar.exe";
        }
        // Any nonzero BAD_ARCHIVE bit converts to true.
        WriteHostFile(selfHost, ProgramFile(c.world & BAD_ARCHIVE));
        posix::SetModulePath(selfWindows);

        // substr drops the trailing backslash of installWindows, so the registry holds "...\Game".
        if (!(c.world & NOT_INSTALLED)) {
            ASSERT_TRUE(posix::SetRegistryString(
                kInstallKey, "Path", installWindows.substr(0, installWindows.size() - 1)));
        }
        // A given version is written to "VER" and takes precedence over VERSION_KEY_ONLY.
        if (c.version) {
            ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", c.version));
        } else if (c.world & VERSION_KEY_ONLY) {
            ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "OTHER", "x"));
        }
        if (c.world & FAIL_REG_WRITE)
            posix::FailCall("RegSetValueExA", 1, true);
        // Called after all the registry setup above, so the call counts checked after WinMain
        // leave out the setup's own registry writes.
        posix::ClearCalls();
    }

    // {DIR} expands to the install directory with its trailing backslash; {SELF} to the full
    // program path.
    std::vector<std::string> Expected(const FlowCase &c, const std::string &product,
                                      const std::string &title) {
        std::vector<std::string> out;
        for (std::string d : c.dialogs) {
            d = Replace(d, "{P}", product);
            d = Replace(d, "{T}", title);
            d = Replace(d, "{DIR}", installWindows);
            d = Replace(d, "{SELF}", selfWindows);
            out.push_back(d);
        }
        return out;
    }
};

TEST_P(ModeFlow, TranscriptAndEndState) {
    const FlowCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    std::string product = kProduct, title = kTitle;
    // The product and title placeholders follow any replacement of table ids 3 and 4, so expected
    // texts track the case's string table.
    for (const auto &[id, text] : c.config) {
        if (id == 3)
            product = text;
        if (id == 4)
            title = text;
    }

    // WinMain takes a writable char pointer for the command line; a static one-byte buffer
    // supplies an empty one.
    static char empty[1] = "";
    EXPECT_EQ(WinMain(nullptr, nullptr, empty, 1), 0);

    std::vector<std::string> shown;
    // The title is passed as the main caption, so a dialog counts as "main" exactly when its
    // caption is the program title.
    for (const posix::DialogRecord &d : posix::Dialogs())
        shown.push_back(Render(d, title));
    EXPECT_EQ(shown, Expected(c, product, title));

    EXPECT_EQ(HostFileExists(installHost + "/PATCH.DAT"), c.applied);
    EXPECT_EQ(HostFileExists(installHost + "/PATCH.CMP"), c.applied);
    if (c.applied) {
        EXPECT_EQ(ReadHostFile(installHost + "/PATCH.DAT"), "patched\n");
        EXPECT_EQ(ReadHostFile(installHost + "/PATCH.CMP"), kPatch2);
    }
    std::optional<std::string> after = posix::GetRegistryString(kVersionKey, "VER");
    if (c.versionAfter) {
        EXPECT_EQ(after.value_or("(none)"), c.versionAfter);
    } else {
        // gtest evaluates the streamed message only when the check fails, that is when after holds
        // a value, so dereferencing it there is valid.
        EXPECT_FALSE(after.has_value()) << *after;
    }
    // Run mode must neither create registry keys nor set values, whatever the outcome.
    if (c.mode == 1) {
        EXPECT_EQ(posix::CallCount("RegSetValueExA"), 0);
        EXPECT_EQ(posix::CallCount("RegCreateKeyExA"), 0);
    }
    // Every run must close every handle it opened, on success and on every early stop.
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

// Message texts, as the user reads them.
#define U_NOT_INSTALLED "N main {P}はインストールされていません"
// Each text begins with the kind and caption exactly as Render writes them; U_ texts come from the
// upgrade flow, R_ texts from the run flow, and unprefixed ones from both.
#define U_RUNNING "N main {P}が起動中です。終了した後にバージョンアップを行ってください"
#define NO_REGISTRY "N main レジストリー情報がありません"
#define BAD_REGISTRY "N main レジストリー情報が異常です"
// The version arguments must be string literals, since they are joined by literal concatenation.
#define U_CONFIRM(from, to) "C main {P}を" from "から" to "にバージョンアップします。"
#define U_ALREADY(v) "N main {P}はすでにバージョンアップ済みです（現在のバージョン" v "です）"
#define U_CANNOT(v)                                                                                \
    "N main {P}はこのプログラムではバージョンアップ出来ません（現在のバージョン" v "です）"
#define NOT_CORRECT "N main {P}が正常にインストールされていません（ディレクトリーは{DIR}です）"
#define U_CONFIRM_DIR "C main {DIR}にインストールされている{P}をバージョンアップします"
#define U_INSIDE                                                                                   \
    "N main このバージョンアッププログラム自身が{P}のゲームのディレクトリーに入っています。"
#define U_MOVE "N main このバージョンアッププログラムを移動して保存することをおすすめします"
#define U_SELF "N main なお、このバージョンアッププログラムは{SELF}です"
#define U_DONE(from, to)                                                                           \
    "N main {P}のバージョンアップを完了しました。" from "から" to "にバージョンアップしました。"

#define R_RUNNING "N main {P}が起動中です。終了した後に{T}を起動してください"
#define R_REQUIRED(name)                                                                           \
    "N main " name "がありません。{T}の実行を中止します（ディレクトリーは{DIR}です）"
#define R_ALREADY "N main すでに{T}を実行済みです"
#define R_WRONG_VERSION(v)                                                                         \
    "N main このバージョンの{P}では{T}を実行できません（現在のバージョン" v "です）"
#define R_WRONG_PRODUCT(v) "N main この{P}では{T}を実行できません（現在のバージョン" v "です）"
#define R_CONFIRM "C main {DIR}に{P}がインストールされています。{T}を実行します"
#define R_INSIDE "N main {T}自身が{P}のゲームのディレクトリーに入っています。"
#define R_MOVE "N main {T}を移動して保存することをおすすめします"
#define R_SELF "N main なお、{T}のプログラム名は{SELF}です"
#define R_DONE "N main {T}の実行が完了しました。"

// Retry dialogs use the short caption and retry style; each names the registry call that failed.
#define BAD_ARCHIVE_MSG "N main {SELF} が異常です。"
#define RETRY_OPEN "R short RegOpenKeyExができません"
#define RETRY_QUERY "R short RegQueryValueExができません"
#define RETRY_SET "R short RegSetValueExができません"

const int OK = IDOK, CANCEL = IDCANCEL, RETRY = IDRETRY;

// Entries 11–14 are row 0 and 15–18 row 1; the third entry of a row is the target written to the
// registry, as Upgrade_TargetWrittenAsItStands shows. These one-decimal values make "1.2" upgrade
// to 1.5 and "1.7" run, while "1.20" is refused.
const std::vector<std::pair<int, std::string>> kForm2Row0 = {
    {11, "1.0"}, {12, "1.5"}, {13, "1.5"}, {14, "2.0"}};
// Row 0 without a readable target; row 1 covers the same versions with target 1.10.
const std::vector<std::pair<int, std::string>> kNoTargetRow0 = {
    {13, "\\"}, {15, "1.00"}, {16, "1.10"}, {17, "1.10"}, {18, "1.99"}};
// 1.03 lies in row 0's to-range and in row 1's from-range.
const std::vector<std::pair<int, std::string>> kCrossedRows = {
    {11, "1.00"}, {12, "1.02"}, {13, "1.02"}, {14, "1.50"},
    {15, "1.03"}, {16, "1.05"}, {17, "1.05"}, {18, "1.99"}};
// Rows 0 and 1 both hold 1.02 in their from-ranges.
const std::vector<std::pair<int, std::string>> kOverlappingRows = {
    {15, "1.02"}, {16, "1.10"}, {17, "1.10"}, {18, "1.99"}};

// Window class names compare without regard to case, so the first class is given a name of
// its own to tell the two lookups apart.
const std::vector<std::pair<int, std::string>> kOwnWindowClass = {{6, "r5udo_main"}};

// The mode entry is inserted first, so an id 1 pair in the given list is applied after it and
// wins.
std::vector<std::pair<int, std::string>> RunConfig(std::vector<std::pair<int, std::string>> more) {
    more.insert(more.begin(), {1, "1"});
    return more;
}

// clang-format off
const FlowCase kCases[] = {
    // ---- Upgrade mode: success paths ----
    {"Upgrade_1_02", 0, {}, "1.02", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, U_DONE("1.02", "1.04")}, true, "1.04"},
    {"Upgrade_1_00_LowEnd", 0, {}, "1.00", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.00", "1.04"), U_CONFIRM_DIR, U_DONE("1.00", "1.04")}, true, "1.04"},
    {"Upgrade_1_03_LastBeforeHighEnd", 0, {}, "1.03", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.03", "1.04"), U_CONFIRM_DIR, U_DONE("1.03", "1.04")}, true, "1.04"},
    {"Upgrade_TrailingTextShownWhole", 0, {}, "1.02 (build 7)", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.02 (build 7)", "1.04"), U_CONFIRM_DIR, U_DONE("1.02 (build 7)", "1.04")},
     true, "1.04"},
    {"Upgrade_TargetWrittenAsItStands", 0, {{13, "1.04beta"}}, "1.02", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04beta"), U_CONFIRM_DIR, U_DONE("1.02", "1.04beta")}, true, "1.04beta"},
    {"Upgrade_Form2Row", 0, kForm2Row0, "1.2", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.2", "1.5"), U_CONFIRM_DIR, U_DONE("1.2", "1.5")}, true, "1.5"},
    {"Upgrade_RowWithoutTargetPassedOver", 0, kNoTargetRow0, "1.02", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.10"), U_CONFIRM_DIR, U_DONE("1.02", "1.10")}, true, "1.10"},
    {"Upgrade_OverlappingRowsLowestWins", 0, kOverlappingRows, "1.02", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, U_DONE("1.02", "1.04")}, true, "1.04"},
    {"Upgrade_FromRangeBeforeToRange", 0, kCrossedRows, "1.03", 0, {}, {}, {OK, OK},
     {U_CONFIRM("1.03", "1.05"), U_CONFIRM_DIR, U_DONE("1.03", "1.05")}, true, "1.05"},
    {"Upgrade_ExeIsADirectory", 0, {}, "1.02", EXE_IS_DIRECTORY, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, U_DONE("1.02", "1.04")}, true, "1.04"},
    {"Upgrade_FromInsideInstallDirectory", 0, {}, "1.02", SELF_INSIDE, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, U_INSIDE, U_MOVE, U_SELF, U_DONE("1.02", "1.04")},
     true, "1.04"},
    {"Upgrade_RetryAnswerCountsAsGoOn", 0, {}, "1.02", 0, {}, {}, {RETRY, RETRY},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, U_DONE("1.02", "1.04")}, true, "1.04"},

    // ---- Upgrade mode: every way to stop ----
    {"Upgrade_NotInstalled", 0, {}, "1.02", NOT_INSTALLED, {}, {}, {},
     {U_NOT_INSTALLED}, false, "1.02"},
    {"Upgrade_NotInstalledAndRunning", 0, {}, "1.02", NOT_INSTALLED, {"r5udo", "R5UDO"}, {}, {},
     {U_NOT_INSTALLED}, false, "1.02"},
    {"Upgrade_RunningFirstClassAlone", 0, kOwnWindowClass, "1.02", 0, {"r5udo_main"}, {}, {},
     {U_RUNNING}, false, "1.02"},
    {"Upgrade_RunningSecondClassAlone", 0, kOwnWindowClass, "1.02", 0, {"R5UDO"}, {}, {},
     {U_RUNNING}, false, "1.02"},
    {"Upgrade_RunningBeforeVersionIsRead", 0, {}, "1.99", 0, {"r5udo"}, {}, {},
     {U_RUNNING}, false, "1.99"},
    {"Upgrade_NoVersionKey", 0, {}, nullptr, 0, {}, {}, {},
     {RETRY_OPEN, NO_REGISTRY}, false, nullptr},
    {"Upgrade_NoVersionValueRetriedThenCancelled", 0, {}, nullptr, VERSION_KEY_ONLY, {}, {}, {RETRY},
     {RETRY_QUERY, RETRY_QUERY, NO_REGISTRY}, false, nullptr},
    {"Upgrade_MalformedBlank", 0, {}, "1.0 ", 0, {}, {}, {}, {BAD_REGISTRY}, false, "1.0 "},
    {"Upgrade_MalformedLetters", 0, {}, "abc", 0, {}, {}, {}, {BAD_REGISTRY}, false, "abc"},
    {"Upgrade_MalformedEmpty", 0, {}, "", 0, {}, {}, {}, {BAD_REGISTRY}, false, ""},
    {"Upgrade_CancelFirstConfirmation", 0, {}, "1.02", 0, {}, {}, {CANCEL},
     {U_CONFIRM("1.02", "1.04")}, false, "1.02"},
    {"Upgrade_1_04_AlreadyUpgraded", 0, {}, "1.04", 0, {}, {}, {},
     {U_ALREADY("1.04")}, false, "1.04"},
    {"Upgrade_1_98_AlreadyUpgraded", 0, {}, "1.98", 0, {}, {}, {},
     {U_ALREADY("1.98")}, false, "1.98"},
    {"Upgrade_1_99_OutOfRange", 0, {}, "1.99", 0, {}, {}, {}, {U_CANNOT("1.99")}, false, "1.99"},
    {"Upgrade_0_99_OutOfRange", 0, {}, "0.99", 0, {}, {}, {}, {U_CANNOT("0.99")}, false, "0.99"},
    {"Upgrade_Form2AgainstForm3Table", 0, {}, "1.0", 0, {}, {}, {},
     {U_CANNOT("1.0")}, false, "1.0"},
    {"Upgrade_Form3AgainstForm2Row", 0, kForm2Row0, "1.20", 0, {}, {}, {},
     {U_CANNOT("1.20")}, false, "1.20"},
    {"Upgrade_ExeMissing", 0, {}, "1.02", NO_EXE, {}, {}, {OK},
     {U_CONFIRM("1.02", "1.04"), NOT_CORRECT}, false, "1.02"},
    {"Upgrade_CancelSecondConfirmation", 0, {}, "1.02", 0, {}, {}, {OK, CANCEL},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR}, false, "1.02"},
    {"Upgrade_ArchiveRefused", 0, {}, "1.02", BAD_ARCHIVE, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, BAD_ARCHIVE_MSG}, false, "1.02"},
    {"Upgrade_RegistryWriteCancelled", 0, {}, "1.02", FAIL_REG_WRITE, {}, {}, {OK, OK},
     {U_CONFIRM("1.02", "1.04"), U_CONFIRM_DIR, RETRY_SET}, true, "1.02"},

    // ---- Run mode: success paths (the registry is never written) ----
    {"Run_1_04", 1, RunConfig({}), "1.04", 0, {}, {}, {OK}, {R_CONFIRM, R_DONE}, true, "1.04"},
    {"Run_1_98", 1, RunConfig({}), "1.98", 0, {}, {}, {OK}, {R_CONFIRM, R_DONE}, true, "1.98"},
    {"Run_FromInsideInstallDirectory", 1, RunConfig({}), "1.04", SELF_INSIDE, {}, {}, {OK},
     {R_CONFIRM, R_INSIDE, R_MOVE, R_SELF, R_DONE}, true, "1.04"},
    {"Run_RequiredPresentMarkerAbsent", 1, RunConfig({{9, "REQ.DAT"}, {10, "DONE.DAT"}}), "1.04",
     0, {}, {"REQ.DAT"}, {OK}, {R_CONFIRM, R_DONE}, true, "1.04"},
    {"Run_RequiredInSubdirectory", 1, RunConfig({{9, "sub\\need.dat"}}), "1.04", 0, {},
     {"sub/need.dat"}, {OK}, {R_CONFIRM, R_DONE}, true, "1.04"},
    {"Run_OneCharacterNamesNotConfigured", 1, RunConfig({{9, "X"}, {10, "Y"}}), "1.04", 0, {},
     {"Y"}, {OK}, {R_CONFIRM, R_DONE}, true, "1.04"},
    {"Run_SecondByteDoubleByteNotConfigured", 1, RunConfig({{9, "Aア"}, {10, "Bイ"}}), "1.04",
     0, {}, {}, {OK}, {R_CONFIRM, R_DONE}, true, "1.04"},
    {"Run_EmptyAfterCutNotConfigured", 1, RunConfig({{9, "\tREQ.DAT"}}), "1.04", 0, {}, {}, {OK},
     {R_CONFIRM, R_DONE}, true, "1.04"},
    {"Run_Form2Row", 1, RunConfig(kForm2Row0), "1.7", 0, {}, {}, {OK},
     {R_CONFIRM, R_DONE}, true, "1.7"},

    // ---- Run mode: every way to stop ----
    {"Run_NotInstalled", 1, RunConfig({}), "1.04", NOT_INSTALLED, {}, {}, {},
     {U_NOT_INSTALLED}, false, "1.04"},
    {"Run_NotInstalledAndRunning", 1, RunConfig({}), "1.04", NOT_INSTALLED, {"r5udo"}, {}, {},
     {U_NOT_INSTALLED}, false, "1.04"},
    {"Run_RunningFirstClassAlone", 1, RunConfig(kOwnWindowClass), "1.04", 0, {"r5udo_main"}, {}, {},
     {R_RUNNING}, false, "1.04"},
    {"Run_RunningSecondClassAlone", 1, RunConfig(kOwnWindowClass), "1.04", 0, {"R5UDO"}, {}, {},
     {R_RUNNING}, false, "1.04"},
    {"Run_NoVersionKey", 1, RunConfig({}), nullptr, 0, {}, {}, {},
     {RETRY_OPEN, NO_REGISTRY}, false, nullptr},
    {"Run_MalformedBeforeFileChecks", 1, RunConfig({{9, "REQ.DAT"}}), "v1.04", 0, {}, {}, {},
     {BAD_REGISTRY}, false, "v1.04"},
    {"Run_RequiredMissing", 1, RunConfig({{9, "REQ.DAT"}}), "1.04", 0, {}, {}, {},
     {R_REQUIRED("REQ.DAT")}, false, "1.04"},
    {"Run_RequiredMissingBeforeVersionCheck", 1, RunConfig({{9, "sub\\need.dat"}}), "1.99", 0, {},
     {}, {}, {R_REQUIRED("sub\\need.dat")}, false, "1.99"},
    {"Run_RequiredMissingAndMarkerPresent", 1, RunConfig({{9, "REQ.DAT"}, {10, "DONE.DAT"}}),
     "1.04", 0, {}, {"DONE.DAT"}, {}, {R_REQUIRED("REQ.DAT")}, false, "1.04"},
    {"Run_MarkerPresent", 1, RunConfig({{10, "DONE.DAT"}}), "1.04", 0, {}, {"DONE.DAT"}, {},
     {R_ALREADY}, false, "1.04"},
    {"Run_MarkerNamedAfterTheProgram", 1, RunConfig({{10, "*.DAT"}}), "1.04", 0, {},
     {"rivar.DAT"}, {}, {R_ALREADY}, false, "1.04"},
    {"Run_MarkerWithDoubleByteFirstCharacter", 1, RunConfig({{10, "ア.DAT"}}), "1.04", 0, {},
     {"ア.DAT"}, {}, {R_ALREADY}, false, "1.04"},
    {"Run_MarkerIsADirectory", 1, RunConfig({{10, "done"}}), "1.04", 0, {}, {"done/x"}, {},
     {R_ALREADY}, false, "1.04"},
    {"Run_1_00_InFromRange", 1, RunConfig({}), "1.00", 0, {}, {}, {},
     {R_WRONG_VERSION("1.00")}, false, "1.00"},
    {"Run_1_03_InFromRange", 1, RunConfig({}), "1.03", 0, {}, {}, {},
     {R_WRONG_VERSION("1.03")}, false, "1.03"},
    {"Run_FromRangeBeforeToRange", 1, RunConfig(kCrossedRows), "1.03", 0, {}, {}, {},
     {R_WRONG_VERSION("1.03")}, false, "1.03"},
    {"Run_RowWithoutTargetStillRefuses", 1,
     RunConfig({{13, "\\"}, {14, "\\"}, {17, "1.00"}, {18, "1.99"}}), "1.02", 0, {}, {}, {},
     {R_WRONG_VERSION("1.02")}, false, "1.02"},
    {"Run_1_99_NoRange", 1, RunConfig({}), "1.99", 0, {}, {}, {},
     {R_WRONG_PRODUCT("1.99")}, false, "1.99"},
    {"Run_0_99_NoRange", 1, RunConfig({}), "0.99", 0, {}, {}, {},
     {R_WRONG_PRODUCT("0.99")}, false, "0.99"},
    {"Run_Form2AgainstForm3Table", 1, RunConfig({}), "1.5", 0, {}, {}, {},
     {R_WRONG_PRODUCT("1.5")}, false, "1.5"},
    {"Run_ExeMissing", 1, RunConfig({}), "1.04", NO_EXE, {}, {}, {}, {NOT_CORRECT}, false, "1.04"},
    {"Run_CancelConfirmation", 1, RunConfig({}), "1.04", 0, {}, {}, {CANCEL},
     {R_CONFIRM}, false, "1.04"},
    {"Run_ArchiveRefused", 1, RunConfig({}), "1.04", BAD_ARCHIVE, {}, {}, {OK},
     {R_CONFIRM, BAD_ARCHIVE_MSG}, false, "1.04"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, ModeFlow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FlowCase> &info) {
                             // The case's name becomes the test's name; gtest needs these names to
                             // be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// ---- Cases outside the table -------------------------------------------------------------

class ModeFlowExtra : public WorldTest {
  protected:
    std::string installHost;
    std::string installWindows;

    // Every extra test runs from a valid program file at the scratch folder's root.
    void SetUp() override {
        WorldTest::SetUp();
        WriteHostFile(scratch.Host("rivar.exe"), ProgramFile(false));
    }

    // No game running, and the program is the scratch folder's rivar.exe.
    void Restart() override {
        WorldTest::Restart();
        posix::SetWindows({});
        posix::SetModulePath(scratch.windows + "rivar.exe");
    }

    // Unlike Prepare, the "Path" value keeps its trailing backslash.
    void Install(const std::string &folder) {
        installHost = scratch.Host(folder);
        installWindows = scratch.windows + folder + "\\";
        fs::create_directories(installHost);
        WriteHostFile(installHost + "/R5UDO.exe", "game");
        ASSERT_TRUE(posix::SetRegistryString(kInstallKey, "Path", installWindows));
    }

    // WinMain takes a writable char pointer for the command line, so an empty static buffer is
    // passed as it.
    static int Run() {
        static char empty[1] = "";
        return WinMain(nullptr, nullptr, empty, 1);
    }
};

// The compiled-in table is the one the flow table above starts from.
TEST_F(ModeFlowExtra, ShippedTableUpgrades) {
    Install("Game");
    ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", "1.02"));
    posix::SetDialogAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 3u);
    // The shipped table's product, the from-version read from the registry and the target 1.04
    // appear in the first confirmation; its caption is the title.
    EXPECT_EQ(posix::Dialogs()[0].text, "【ミナトリ】を1.02から1.04にバージョンアップします。");
    EXPECT_EQ(posix::Dialogs()[0].caption, kTitle);
    EXPECT_EQ(
        posix::Dialogs()[2].text,
        "【ミナトリ】のバージョンアップを完了しました。1.02から1.04にバージョンアップしました。");
    EXPECT_EQ(posix::GetRegistryString(kVersionKey, "VER").value_or(""), "1.04");
    EXPECT_EQ(ReadHostFile(installHost + "/PATCH.DAT"), "patched\n");
}

// With no way to show a box (MessageBoxA fails), neither confirmation counts as consent:
// nothing is written and the registry keeps the old version.
TEST_F(ModeFlowExtra, BoxesThatCannotBeShownChangeNothing) {
    Install("Game");
    ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", "1.02"));
    // Showing the box fails from this point on, so the first confirmation gets no answer and
    // counts as Cancel.
    posix::FailCall("MessageBoxA", 1, true);
    EXPECT_EQ(Run(), 0);
    // Only one box is tried: the first confirmation ends the flow.
    EXPECT_EQ(posix::CallCount("MessageBoxA"), 1);
    EXPECT_EQ(posix::GetRegistryString(kVersionKey, "VER").value_or(""), "1.02");
    EXPECT_FALSE(HostFileExists(installHost + "/PATCH.DAT"));
}

// A product name longer than the message buffer: every message is cut at a character
// boundary within 255 bytes, and the flow goes on normally.
TEST_F(ModeFlowExtra, LongProductNameIsTruncated) {
    std::string longName;
    // "ミ" takes 2 bytes, so 300 of them make 600.
    for (int i = 0; i < 300; i++)
        longName += "ミ"; // 600 bytes in code page 932
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // Restart starts each mode from a fresh world, so the dialog log holds only this run.
        Restart();
        std::vector<std::string> table = ShippedTable();
        table[0] = std::to_string(mode);
        // Index 2 is table entry 3, the product name.
        table[2] = longName;
        posix::SetStringTable(table);
        // No install key is set, so the only dialog is the not-installed notice, which begins with
        // the product name.
        EXPECT_EQ(Run(), 0); // not installed yet: message 1
        ASSERT_EQ(posix::Dialogs().size(), 1u);
        const std::string &raw = posix::Dialogs()[0].rawText;
        EXPECT_EQ(raw.size(), 254u); // 127 whole characters; the 128th would not fit
        EXPECT_EQ(raw, cp932::FromUtf8Replacing(longName).substr(0, 254));
    }
}

// An install directory so long that the directory and "R5UDO.exe" exceed the longest path
// the file functions take: the executable counts as missing although it is there, and the
// message naming the directory is cut to fit.
TEST_F(ModeFlowExtra, InstallDirectoryTooLongForAPath) {
    // scratch.windows plus 250 - scratch.windows.size() letters is 250 bytes; Install's trailing
    // backslash makes 251.
    std::string folder(250 - scratch.windows.size(), 'd');
    Install(folder);
    ASSERT_EQ(installWindows.size(), 251u); // + "R5UDO.exe" = 260 bytes, one too many
    ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", "1.02"));
    posix::SetDialogAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 2u);
    // The second dialog is the not-correctly-installed notice, which names the long directory.
    const std::string &raw = posix::Dialogs()[1].rawText;
    std::string full = cp932::FromUtf8Replacing(
        "【ミナトリ】が正常にインストールされていません（ディレクトリーは" + installWindows +
        "です）");
    EXPECT_LE(raw.size(), 255u);
    // The shown text must be a prefix of the full message, so it is cut only at its end.
    EXPECT_EQ(raw, full.substr(0, raw.size()));
    EXPECT_FALSE(HostFileExists(installHost + "/PATCH.DAT"));
    EXPECT_EQ(posix::GetRegistryString(kVersionKey, "VER").value_or(""), "1.02");
}

// One byte shorter and the same installation is found and upgraded.
TEST_F(ModeFlowExtra, InstallDirectoryAtTheLongestPath) {
    // 249 - scratch.windows.size() letters plus the scratch path and backslash give 250 bytes, and
    // with "R5UDO.exe" the path is 259 bytes, short enough for the executable to be found.
    std::string folder(249 - scratch.windows.size(), 'd');
    Install(folder);
    ASSERT_EQ(installWindows.size(), 250u); // + "R5UDO.exe" = 259 bytes
    ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", "1.02"));
    posix::SetDialogAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(posix::Dialogs().size(), 3u);
    EXPECT_EQ(posix::GetRegistryString(kVersionKey, "VER").value_or(""), "1.04");
}

// Start-up leaves the install directory empty when it could not take the value. Should the
// value exist all the same, neither flow joins names to an empty directory: both report the
// game as not installed.
TEST_F(ModeFlowExtra, EmptyInstallDirectoryCountsAsNotInstalled) {
    // The version 1.04 and two Cancel answers are set before the first run; the test then checks
    // the two dialogs added after that run's first one.
    Install("Game");
    ASSERT_TRUE(posix::SetRegistryString(kVersionKey, "VER", "1.04"));
    posix::SetDialogAnswers({IDCANCEL, IDCANCEL});
    ASSERT_EQ(Run(), 0); // fills the program state; stops at the first confirmation
    // Emptying the first byte empties the directory text that both mode functions are called with
    // next, while the registry value still exists.
    g_installDirectory[0] = 0;
    EXPECT_EQ(DoUpgradeMode(), 0);
    EXPECT_EQ(DoRunMode(), 0);
    // The first run adds one dialog; the upgrade and run calls add one each, both the
    // not-installed notice.
    ASSERT_EQ(posix::Dialogs().size(), 3u);
    for (size_t i = 1; i < 3; i++)
        EXPECT_EQ(posix::Dialogs()[i].text, "【ミナトリ】はインストールされていません");
}

} // namespace
