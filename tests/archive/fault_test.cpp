// Fault injection over a whole walk. A small archive holding every kind is applied once
// without faults; then each platform call of that run is made to fail, once and for good,
// answered with Retry and with Cancel. Each run must show the dialog that belongs to the
// failing step, end with the right result, leave no partly written file, close the
// archive, and keep what was applied before the failure. The archive is a signed program's
// (the trailer sits before a certificate table), opens with a checksum record and brings
// two folders, so the trailer lookup, the checksum pass and folder creation are swept too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "archive/archive.h"
#include "lzss_harness.h"
#include "writer/lzss.h"

using namespace archive_test;

namespace {

const Time kOlder = {2001, 1, 1, 0, 0, 0};

struct Entry {
    const char *name;
    std::uint8_t kind;
    bool exists; // before the walk
    const Time *mtime;
    bool readOnly;
};

// The records in file order. Unrecognised kinds have no file.
const Entry kEntries[] = {
    {"s-newer", 0, true, &kOlder, false},        {"s-always", 1, true, &kRecordTime, true},
    {"s-missing", 2, false, nullptr, false},     {"s-present", 2, true, &kOlder, false},
    {"c-newer", 16, true, &kOlder, true},        {"c-same", 16, true, &kRecordTime, false},
    {"c-always", 17, true, &kRecordTime, false}, {"c-missing", 18, false, nullptr, false},
    {"gone", 32, true, &kRecordTime, true},      {"never", 32, false, nullptr, false},
    {"other", 7, false, nullptr, false},         {"sub", 0x41, false, nullptr, false},
    {"sub\\deep", 0x41, false, nullptr, false},  {"sub\\deep\\inner", 1, false, nullptr, false},
};
constexpr std::uint8_t kFolder = 0x41;
// Seeks before the first record: the last 44 bytes, the DOS header, the PE headers, the
// padding before the certificate table and the trailer before it.
constexpr int kPreambleSeeks = 5;
constexpr int kRecordCount = sizeof kEntries / sizeof kEntries[0];

bool IsCompressed(std::uint8_t kind) {
    return kind >= 16 && kind <= 18;
}

std::string NewContent(const Entry &e) {
    return std::string("new content of ") + e.name;
}

TestRecord MakeRecord(const Entry &e) {
    if (e.kind == kFolder)
        return Folder(e.name);
    if (e.kind == 32)
        return Delete(e.name);
    if (IsCompressed(e.kind)) {
        // Literals, then a match that repeats them.
        TokenStream tokens;
        std::string text = NewContent(e);
        for (unsigned char c : text.substr(0, 12))
            tokens.Literal(c);
        tokens.Match(4078, 12);
        std::string stream = tokens.bytes;
        return Compressed(e.name, stream, e.kind);
    }
    return Stored(e.name, NewContent(e), e.kind);
}

std::string Decompressed(const Entry &e) {
    TestRecord r = MakeRecord(e);
    return rivar::writer::lzss::Decode(r.payload.substr(8));
}

// What one failing call must lead to.
struct Expectation {
    posix::Call function;
    int nth = 0;        // occurrence of the function in the clean run, from 1
    int record = -1;    // the record being applied, -1 before the first one is applied
    bool dialog = true; // false: a call whose failure is not looked at
    bool notice = false;
    std::string text;
};

using Snapshot = std::map<std::string, std::optional<std::string>>;

class FaultTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        std::vector<TestRecord> records;
        for (const Entry &e : kEntries)
            records.push_back(MakeRecord(e));
        WriteArchive(SignFile(BuildSummedArchive(PeImage(false), records), false, 3));
    }

    void PrepareInstallDirectory() {
        std::error_code ec;
        for (auto &item : std::filesystem::directory_iterator(installHost, ec))
            std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(installHost, ec);
        std::filesystem::create_directory(installHost);
        for (const Entry &e : kEntries) {
            if (!e.exists)
                continue;
            WriteInstalled(e.name, std::string("old content of ") + e.name, e.mtime);
            if (e.readOnly)
                chmod(InstallHost(e.name).c_str(), 0444);
        }
    }

    Snapshot Take() const {
        Snapshot s;
        for (const Entry &e : kEntries) {
            std::string name = e.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            std::string host = InstallHost(name);
            if (e.kind == kFolder)
                s[e.name] = std::filesystem::is_directory(host)
                                ? std::optional<std::string>("<folder>")
                                : std::nullopt;
            else
                s[e.name] = HostFileExists(host) ? std::optional<std::string>(ReadHostFile(host))
                                                 : std::nullopt;
        }
        return s;
    }

    std::string RecordPath(int record) const {
        return record >= 0 ? installDirectory + kEntries[record].name : std::string();
    }

    // Walks the clean run's call record and says, for every call, what its failure must
    // show. The walk positions the archive kPreambleSeeks times to find the trailer, then,
    // while it checks the archive, once per record and once more for the checksum pass,
    // then once per record while it applies them (the checksum record first).
    std::vector<Expectation> Classify(const std::vector<posix::CallRecord> &calls) {
        std::vector<Expectation> out;
        std::map<posix::Call, int> seen;
        int seeks = 0;
        int record = -1;
        bool extracting = false;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const posix::CallRecord &call = calls[i];
            Expectation e;
            e.function = call.function;
            e.nth = ++seen[call.function];
            if (call.function == posix::Call::SetFilePointer) {
                ++seeks;
                const int firstApply = kPreambleSeeks + kRecordCount + 4;
                record = seeks >= firstApply ? seeks - firstApply : -1;
                extracting = false;
            }
            e.record = record;
            const std::string name = record >= 0 ? kEntries[record].name : "";
            if (call.function == posix::Call::CreateFileA) {
                if (i == 0) {
                    e.notice = true;
                    e.text = ReadMessage();
                } else {
                    e.text = WriteMessage(name);
                    extracting |= call.access == GENERIC_WRITE;
                }
            } else if (call.function == posix::Call::ReadFile) {
                e.text = extracting ? "file が読み込めません" : ReadMessage();
            } else if (call.function == posix::Call::WriteFile) {
                e.text = WriteMessage(name); // the decoder's writes too
            } else if (call.function == posix::Call::SetFilePointer ||
                       call.function == posix::Call::GetFileSize) {
                e.text = ReadMessage();
            } else if (call.function == posix::Call::SetFileTime ||
                       call.function == posix::Call::MoveFileExA) {
                e.text = WriteMessage(name);
            } else if (call.function == posix::Call::SetFileAttributesA) {
                bool clearing = call.flags == 0;
                e.text = clearing ? DeleteMessage(name) : WriteMessage(name);
            } else if (call.function == posix::Call::DeleteFileA) {
                e.text = DeleteMessage(name);
            } else if (call.function == posix::Call::CreateDirectoryA) {
                e.text = WriteMessage(name);
            } else {
                e.dialog = false;
            }
            out.push_back(e);
        }
        return out;
    }
};

