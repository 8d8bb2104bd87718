// Registry locators and the exists, read and write operations.
#include <cstring>
#include <optional>
#include <string>

#include "registry/registry.h"
#include "common/state.h"
#include "common/text.h"
#include "hostlib/cp932.h"
#include "support/world.h"

namespace {

// kKey is the registry file's name for the key that kLocator addresses: the digit 2 picks
// HKEY_LOCAL_MACHINE, and the last part, VER, is the value name.
const char *kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELLACOR\\R5UDO\\1.0";
const char *kLocator = "2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\VER";

class RegistryTest : public WorldTest {
  protected:
    // Before each test, sets the short name and a main caption. ExpectDialogs later checks the
    // short name as the caption of registry dialogs.
    void SetUp() override {
        WorldTest::SetUp();
        CopyText(g_shortName, SCRATCH_SIZE, "K5RIVAR");
        CopyText(g_mainCaption, TITLE_SIZE, "Main");
    }
    // The operations split their locator in place, so each call gets a fresh copy,
    // given as code page 932 bytes.
    char *Locator(const std::string &utf8) {
        std::string bytes = cp932::FromUtf8Replacing(utf8);
        // Zeroing the whole buffer before the copy keeps the locator NUL-terminated and removes
        // anything a previous in-place split left behind.
        std::memset(locator, 0, sizeof locator);
        std::memcpy(locator, bytes.data(), bytes.size());
        return locator;
    }
    // Each wrapper hands the operation a fresh locator. Write also converts the value text to code
    // page 932.
    int Exists(const std::string &l) { return RegValueExists(Locator(l)); }
    int Read(const std::string &l, char *dest, DWORD capacity) {
        return RegReadString(Locator(l), dest, capacity);
    }
    int Write(const std::string &l, const std::string &utf8) {
        return RegWriteString(Locator(l), cp932::FromUtf8Replacing(utf8).c_str());
    }
    // Reads into 256 bytes and converts the result to UTF-8. A failed read yields "<failed>", so a
    // mismatch shows the failure as text.
    std::string ReadUtf8(const std::string &l) {
        char dest[256];
        return Read(l, dest, sizeof dest) ? cp932::ToUtf8Replacing(dest) : "<failed>";
    }
    // Checks the dialogs in order: each text, the short name set in SetUp as caption, and style
    // 0x35.
    void ExpectDialogs(const std::vector<std::string> &texts) {
        const auto &dialogs = posix::Dialogs();
        ASSERT_EQ(dialogs.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(dialogs[i].text, texts[i]);
            EXPECT_EQ(dialogs[i].caption, "K5RIVAR");
            EXPECT_EQ(dialogs[i].style, 0x35u);
        }
    }
    char locator[PATH_SIZE];
};

// ---- Locator notation -------------------------------------------------------------------

TEST_F(RegistryTest, LocatorsNameKeysAndValues) {
    const struct {
        std::string locator;
        std::string key;  // as the registry file names it
        std::string name; // value name, empty for the default value
    } cases[] = {
        {kLocator, kKey, "VER"},
        {"1:\\Top", "HKEY_CURRENT_USER", "Top"},                          // the root's own value
        {"2:\\SOFTWARE\\X\\", "HKEY_LOCAL_MACHINE\\SOFTWARE\\X", ""},     // default value
        {"2:\\\\SOFTWARE\\X\\V", "HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "V"}, // leading one dropped
        {"2:\\SOFTWARE\\ソフト\\V", "HKEY_LOCAL_MACHINE\\SOFTWARE\\ソフト", "V"},
        {"2:\\SOFTWARE\\X\\ソ", "HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "ソ"}, // not a final backslash
        {"0:\\Cls\\V", "HKEY_CLASSES_ROOT\\Cls", "V"},
        {"3:\\U\\V", "HKEY_USERS\\U", "V"},
        {"5:\\C\\V", "HKEY_CURRENT_CONFIG\\C", "V"},
    };
    // Each locator is written, read back through the registry file and through RegReadString, and
    // tested for existence. The digits 0, 1, 2, 3 and 5 pick HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
    // HKEY_LOCAL_MACHINE, HKEY_USERS and HKEY_CURRENT_CONFIG, and the text after the last
    // backslash is the value name.
    for (const auto &c : cases) {
        EXPECT_EQ(Write(c.locator, "v:" + c.locator), 1) << c.locator;
        EXPECT_EQ(posix::GetRegistryString(c.key, c.name), "v:" + c.locator) << c.locator;
        EXPECT_EQ(ReadUtf8(c.locator), "v:" + c.locator);
        EXPECT_EQ(Exists(c.locator), 1) << c.locator;
    }
    // None of the cases shows a dialog or leaves a key handle open.
    EXPECT_TRUE(posix::Dialogs().empty());
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(RegistryTest, ShortLocatorsAreNotReadPastTheirEnd) {
    // SetRegistryString with an empty name stores the root's default value. Both "2:" and "2",
    // with nothing after the root, read it.
    ASSERT_TRUE(posix::SetRegistryString("HKEY_LOCAL_MACHINE", "", "root"));
    EXPECT_EQ(ReadUtf8("2:"), "root");
    EXPECT_EQ(ReadUtf8("2"), "root");
    EXPECT_TRUE(posix::Dialogs().empty());
}

TEST_F(RegistryTest, UnknownRootDigitFails) {
    // An unknown root digit makes the existence test answer 0 quietly. The read, by contrast,
    // reports a failed open and answers 0 once that is cancelled.
    EXPECT_EQ(Exists("9:\\SOFTWARE"), 0);
    posix::SetDialogAnswers({IDCANCEL});
    char dest[16];
    EXPECT_EQ(Read("9:\\SOFTWARE\\V", dest, sizeof dest), 0);
    ExpectDialogs({"RegOpenKeyExができません"});
}

// ---- RegValueExists ----------------------------------------------------------------------

TEST_F(RegistryTest, ExistsAnswersForKeysAndValuesWithoutDialogs) {
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.00"));
    // Existence covers keys as well as values, without regard to case. A locator naming a key
    // answers 1 with or without a final backslash.
    const struct {
        std::string locator;
        int expected;
    } cases[] = {
        {kLocator, 1},
        {"2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0", 1},   // a key
        {"2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\", 1}, // the key, as its default value's locator
        {"2:\\SOFTWARE\\VELLACOR", 1},
        {"2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\NONE", 0},
        {"2:\\SOFTWARE\\NOWHERE\\VER", 0},
        {"1:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\VER", 0}, // another root
        {"2:\\software\\vellacor\\r5udo\\1.0\\ver", 1}, // names ignore case
    };
    for (const auto &c : cases)
        EXPECT_EQ(Exists(c.locator), c.expected) << c.locator;

    // Failures count as absence and are never shown.
    posix::FailCall("RegOpenKeyExA", 1, true);
    EXPECT_EQ(Exists(kLocator), 0);
    // The open failure is cleared first, so the open succeeds and only the value query fails.
    posix::ClearFaults();
    posix::FailCall("RegQueryValueExA", 1, true);
    EXPECT_EQ(Exists(kLocator), 0);
    EXPECT_TRUE(posix::Dialogs().empty());
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(RegistryTest, KeyNamedLikeAValueExistsButCannotBeRead) {
    // A subkey named VER makes the existence test answer 1, but the read finds no value VER and
    // reports a failed query.
    ASSERT_TRUE(posix::SetRegistryString(std::string(kKey) + "\\VER", "x", "1"));
    EXPECT_EQ(Exists(kLocator), 1);
    posix::SetDialogAnswers({IDCANCEL});
    char dest[16];
    EXPECT_EQ(Read(kLocator, dest, sizeof dest), 0);
    ExpectDialogs({"RegQueryValueExができません"});
}

// ---- RegReadString -----------------------------------------------------------------------

TEST_F(RegistryTest, ReadRetriesTheFailedCallOnly) {
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.04"));
    const struct {
        const char *function;
        int nth;
        const char *text;
        int opens, queries;
    } cases[] = {
        {"RegOpenKeyExA", 1, "RegOpenKeyExができません", 3, 2},
        {"RegQueryValueExA", 1, "RegQueryValueExができません", 1, 4}, // the size query
        {"RegQueryValueExA", 2, "RegQueryValueExができません", 1, 4}, // the data query
    };
    // Two failures in a row get Retry and then OK, and both lead to another attempt of the same
    // call. Failing opens give 3 opens and 2 queries. Failing the size or the data query gives 1
    // open and 4 queries, since the key is not opened again.
    for (const auto &c : cases) {
        Restart();
        posix::FailCall(c.function, c.nth, false);
        posix::FailCall(c.function, c.nth + 1, false);
        posix::SetDialogAnswers({IDRETRY, IDOK});
        char dest[16];
        EXPECT_EQ(Read(kLocator, dest, sizeof dest), 1) << c.function << c.nth;
        EXPECT_STREQ(dest, "1.04");
        ExpectDialogs({c.text, c.text});
        EXPECT_EQ(posix::CallCount("RegOpenKeyExA"), c.opens);
        EXPECT_EQ(posix::CallCount("RegQueryValueExA"), c.queries);
        EXPECT_EQ(posix::OpenHandleCount(), 0);
        // Every data query, retries included, offers the size the size query learnt
        // ("1.04" and its NUL), not the whole buffer.
        for (const auto &call : posix::Calls()) {
            // A query recorded with count -1 is taken as the size query; every other query must
            // offer 5 bytes.
            bool dataQuery = call.function == posix::Call::RegQueryValueExA && call.count != -1;
            EXPECT_TRUE(!dataQuery || call.count == 5) << call.count;
        }
    }
}

TEST_F(RegistryTest, ReadCancelAnswersZeroAndClosesTheKey) {
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "1.04"));
    for (const char *function : {"RegOpenKeyExA", "RegQueryValueExA"}) {
        for (int nth : {1, 2}) {
            // A read opens its key only once, so there is no second RegOpenKeyExA call to fail.
            // function[3] is 'O' only for that name.
            if (function[3] == 'O' && nth == 2)
                continue;
            Restart();
            posix::FailCall(function, nth, true);
            // dest starts as "stale", so the empty result proves a cancelled read clears the
            // buffer.
            char dest[16] = "stale";
            EXPECT_EQ(Read(kLocator, dest, sizeof dest), 0) << function << nth;
            EXPECT_STREQ(dest, "") << "nothing half-read is left behind";
            EXPECT_EQ(posix::Dialogs().size(), 1u);
            EXPECT_EQ(posix::OpenHandleCount(), 0);
        }
    }
}

TEST_F(RegistryTest, ValueLargerThanItsBufferIsRefused) {
    // The value needs 10 bytes but the buffer holds 9. The read fails as a query error, Retry
    // meets the same failure, and Cancel ends it with 0.
    ASSERT_TRUE(posix::SetRegistryString(kKey, "VER", "123456789")); // 10 bytes with the NUL
    char dest[32];
    std::memset(dest, '#', sizeof dest);
    posix::SetDialogAnswers({IDRETRY, IDCANCEL});
    EXPECT_EQ(Read(kLocator, dest, 9), 0);
    ExpectDialogs({"RegQueryValueExができません", "RegQueryValueExができません"});
    // Only the first byte is cleared; the untouched '#' bytes after it show nothing else was
    // written.
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(std::string(dest + 1, 31), std::string(31, '#')) << "written past the buffer";
    EXPECT_EQ(posix::OpenHandleCount(), 0);

    // Exactly the right size is read.
    EXPECT_EQ(Read(kLocator, dest, 10), 1);
    EXPECT_STREQ(dest, "123456789");
    // The '#' still at dest[10] shows the read wrote the 9 characters and the NUL, 10 bytes, and
    // nothing more.
    EXPECT_EQ(dest[10], '#');
}

TEST_F(RegistryTest, UnterminatedValueIsTerminated) {
    // SetRegistryBytes stores "abc" with no NUL, so the read appends one, which fits in 8 bytes.
    ASSERT_TRUE(posix::SetRegistryBytes(kKey, "VER", "abc"));
    char dest[8];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(Read(kLocator, dest, sizeof dest), 1);
    EXPECT_STREQ(dest, "abc");

    // When the NUL would not fit, the value is refused rather than cut or left open.
    std::memset(dest, '#', sizeof dest);
    posix::SetDialogAnswers({IDCANCEL});
    // A capacity of 3 holds "abc" but not its NUL. The untouched dest[3] shows the refusal wrote
    // only dest[0].
    EXPECT_EQ(Read(kLocator, dest, 3), 0);
    ExpectDialogs({"RegQueryValueExができません"});
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(dest[3], '#');

    // A zero-byte value reads as the empty string when the buffer has room for the NUL.
    ASSERT_TRUE(posix::SetRegistryBytes(kKey, "VER", ""));
    EXPECT_EQ(Read(kLocator, dest, sizeof dest), 1);
    EXPECT_STREQ(dest, "");
    // Not even an empty value fits a buffer without room for its NUL; nothing is written.
    dest[0] = '#';
    EXPECT_EQ(Read(kLocator, dest, 0), 0);
    EXPECT_EQ(dest[0], '#');
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(RegistryTest, ValueTypeIsNotExamined) {
    // The bytes already end in a NUL, so 5 bytes of room are enough and no second NUL is needed.
    ASSERT_TRUE(posix::SetRegistryBytes(kKey, "VER", std::string("1.04\0", 5)));
    char dest[8];
    EXPECT_EQ(Read(kLocator, dest, 5), 1);
    EXPECT_STREQ(dest, "1.04");
}

// ---- RegWriteString ----------------------------------------------------------------------

TEST_F(RegistryTest, WriteStoresTheTextWithItsNul) {
    // The stored bytes include the terminating NUL: 5 for "1.04", 1 for the empty text, and the
    // name's code page 932 bytes plus one.
    EXPECT_EQ(Write(kLocator, "1.04"), 1);
    EXPECT_EQ(posix::GetRegistryBytes(kKey, "VER"), std::string("1.04\0", 5));
    EXPECT_EQ(Write(kLocator, ""), 1);
    EXPECT_EQ(posix::GetRegistryBytes(kKey, "VER"), std::string("\0", 1));
    EXPECT_EQ(Write(kLocator, "ミナトリ"), 1);
    EXPECT_EQ(posix::GetRegistryBytes(kKey, "VER"), cp932::FromUtf8Replacing("ミナトリ") + '\0');
    EXPECT_TRUE(posix::Dialogs().empty());
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

TEST_F(RegistryTest, WriteRetriesAndCancels) {
    // A single failed RegCreateKeyExA answered with Retry is attempted again, and the value is
    // written.
    posix::FailCall("RegCreateKeyExA", 1, false);
    posix::SetDialogAnswers({IDRETRY});
    EXPECT_EQ(Write(kLocator, "1.04"), 1);
    ExpectDialogs({"RegCreateKeyExができません"});
    EXPECT_EQ(posix::GetRegistryString(kKey, "VER"), "1.04");

    Restart();
    // A lasting failure with no scripted answer shows one dialog, and the write answers 0.
    posix::FailCall("RegCreateKeyExA", 1, true);
    EXPECT_EQ(Write(kLocator, "1.99"), 0);
    ExpectDialogs({"RegCreateKeyExができません"});

    Restart();
    // A lasting RegSetValueExA failure is retried twice and cancelled at the third dialog. The key
    // is created only once, and the "1.04" written before the restarts stays in place.
    posix::FailCall("RegSetValueExA", 1, true);
    posix::SetDialogAnswers({IDRETRY, IDRETRY, IDCANCEL});
    EXPECT_EQ(Write(kLocator, "1.99"), 0);
    ExpectDialogs(
        {"RegSetValueExができません", "RegSetValueExができません", "RegSetValueExができません"});
    EXPECT_EQ(posix::CallCount("RegCreateKeyExA"), 1);
    EXPECT_EQ(posix::CallCount("RegSetValueExA"), 3);
    EXPECT_EQ(posix::GetRegistryString(kKey, "VER"), "1.04");
    EXPECT_EQ(posix::OpenHandleCount(), 0);
}

} // namespace