TEST_F(FaultTest, EveryFailingCallIsShownAndEndsCleanly) {
    // The clean run.
    PrepareInstallDirectory();
    const Snapshot before = Take();
    posix::ClearCalls();
    ASSERT_EQ(Apply(), 1);
    ASSERT_TRUE(posix::Dialogs().empty());
    ASSERT_EQ(posix::OpenHandleCount(), 0);
    const Snapshot clean = Take();
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.name);
        std::optional<std::string> expected;
        bool written = e.kind == 1 || e.kind == 17 ||
                       (e.kind == 0 || e.kind == 16 ? e.mtime == &kOlder : false) ||
                       ((e.kind == 2 || e.kind == 18) && !e.exists);
        if (e.kind == kFolder)
            expected = "<folder>";
        else if (written)
            expected = IsCompressed(e.kind) ? Decompressed(e) : NewContent(e);
        else if (e.exists && e.kind != 32)
            expected = before.at(e.name);
        EXPECT_EQ(clean.at(e.name), expected);
    }
    const std::vector<Expectation> expectations = Classify(posix::Calls());
    ASSERT_GT(expectations.size(), 100u);

    struct Mode {
        const char *what;
        bool persistent;
        std::vector<int> answers;
    };
    const Mode modes[] = {
        {"once, Retry", false, {IDRETRY}},
        {"once, Cancel", false, {}},
        {"for good, Retry twice then Cancel", true, {IDRETRY, IDRETRY}},
        {"for good, Cancel", true, {}},
    };
    for (const Expectation &e : expectations) {
        for (const Mode &mode : modes) {
            SCOPED_TRACE(testing::Message() << e.function << " #" << e.nth << ", " << mode.what
                                            << ", record " << e.record);
            PrepareInstallDirectory();
            Restart();
            posix::SetDialogAnswers(mode.answers);
            const int handlesBefore = posix::OpenHandleCount();
            posix::FailCall(e.function, e.nth, mode.persistent);
            const int result = Apply();
            const Snapshot after = Take();
            std::vector<std::string> texts = DialogTexts();

            EXPECT_EQ(posix::OpenHandleCount(), handlesBefore);

            if (!e.dialog) {
                // Not looked at: the walk goes on without a dialog of its own. What the
                // failure leaves behind may still make a later step fail (a search that
                // found nothing lets a create meet a read-only file), and then that step's
                // dialog shows.
                if (texts.empty()) {
                    EXPECT_EQ(result, 1);
                } else {
                    EXPECT_EQ(result, 0);
                }
                for (int r = 0; r < kRecordCount; ++r) {
                    const Entry &entry = kEntries[r];
                    std::optional<std::string> complete =
                        IsCompressed(entry.kind) ? Decompressed(entry) : NewContent(entry);
                    const auto &now = after.at(entry.name);
                    EXPECT_TRUE(!now || now == before.at(entry.name) ||
                                now == clean.at(entry.name) || now == complete)
                        << entry.name << " is partly written";
                }
                continue;
            }

            const bool retried = !e.notice && !mode.persistent && !mode.answers.empty();
            std::size_t shown = e.notice || !mode.persistent ? 1 : 1 + mode.answers.size();
            EXPECT_EQ(texts, std::vector<std::string>(shown, e.text));
            for (const auto &d : posix::Dialogs())
                EXPECT_EQ(d.style, e.notice ? 0x30u : 0x35u);
            if (retried) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(after, clean);
                continue;
            }
            EXPECT_EQ(result, 0);
            for (int r = 0; r < kRecordCount; ++r) {
                const char *name = kEntries[r].name;
                if (e.record >= 0 && r < e.record) {
                    EXPECT_EQ(after.at(name), clean.at(name)) << name << " stays applied";
                } else if (r > e.record || e.record < 0) {
                    EXPECT_EQ(after.at(name), before.at(name)) << name << " untouched";
                } else {
                    EXPECT_TRUE(after.at(name) == before.at(name) || !after.at(name))
                        << name << " is neither as it was nor gone";
                }
            }
        }
    }
}

} // namespace
